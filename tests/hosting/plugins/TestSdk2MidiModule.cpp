// A module library of the older callback form that sends MIDI, for the hosting tests; built against
// mpsdk/ModuleAbi.h alone. One module, "KvTestSdk2Midi": pins 0 "MIDI In" (MIDI), 1 "Gate" (audio),
// 2 "MIDI Out" (MIDI out), 3 "MIDI In 2" (MIDI).
// - Each time "Gate" rises above 0 it sends the program change C0 05 at that sample and the note
//   90 3C 64 ten samples later on "MIDI Out"; each time it falls, 80 3C 00 at that sample.
// - On its first sub-block it sends three messages on its own inputs, each with junk in the bytes its
//   status leaves unused: F8 on "MIDI In" at offset 1, C1 07 on "MIDI In 2" at 2, 91 40 50 on "MIDI In" at 3.
// "kvTestSdk2MidiLog" hands the tests what each instance did, five int32 a record:
//   {instance, kLogSent, time, packed bytes, answer} per message sent on any pin;
//   {instance, kLogConnected, answer of the "is MIDI Out connected" call, 0, 0} once, on opening;
//   {instance, kLogReceived, time, packed bytes, MIDI inputs before the pin} per MIDI event;
// times are the low 32 bits of the engine's clock.

#include "mpsdk/ModuleAbi.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace
{
constexpr int32_t kLogSent = 1;
constexpr int32_t kLogConnected = 2;
constexpr int32_t kLogReceived = 3;
constexpr int32_t kNoteDelay = 10;
constexpr int32_t kMidiIn = 0;
constexpr int32_t kGate = 1;
constexpr int32_t kMidiOut = 2;
constexpr int32_t kMidiIn2 = 3;

std::mutex g_logLock;
std::vector<int32_t> g_log;
int32_t g_instances = 0;

void Log(std::initializer_list<int32_t> record)
{
    std::lock_guard<std::mutex> lock(g_logLock);
    g_log.insert(g_log.end(), record);
}

struct MidiModule
{
    Sdk2DspRecord record{};
    Sdk2Dispatcher host = nullptr;
    int32_t serial = 0;
    float* gate = nullptr;
    bool high = false;
    bool started = false;

    intptr_t Call(int32_t opcode, intptr_t index = 0, intptr_t value = 0, void* pointer = nullptr)
    {
        return host(&record, opcode, index, value, pointer, 0.0f);
    }

    // Sample i of the current sub-block as an offset from the start of the host block.
    int32_t HostOffset(int32_t subBlockStart, int32_t i)
    {
        return int32_t(Call(kSdk2CbModuleClock)) - int32_t(Call(kSdk2CbBlockStartClock)) +
               (i - subBlockStart);
    }

    void Send(int32_t pin, int32_t offset, int32_t packed)
    {
        const auto answer =
            int32_t(Call(kSdk2CbSendMidi, pin, packed, reinterpret_cast<void*>(intptr_t(offset))));
        Log({serial, kLogSent, int32_t(Call(kSdk2CbBlockStartClock)) + offset, packed, answer});
    }
};

intptr_t Dispatcher(void* record, int32_t opcode, intptr_t index, intptr_t /*value*/, void* pointer,
                    float /*option*/)
{
    auto* module = static_cast<MidiModule*>(static_cast<Sdk2DspRecord*>(record)->instance);
    switch (opcode)
    {
        case kSdk2DspClose:
            delete module;
            return 0;
        case kSdk2DspOpen:
            Log({module->serial, kLogConnected, int32_t(module->Call(kSdk2CbIsPinConnected, kMidiOut)), 0,
                 0});
            return 0;
        case kSdk2DspGetPinProperties:
        {
            auto* pin = static_cast<Sdk2PinProperties*>(pointer);
            switch (index)
            {
                case kMidiIn:
                    *pin = {nullptr, 0, 2, "MIDI In", "", "", 0, 0};
                    return 1;
                case kGate:
                    *pin = {&module->gate, 0, 5, "Gate", "0", "", 0, 0};
                    return 1;
                case kMidiOut:
                    *pin = {nullptr, 1, 2, "MIDI Out", "", "", 0, 0};
                    return 1;
                case kMidiIn2:
                    *pin = {nullptr, 0, 2, "MIDI In 2", "", "", 0, 0};
                    return 1;
                default:
                    return 0;
            }
        }
        default:
            return 0;
    }
}

void SubProcess(void* instance, int32_t offset, int32_t count)
{
    auto* module = static_cast<MidiModule*>(instance);
    if (!module->started)
    {
        module->started = true;
        const int32_t at = module->HostOffset(offset, offset);
        module->Send(kMidiIn, at + 1, 0x5A5AF8);
        module->Send(kMidiIn2, at + 2, 0x7F07C1);
        module->Send(kMidiIn, at + 3, 0x504091);
    }
    for (int32_t i = offset; i < offset + count && module->gate != nullptr; ++i)
    {
        const bool high = module->gate[i] > 0.0f;
        if (high != module->high)
        {
            module->high = high;
            const int32_t at = module->HostOffset(offset, i);
            if (high)
            {
                module->Send(kMidiOut, at, 0x05C0);
                module->Send(kMidiOut, at + kNoteDelay, 0x643C90);
            }
            else
            {
                module->Send(kMidiOut, at, 0x003C80);
            }
        }
    }
}

void OnEvent(void* instance, Sdk2Event* event)
{
    auto* module = static_cast<MidiModule*>(instance);
    if (event->eventType == 2)
    {
        Log({module->serial, kLogReceived, event->timeStamp, event->parm1, event->parm2});
    }
}
} // namespace

extern "C" __attribute__((visibility("default"))) int32_t kvTestSdk2MidiLog(int32_t* out, int32_t capacity)
{
    std::lock_guard<std::mutex> lock(g_logLock);
    const int32_t count = int32_t(g_log.size());
    if (out != nullptr)
    {
        std::memcpy(out, g_log.data(), size_t(std::min(count, capacity)) * 4);
        g_log.clear();
    }
    return count;
}

extern "C" __attribute__((visibility("default"))) int32_t
getModuleProperties(int32_t index, Sdk2ModuleProperties* properties)
{
    if (index != 0)
    {
        return 0;
    }
    properties->name = "Test Midi 2";
    properties->id = "KvTestSdk2Midi";
    properties->fileText = "TestMidi2";
    return 1;
}

extern "C" __attribute__((visibility("default"))) void*
makeModule(int32_t index, int32_t kind, Sdk2Dispatcher hostCallback, void* hostPointer)
{
    if (index != 0 || kind != 1)
    {
        return nullptr;
    }
    auto* module = new MidiModule;
    module->host = hostCallback;
    {
        std::lock_guard<std::mutex> lock(g_logLock);
        module->serial = ++g_instances;
    }
    module->record.magic = kSdk2DspMagic;
    module->record.hostPointer = hostPointer;
    module->record.instance = module;
    module->record.dispatcher = &Dispatcher;
    module->record.subProcess = &SubProcess;
    module->record.event = &OnEvent;
    return &module->record;
}
