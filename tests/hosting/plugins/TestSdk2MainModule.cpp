// A module library of the older callback form that exports only "main", the older entry, for the
// hosting tests. One module, "KvTestSdk2MainGain": pins 0 "Signal In" (audio), 1 "Gain" (float),
// 2 "Signal Out" (audio); out = in x gain, in one process call per block. The events the dispatcher
// receives are logged (time, type, third argument) and sent to the GUI as message 1 by the next process;
// a program change (event type 6) makes the program's number the gain, so that it is heard.

#include "mpsdk/ModuleAbi.h"

#include <vector>

namespace
{
struct MainGain
{
    Sdk2OldDspRecord record{};
    Sdk2Dispatcher host = nullptr;
    float* in = nullptr;
    float* out = nullptr;
    float gain = 1.0f;
    std::vector<int32_t> log;
};

intptr_t Dispatcher(void* record, int32_t opcode, intptr_t index, intptr_t /*value*/, void* pointer,
                    float /*option*/)
{
    auto* module = reinterpret_cast<MainGain*>(static_cast<Sdk2OldDspRecord*>(record));
    switch (opcode)
    {
        case 1:
            delete module;
            return 0;
        case 6:
        {
            auto* pin = static_cast<Sdk2PinProperties*>(pointer);
            switch (index)
            {
                case 0:
                    *pin = {&module->in, 0, 5, "Signal In", "0", "", 0, 0};
                    return 1;
                case 1:
                    *pin = {&module->gain, 0, 6, "Gain", "1", "", 0, 0};
                    return 1;
                case 2:
                    *pin = {&module->out, 1, 5, "Signal Out", "", "", 0, 0};
                    return 1;
                default:
                    return 0;
            }
        }
        case 7:
        {
            const auto* event = static_cast<const Sdk2Event*>(pointer);
            module->log.insert(module->log.end(), {event->timeStamp, event->eventType, event->parm3});
            if (event->eventType == 6)
            {
                module->gain = float(event->parm1);
            }
            return 0;
        }
        default:
            return 0;
    }
}

void Process(void* record, int32_t offset, int32_t count)
{
    auto* module = reinterpret_cast<MainGain*>(static_cast<Sdk2OldDspRecord*>(record));
    for (int32_t i = offset; i < offset + count && module->in && module->out; ++i)
    {
        module->out[i] = module->in[i] * module->gain;
    }
    if (!module->log.empty())
    {
        module->host(&module->record, 17, intptr_t(module->log.size() * 4), 1, module->log.data(), 0.0f);
        module->log.clear();
    }
}
} // namespace

extern "C" __attribute__((visibility("default"))) int32_t
getModuleProperties(int32_t index, Sdk2ModuleProperties* properties)
{
    if (index != 0)
    {
        return 0;
    }
    properties->name = "Test Main Gain";
    properties->id = "KvTestSdk2MainGain";
    properties->fileText = "TestMainGain";
    return 1;
}

// Exported as "main"; the C++ name differs since a C++ "main" must be the program's.
extern "C" __attribute__((visibility("default"))) void*
OlderEntry(Sdk2Dispatcher hostCallback) __asm__("main");

void* OlderEntry(Sdk2Dispatcher hostCallback)
{
    auto* module = new MainGain;
    module->host = hostCallback;
    module->record.magic = kSdk2DspMagic;
    module->record.dispatcher = &Dispatcher;
    module->record.process = &Process;
    return &module->record;
}
