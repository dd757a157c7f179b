#pragma once

// Doubles shared by the preset tests: an audio-side patch manager that records what reaches it, and a
// preset manager wired to a document, a container and one module.

#include "catalogue/ParameterDescription.h"
#include "document/CContainer.h"
#include "document/CUG.h"
#include "engine/IDspPatchManager.h"
#include "presets/CPatchManager.h"
#include "shell/CKorvaneDocBase.h"
#include "shell/LoadTimeRegistrations.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Only the calls with a recording list or counter leave a trace. The getters return constants and
// do not reflect earlier setters: after SetProgram(0, 5), programs holds 5 but GetProgram still
// gives 0.
class RecordingDspPatchManager : public IDspPatchManager
{
public:
    // One timed value for a parameter, used for both MIDI automation and automation values, which
    // are kept in separate lists.
    struct Call
    {
        int64_t time;
        int32_t id;
        float value;
    };

    void SendInitialValues() override {}
    void OnVoiceStart(int64_t, int32_t, bool, bool) override {}
    void ResendProgram() override { ++resends; }
    void OnQueMessage(int32_t, my_input_stream&) override {}
    void OnMidiAutomation(int64_t time, int32_t id, float value) override
    {
        calls.push_back({time, id, value});
    }
    void OnAutomationValue(int64_t time, int32_t id, const void* bytes, int32_t size) override
    {
        float value = 0;
        // Any four-byte payload is taken as the bits of a float, so an integer parameter's value
        // would not read as its number. Payloads of other sizes are still recorded, with value 0,
        // so the call can be counted.
        if (size == 4)
            std::memcpy(&value, bytes, 4);
        values.push_back({time, id, value});
    }
    dsp_patch_parameter_base* FindParameter(int32_t) override { return nullptr; }
    dsp_patch_parameter_base* CreateParameterOfType(int32_t) override { return nullptr; }
    dsp_patch_parameter_base* CreateParameterFromDescription(ParameterDescription*, InterfaceObject*) override
    {
        return nullptr;
    }
    void ConnectParameterPin(int32_t, UPlug*) override {}
    bool ConnectHostControlPin(int32_t, UPlug*) override { return false; }
    void AddPlugToParameter(int32_t, UPlug*) override {}
    void SetProgramField(int32_t) override {}
    int32_t GetProgram() override { return 0; }
    // Keeps the program numbers in call order and drops the time.
    void SetProgram(int64_t, int32_t program) override { programs.push_back(program); }
    void SetMidiChannelField(int32_t) override {}
    int32_t MidiChannel() override { return -1; }
    void SetVoiceAllocationMode(int32_t) override {}
    int32_t GetVoiceAllocationMode() override { return 768; }
    void SetAutomationId(dsp_patch_parameter_base*, int32_t) override {}
    ug_base* GetContainer() override { return nullptr; }

    std::vector<Call> calls;
    std::vector<Call> values;
    std::vector<int32_t> programs;
    int resends = 0;
};

#include "catalogue/PersistanceRegistry.h"
#include "engine/IKvShellDsp.h"
#include "engine/dsp_patch_parameter.h"
#include "engine/queues/QueClient.h"
#include "engine/queues/my_output_stream.h"

#include <string>

// The audio twins by persistence id (the load-time list registers the same; a second registration is
// refused, so either order works).
inline void RegisterDspParameterTypes()
{
    PersistanceRegistry& r = PersistanceRegistry::Instance();
    r.Register(20, new PersistanceRegister<dsp_patch_parameter_text, dsp_patch_parameter_base>);
    r.Register(21, new PersistanceRegister<dsp_patch_parameter_enum, dsp_patch_parameter_base>);
    r.Register(22, new PersistanceRegister<dsp_patch_parameter_float, dsp_patch_parameter_base>);
    r.Register(23, new PersistanceRegister<dsp_patch_parameter_bool, dsp_patch_parameter_base>);
    r.Register(24, new PersistanceRegister<dsp_patch_parameter_int, dsp_patch_parameter_base>);
    r.Register(28, new PersistanceRegister<dsp_patch_parameter_blob, dsp_patch_parameter_base>);
}

