// A module library of the older callback form that exports only "makeModule": its one module tells
// its identity itself, through dispatcher 9 (properties) or, when told not to answer that, through 5
// (name) and 4 (id); dispatcher 11 answers 7. Out = 3 x in, pins 0 "Signal In" and 1 "Signal Out".
// "kvTestSdk2BareSetIdentity" lets a test choose the id and the way it is told before the catalogue
// looks at the library.

#include "mpsdk/ModuleAbi.h"

#include <cstring>
#include <string>

namespace
{
std::string g_id = "KvTestSdk2Bare";
bool g_answerProperties = true;
int32_t g_lastModuleIndex = -1;

struct TripleModule
{
    Sdk2DspRecord record{};
    float* in = nullptr;
    float* out = nullptr;
};

intptr_t Dispatcher(void* record, int32_t opcode, intptr_t index, intptr_t, void* pointer, float)
{
    auto* module = static_cast<TripleModule*>(static_cast<Sdk2DspRecord*>(record)->instance);
    switch (opcode)
    {
        case 1:
            delete module;
            return 0;
        case 4:
            std::strncpy(static_cast<char*>(pointer), g_id.c_str(), 255);
            return 0;
        case 5:
            std::strncpy(static_cast<char*>(pointer), "Bare Triple", 255);
            return 0;
        case 6:
        {
            auto* pin = static_cast<Sdk2PinProperties*>(pointer);
            if (index == 0)
            {
                *pin = {&module->in, 0, 5, "Signal In", "0", "", 0, 0};
                return 1;
            }
            if (index == 1)
            {
                *pin = {&module->out, 1, 5, "Signal Out", "", "", 0, 0};
                return 1;
            }
            return 0;
        }
        case 9:
            if (g_answerProperties)
            {
                auto* properties = static_cast<Sdk2ModuleProperties*>(pointer);
                properties->name = "Triple (told)";
                properties->id = g_id.c_str();
                properties->fileText = "TripleFile";
            }
            return 0;
        case 11:
            return 7;
        default:
            return 0;
    }
}

void SubProcess(void* instance, int32_t offset, int32_t count)
{
    auto* module = static_cast<TripleModule*>(instance);
    for (int32_t i = offset; i < offset + count && module->in && module->out; ++i)
    {
        module->out[i] = 3.0f * module->in[i];
    }
}

void OnEvent(void*, Sdk2Event*) {}
} // namespace

extern "C" __attribute__((visibility("default"))) void kvTestSdk2BareSetIdentity(const char* id,
                                                                                 int32_t answerProperties)
{
    g_id = id;
    g_answerProperties = answerProperties != 0;
}

extern "C" __attribute__((visibility("default"))) int32_t kvTestSdk2BareLastIndex()
{
    return g_lastModuleIndex;
}

extern "C" __attribute__((visibility("default"))) void* makeModule(int32_t index, int32_t kind,
                                                                   Sdk2Dispatcher, void* hostPointer)
{
    g_lastModuleIndex = index;
    if (kind != 1)
    {
        return nullptr;
    }
    auto* module = new TripleModule;
    module->record.magic = kSdk2DspMagic;
    module->record.hostPointer = hostPointer;
    module->record.instance = module;
    module->record.dispatcher = &Dispatcher;
    module->record.subProcess = &SubProcess;
    module->record.event = &OnEvent;
    return &module->record;
}
