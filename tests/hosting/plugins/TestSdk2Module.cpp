// A module library of the older callback form for the hosting tests, built against
// mpsdk/ModuleAbi.h alone. One module, "KvTestSdk2Gain": pins 0 "Signal In" (audio), 1 "Gain"
// (float), 2 "Signal Out" (audio), 3 "Level" (float out); out = in x gain. Its event routine logs
// (time, type, first, third argument) and the log goes to the GUI as message 1 after each sub-process
// call; a program change (event type 6) makes the program's number the gain, so that it is heard. GUI message
// 2 makes it try host calls a careless module might make, answered in message 3. Its GUI half (kind 2) asks
// for a 40 x 30 area, paints it blue in a white frame and logs what the host sends it; "kvTestSdk2GuiLog"
// hands the log to the tests. On opening it also logs what the host answers to a few requests, and asks
// for a child window of its own when KV_TEST_SDK2_OWN_WINDOW is set.

#include "mpsdk/ModuleAbi.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
struct GainModule;

intptr_t Dispatcher(void* record, int32_t opcode, intptr_t index, intptr_t value, void* pointer,
                    float option);
void SubProcess(void* instance, int32_t offset, int32_t count);
void OnEvent(void* instance, Sdk2Event* event);

struct GainModule
{
    Sdk2DspRecord record{};
    Sdk2Dispatcher host = nullptr;
    float* in = nullptr;
    float* out = nullptr;
    float gain = 1.0f;
    float level = 0.0f;
    int32_t versionBeforeRecord = 0;
    int32_t askTimeAt = -1;
    std::vector<int32_t> log;

    intptr_t Call(int32_t opcode, intptr_t index = 0, intptr_t value = 0, void* pointer = nullptr)
    {
        return host(&record, opcode, index, value, pointer, 0.0f);
    }

    void Probe()
    {
        std::vector<int32_t> results;
        results.push_back(int32_t(Call(0, 99, 1, nullptr)));
        results.push_back(Call(7, 99) == 0 ? 1 : 0);
        Sdk2DspRecord foreign = record; // a copy: the host's pointer, but not the host's record
        results.push_back(int32_t(host(&foreign, 3, 0, 0, nullptr, 0.0f)));
        results.push_back(int32_t(host(nullptr, 24, 0, 0, nullptr, 0.0f)));
        Sdk2QueuedEvent late{-100000, 14, 7, 0, 0};
        results.push_back(int32_t(Call(19, 0, 0, &late)));
        Sdk2QueuedEvent routine{0, 21, 1, 2, 3};
        results.push_back(int32_t(Call(19, 0, 0, &routine)));
        char text[60];
        std::memset(text, 'z', sizeof text);
        results.push_back(int32_t(Call(11, 0, 0, text)));
        results.push_back(std::memchr(text, 0, 50) != nullptr && text[50] == 'z' ? 1 : 0);
        results.push_back(int32_t(Call(14)));
        results.push_back(versionBeforeRecord);
        Call(17, intptr_t(results.size() * 4), 3, results.data());
    }

    void AskTime()
    {
        Sdk2TimeInfo time;
        std::memset(&time, 0x5A, sizeof time); // what the host leaves alone stays recognisable
        int32_t report[1 + sizeof time / 4];
        report[0] = Call(9, 0, 0, &time) != 0 ? 1 : 0;
        std::memcpy(report + 1, &time, sizeof time);
        Call(17, intptr_t(sizeof report), 5, report);
    }
};

intptr_t Dispatcher(void* record, int32_t opcode, intptr_t index, intptr_t value, void* pointer,
                    float /*option*/)
{
    auto* module = static_cast<GainModule*>(static_cast<Sdk2DspRecord*>(record)->instance);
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
                case 3:
                    *pin = {&module->level, 1, 6, "Level", "0", "", 0, 0};
                    return 1;
                default:
                    return 0;
            }
        }
        case 12:
            if (value == 2)
            {
                module->Probe();
            }
            if (value == 4 && index >= 4 && pointer != nullptr)
            {
                std::memcpy(&module->askTimeAt, pointer, 4);
            }
            return 0;
        default:
            return 0;
    }
}

void SubProcess(void* instance, int32_t offset, int32_t count)
{
    auto* module = static_cast<GainModule*>(instance);
    if (module->askTimeAt >= 0 && int32_t(module->Call(3)) >= module->askTimeAt)
    {
        module->askTimeAt = -1;
        module->AskTime();
    }
    for (int32_t i = offset; i < offset + count && module->in && module->out; ++i)
    {
        module->out[i] = module->in[i] * module->gain;
    }
    if (!module->log.empty())
    {
        module->Call(17, intptr_t(module->log.size() * 4), 1, module->log.data());
        module->log.clear();
    }
}

