#pragma once

#include "engine/ug_base.h"
#include "modules/ModuleFrame.h"
#include "modules/midi_logic/ConsolePrint.h"

#include <cstdint>
#include <string_view>
#include <vector>

// "MIDI Monitor": one line of text per MIDI message on its input, sent to the panel's console as a
// "prnt" message. Lines are built in a fixed buffer so the audio thread never allocates.
class ug_midi_monitor : public ug_base
{
public:
    enum Pin
    {
        kMidiIn,
        kChannel,
        kPinCount,
    };

    // A line of bounded length; what does not fit is cut.
    class Line : public ConsoleLine<160>
    {
    public:
        // Longer than 40 units: the first 40, a line end, 28 spaces, then the rest.
        void BreakLong();
    };

    static constexpr int32_t kBreakColumn = 40;
    static constexpr int32_t kContinuationIndent = 28;
    static constexpr int32_t kSysexBytesShown = 10;

    static const LibraryModuleRecord kRegistration;

    ug_base* CreateInstance() override { return new ug_midi_monitor; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void HandleEvent(DspEvent* event) override;

    // Builds the line a message shows, with its final line end, then sends it.
    void DescribeMidi(int32_t size, const unsigned char* bytes);
    static void FormatMidi(int32_t size, const unsigned char* bytes, Line& line);
    // "prnt" to this module's console on the DSP-to-GUI stream.
    void SendPrintText(std::u16string_view text);

    // Stored with the project; every channel is shown whatever its value.
    int16_t midiChannel = -1;

private:
    Line line;
};
