/*
 * Feeds MIDI messages to a device base class through HandleEvent and checks which ones reach
 * OnMidiData for a given channel setting. A small subclass records what arrives, so the filter is
 * tested apart from any real device. A second test checks the inherited pins and the starting
 * channel.
 */
#include "modules/midi_logic/ug_midi_device.h"

#include "catalogue/InterfaceObject.h"
#include "engine/DspEvent.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
class RecordingDevice : public ug_midi_device
{
public:
    void OnMidiData(int32_t size, const unsigned char* bytes) override
    {
        // Copies the bytes, so the record does not depend on the event's buffer.
        received.emplace_back(bytes, bytes + size);
    }
    std::vector<std::vector<uint8_t>> received;
};

bool Passes(int16_t channel, const std::vector<uint8_t>& message)
{
    RecordingDevice device;
    device.midiChannel = channel;
    std::unique_ptr<DspEvent> event(DspEvent::MakeDataEvent(
        0, UET_EVENT_MIDI, 1, message.data(), static_cast<int32_t>(message.size()), nullptr, 0));
    device.HandleEvent(event.get());
    // True only if exactly one message arrived with its bytes unchanged; a dropped, repeated or
    // altered message gives false.
    return device.received.size() == 1 && device.received[0] == message;
}
} // namespace

TEST(ug_midi_device, ChannelFilter)
{
    const std::vector<uint8_t> sysex12 = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40,
                                          0x00, 0x7F, 0x00, 0x41, 0x00, 0xF7};
    struct Case
    {
        int16_t channel;
        std::vector<uint8_t> message;
        // The low four bits of the status byte are the channel: 0x99 gives 9 and passes a device
        // set to 9, while 0x90 gives 0 and is dropped. Status bytes from 0xF0 up carry no channel,
        // so they pass whatever the setting, and -1 lets all channels through.
        bool passes;
    } cases[] = {
        {-1, {0x90, 0x3C, 0x64}, true},
        {-1, {0xB5, 0x07, 0x10}, true},
        {9, {0x99, 0x3C, 0x64}, true},
        {9, {0x90, 0x3C, 0x64}, false},
        {9, {0xF8}, true},
        {9, sysex12, true},
        {9, {0xF0, 0x7E, 0xF7}, true},
        {0, {0xC1, 0x05}, false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Passes(c.channel, c.message), c.passes)
            << "channel " << c.channel << " status " << int(c.message[0]) << " size " << c.message.size();
    }
}

TEST(ug_midi_device, ListsChannelAndMidiInAndStartsOnAllChannels)
{
    RecordingDevice device;
    EXPECT_EQ(device.midiChannel, -1);
    std::vector<InterfaceObject*> pins;
    device.ListInterface(pins);
    EXPECT_EQ(pins.size(), 2u);
    for (InterfaceObject* pin : pins)
    {
        delete pin;
    }
}