void OnEvent(void* instance, Sdk2Event* event)
{
    auto* module = static_cast<GainModule*>(instance);
    const int32_t clock = int32_t(module->Call(3));
    module->log.insert(module->log.end(),
                       {event->timeStamp, event->eventType, event->parm1, event->parm3, clock});
    if (event->eventType == 6)
    {
        module->gain = float(event->parm1);
    }
}
struct GuiModule
{
    Sdk2GuiRecord record{};
    Sdk2Dispatcher host = nullptr;

    intptr_t Call(int32_t opcode, intptr_t index = 0, intptr_t value = 0, void* pointer = nullptr)
    {
        return host(&record, opcode, index, value, pointer, 0.0f);
    }
};

std::vector<int32_t> g_guiLog;
constexpr uint32_t kGuiAreaColour = 0x00C06020; // 0x00BBGGRR

intptr_t GuiDispatcher(void* record, int32_t opcode, intptr_t index, intptr_t value, void* pointer,
                       float /*option*/)
{
    auto* gui = reinterpret_cast<GuiModule*>(static_cast<Sdk2GuiRecord*>(record));
    g_guiLog.insert(g_guiLog.end(), {opcode, int32_t(index), int32_t(value)});
    switch (opcode)
    {
        case 0:
        {
            gui->Call(3, 40, 30);
            gui->Call(4, 1);
            const int32_t nameLength = int32_t(gui->Call(17, 1, 0, nullptr));
            char16_t name[4] = {u'x', u'x', u'x', u'x'};
            gui->Call(17, 1, 3, name);
            const int32_t pins = int32_t(gui->Call(5));
            const int32_t outside = int32_t(gui->Call(14, 99, 0, nullptr));
            const int32_t late = int32_t(gui->Call(33));
            int32_t word = 5;
            const int32_t sent = int32_t(gui->Call(2, 4, 9, &word));
            const int32_t handle = int32_t(gui->Call(1));
            // The tests of the other kind of area ask for it through the environment.
            if (std::getenv("KV_TEST_SDK2_OWN_WINDOW") != nullptr)
            {
                gui->Call(11, 1);
            }
            g_guiLog.insert(g_guiLog.end(), {nameLength, int32_t(name[0]), int32_t(name[1]), int32_t(name[2]),
                                             int32_t(name[3]), pins, outside, late, sent, handle});
            return 0;
        }
        case 1:
            delete gui;
            return 0;
        case 2:
            // The whole area in one colour inside a white frame, so that a picture shows where it is.
            if (index != 0 && pointer != nullptr)
            {
                int32_t size[2];
                std::memcpy(size, pointer, sizeof size);
                auto* deviceContext = reinterpret_cast<void*>(index);
                const gmpi::MpDrawingApi* api = static_cast<gmpi::MpDrawingContext*>(deviceContext)->api;
                const gmpi::MpRect area{0, 0, size[0], size[1]};
                api->fillRect(deviceContext, &area, kGuiAreaColour);
                api->frameRect(deviceContext, &area, 0x00FFFFFF);
            }
            return 0;
        case 6:
            if (pointer != nullptr && index >= 4)
            {
                int32_t first = 0;
                std::memcpy(&first, pointer, 4);
                g_guiLog.push_back(first);
            }
            return 0;
        default:
            return 0;
    }
}
} // namespace

extern "C" __attribute__((visibility("default"))) int32_t kvTestSdk2GuiLog(int32_t* out, int32_t capacity)
{
    const int32_t count = int32_t(g_guiLog.size());
    if (out != nullptr)
    {
        std::memcpy(out, g_guiLog.data(), size_t(std::min(count, capacity)) * 4);
        g_guiLog.clear();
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
    properties->name = "Test Gain 2";
    properties->id = "KvTestSdk2Gain";
    properties->fileText = "TestGain2";
    // Shown on the panel as well as in the structure: its GUI half draws there.
    properties->replaceFlags = 0x180;
    return 1;
}

extern "C" __attribute__((visibility("default"))) void*
makeModule(int32_t index, int32_t kind, Sdk2Dispatcher hostCallback, void* hostPointer)
{
    if (index != 0 || (kind != 1 && kind != 2))
    {
        return nullptr;
    }
    if (kind == 2)
    {
        auto* gui = new GuiModule;
        gui->host = hostCallback;
        gui->record.magic = kSdk2GuiMagic;
        gui->record.dispatcher = &GuiDispatcher;
        gui->record.hostPointer = hostPointer;
        return &gui->record;
    }
    auto* module = new GainModule;
    module->host = hostCallback;
    // Asked before the record exists: only the version is answered then.
    module->versionBeforeRecord = int32_t(hostCallback(nullptr, 24, 0, 0, nullptr, 0.0f));
    module->record.magic = kSdk2DspMagic;
    module->record.hostPointer = hostPointer;
    module->record.instance = module;
    module->record.dispatcher = &Dispatcher;
    module->record.subProcess = &SubProcess;
    module->record.event = &OnEvent;
    return &module->record;
}