// Collects bytes written to it.
class ByteSink : public my_output_stream
{
public:
    // Appends, so several writes form one continuous message and offsets count from the first
    // write since the sink was empty.
    void Write(const void* data, int32_t count) override
    {
        const auto* b = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), b, b + count);
    }
    std::vector<uint8_t> bytes;
};

// The engine's view of the shell: the DSP-to-GUI stream and the senders waiting for room.
class RecordingShell : public IKvShellDsp
{
public:
    my_output_stream& DspToGuiStream() override { return gui; }
    void ServiceQueuesOnAudioThread() override {}
    // Keeps the bare pointer in arrival order without looking for duplicates: a sender added twice
    // is served twice, and it must outlive its entry.
    void AddPendingSender(QueClient* sender, bool immediate) override
    {
        pending.push_back({sender, immediate});
    }
    void EnableHostTimeInfo() override {}
    std::wstring FindFile(const std::wstring&, const std::wstring&) override { return {}; }
    std::wstring DefaultFolder(const std::wstring&) override { return {}; }
    void ProjectStrings(std::wstring&, std::wstring&) override {}
    void RequestFadeOut() override {}

    // Lets the first waiting sender write one message of at most maxPayload bytes; its bytes.
    std::vector<uint8_t> ServeOne(int32_t maxPayload = 4096)
    {
        ByteSink sink;
        // With nobody waiting the result is empty, so a test should check its size before reading
        // values from it.
        if (pending.empty())
            return {};
        QueClient* sender = pending.front().first;
        // The entry is removed before the sender writes, so a sender that asks for room again
        // while writing joins the back of the queue as a new entry.
        pending.erase(pending.begin());
        // The sender is first asked for its size within the limit, and that answer is what it is
        // told to write.
        sender->WriteMessage(sink, sender->MessageSize(maxPayload));
        return sink.bytes;
    }

    // Holds only what is written through DspToGuiStream; messages drawn out by ServeOne go to a
    // sink of their own.
    ByteSink gui;
    std::vector<std::pair<QueClient*, bool>> pending;
};

// Copies the bytes instead of casting the pointer, so the offset need not be aligned. The caller
// must make sure that offset + 4 does not pass the end.
inline int32_t Int32At(const std::vector<uint8_t>& bytes, size_t offset)
{
    int32_t v = 0;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}

// Has the same precondition as Int32At; the bytes 00 00 80 3F read as 1.0 on a little-endian
// machine.
inline float FloatAt(const std::vector<uint8_t>& bytes, size_t offset)
{
    float v = 0;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}

// The manager sends its queue messages to Sink and talks to the plug-in through Plugin.
template<class Sink, class Plugin>
struct ManagerFixture
{
    // Here the manager is a member told about its container, not one the container owns, so both
    // links are made by hand before a test adds parameters.
    ManagerFixture()
    {
        RunLoadTimeRegistrations();
        container.SetDocument(&document);
        module.SetParent(&container);
        manager.SetOwnerContainer(&container);
        manager.SetMessageSink(&sink);
        manager.SetPlugin(&plugin);
    }
    ~ManagerFixture() { module.SetParent(nullptr); }

    // A parameter of the module named "p<id>".
    PatchParameter_base* Add(int32_t id, int32_t datatype, int32_t flags, const std::wstring& defaultText,
                             const std::wstring& metadata = L"", int32_t automationId = -1)
    {
        // The id also gives the name, so Add(7, ...) describes "p7". The manager finds or creates,
        // so use a fresh id when a test needs a new parameter.
        ParameterDescription d;
        d.id = id;
        d.datatype = datatype;
        d.flags = flags;
        d.defaultText = defaultText;
        d.metadata = metadata;
        d.automationId = automationId;
        d.name = L"p" + std::to_wstring(id);
        return manager.FindOrCreateParameter(&module, d);
    }

    // Members are destroyed in reverse order, so the manager goes while the module, container and
    // document it was linked to still exist.
    CKorvaneDocBase document;
    CContainer container;
    CUG module;
    CPatchManager manager;
    Sink sink;
    Plugin plugin;
};
