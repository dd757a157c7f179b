/*
 * Lets tests build container graphs and watch what the engine does with them. ContainerGraph
 * registers each test class under a type id, creates a top container and hands it to its engine;
 * Add and NewContainer then create modules through the same registry. The first Run starts the
 * engine, after which the modules record the events, program changes or samples that reach them.
 * Tests read those records straight from the members, or find modules by class with ModulesOf.
 * TestPatchManager isn't registered, since it is no module: a test creates it itself.
 */
#pragma once

// Test modules for containers, wiring and voices. They keep the contracts the voice list relies on
// (note source, drum trigger, voice monitor, voice mute, patch automator) until the real modules exist,
// and a small graph fixture that registers them in a catalogue of its own.

#include "ModuleTestBench.h"
#include "catalogue/InterfaceObject.h"
#include "catalogue/ModuleRegistry.h"
#include "catalogue/Module_Info.h"
#include "core/Datatype.h"
#include "engine/DspEvent.h"
#include "engine/IDspPatchManager.h"
#include "engine/UPlug.h"
#include "engine/VoiceModuleInterfaces.h"
#include "engine/queues/QueueMessageHeader.h"
#include "engine/queues/my_output_stream.h"
#include "engine/ug_adder2.h"
#include "engine/ug_base.h"
#include "engine/ug_container.h"
#include "engine/ug_default_setter.h"

#include <cstdint>
#include <string>
#include <vector>

// A plain module: two audio inputs, two audio outputs, a float input and a MIDI input and output.
class TestAudioModule : public ug_base
{
public:
    // Pin indexes, in the order of the pushes in ListInterface; the two must change together.
    // Inputs and outputs share one numbering, so kValue is 4 although it is the third input.
    enum Pin
    {
        kIn,
        kIn2,
        kOut,
        kOut2,
        kValue,
        kMidiIn,
        kMidiOut,
    };

    ug_base* CreateInstance() override { return new TestAudioModule; }

    void ListInterface(std::vector<InterfaceObject*>& list) override
    {
        list.push_back(new InterfaceObject(nullptr, 0, L"In", 0, DT_AUDIO, L"0", L"", 0, L"", &in));
        list.push_back(new InterfaceObject(nullptr, 0, L"In2", 0, DT_AUDIO, L"0", L"", 0, L"", &in2));
        list.push_back(new InterfaceObject(nullptr, 0, L"Out", 1, DT_AUDIO, L"0", L"", 0, L"", &out));
        list.push_back(new InterfaceObject(nullptr, 0, L"Out2", 1, DT_AUDIO, L"0", L"", 0, L"", &out2));
        list.push_back(new InterfaceObject(&value, 0, L"Value", 0, DT_FLOAT, L"0", L"", 0, L"", nullptr));
        list.push_back(new InterfaceObject(nullptr, 0, L"MIDI In", 0, DT_MIDI, L"", L"", 0, L"", nullptr));
        list.push_back(new InterfaceObject(&midiOut, 0, L"MIDI Out", 1, DT_MIDI, L"", L"", 0, L"", nullptr));
    }

    // The count shows whether the engine opened the module, and how often. The class has no
    // process function of its own, so it installs the base class's SleepProcess before the base
    // class opens.
    void OpenModule() override
    {
        ++opens;
        SetProcess(&ug_base::SleepProcess);
        ug_base::OpenModule();
    }

    // The base class isn't called: a program change is recorded and goes no further here.
    void OnProgramChange(int64_t time, int32_t program) override
    {
        programChanges.push_back({time, program});
    }

    float* in = nullptr;
    float* in2 = nullptr;
    float* out = nullptr;
    float* out2 = nullptr;
    float value = 0.0f;
    // Bound by address in ListInterface, unlike the audio pins, which bind a buffer pointer
    // through the last argument.
    UPlug* midiOut = nullptr;
    int32_t opens = 0;
    std::vector<std::pair<int64_t, int32_t>> programChanges;
};

// A module whose audio input may receive a sum of voices (the host output is such a module).
class TestOutputModule : public ug_base
{
public:
    ug_base* CreateInstance() override { return new TestOutputModule; }
    void ListInterface(std::vector<InterfaceObject*>& list) override
    {
        // The 0x200 flag is what sets this input apart from TestAudioModule's, whose flags are 0.
        list.push_back(new InterfaceObject(nullptr, 0, L"In", 0, DT_AUDIO, L"0", L"", 0x200, L"", &in));
    }
    float* in = nullptr;
};

// One voice event a test note source heard.
struct HeardVoiceEvent
{
    int64_t time;
    int32_t type;
    int32_t param1;
    int32_t param2;
    int32_t param3;
    bool operator==(const HeardVoiceEvent&) const = default;
};

// Records the voice events it is sent; on event 19 it starts the waiting note, as note sources do.
// Flags: note source, voices made by cloning, sorted ahead.
class TestNoteSourceModule : public TestAudioModule
{
public:
    // The flags are added to those the base class has set. kFlagClonedVoices is what distinguishes
    // this source from TestDrumTriggerModule, which sets kFlagNoteSource alone.
    TestNoteSourceModule() { flags |= kFlagNoteSource | kFlagClonedVoices | kFlagSortAhead; }
    ug_base* CreateInstance() override { return new TestNoteSourceModule; }

    // The voice events listed here stop at this class; other types go on to the base class. A
    // voice event type added to the engine needs a case here to show up in heard.
    void HandleEvent(DspEvent* event) override
    {
        switch (event->type)
        {
            case UET_VOICE_NOTE_ON:
            case UET_VOICE_NOTE_OFF:
            case UET_VOICE_AFTERTOUCH:
            case UET_VOICE_RETUNE:
                heard.push_back({event->time, event->type, event->param1, event->param2, event->param3});
                break;
            case UET_START_PENDING_NOTE:
                // The parameters are recorded as zeros whatever the event holds, so a test
                // compares against {time, type, 0, 0, 0}.
                heard.push_back({event->time, event->type, 0, 0, 0});
                // The cast gives null when there is no parent container, as in a module used on
                // its own, and then the event is just recorded.
                if (auto* container = dynamic_cast<ug_container*>(parentContainer))
                    container->StartPendingNote(event->time);
                break;
            default:
                TestAudioModule::HandleEvent(event);
                break;
        }
    }

    // Takes the queued events without running the engine (graph tests that never open it).
    std::vector<HeardVoiceEvent> TakeQueued()
    {
        std::vector<HeardVoiceEvent> events;
        // Popping takes the event off the queue and leaves this loop to delete it. The queue is
        // empty afterwards, so a second call returns only what was queued in between.
        while (DspEvent* event = PopFirstEvent())
        {
            // The graph start event is dropped from the result but still deleted, so tests needn't
            // expect it in front of the voice events.
            if (event->type != UET_GRAPH_START)
                events.push_back({event->time, event->type, event->param1, event->param2, event->param3});
            delete event;
        }
        return events;
    }

    std::vector<HeardVoiceEvent> heard;
};

// A drum trigger: voices made by distribution. Output n feeds voice n + 1.
class TestDrumTriggerModule : public TestAudioModule, public IDrumVoiceAssigner
{
public:
    TestDrumTriggerModule() { flags |= kFlagNoteSource; }
    ug_base* CreateInstance() override { return new TestDrumTriggerModule; }

    // Numbers the audio outputs in pin order and pushes each number down every wire of that
    // output. With the inherited pins, whatever is wired to kOut gets voice 1 and whatever is
    // wired to kOut2 gets voice 2; MIDI Out is skipped because of its datatype.
    void AssignDrumVoices() override
    {
        int32_t voice = 1;
        for (UPlug* pin : pins)
        {
            if (!pin->IsOutput() || pin->type != DT_AUDIO)
                continue;
            for (UPlugConnection* wire : pin->connections)
                wire->to->owner->PropagateVoiceIdDown(voice);
            // Counted even when the output has no wires: with kOut unconnected, kOut2 still feeds
            // voice 2.
            ++voice;
        }
    }
};

// "VoiceMonitor": a summing module that knows its voice.
class TestVoiceMonitorModule : public ug_adder2, public IVoiceMonitor
{
public:
    ug_base* CreateInstance() override { return new TestVoiceMonitorModule; }
    // Keeps a plain pointer for tests to compare; the module doesn't own the voice.
    void SetVoice(Voice* watched) override { voice = watched; }
    Voice* voice = nullptr;
};

// "KV Voice Mute": 0 signal in, 1 unused, 2 signal out, 3 option.
class TestVoiceMuteModule : public ug_base
{
public:
    ug_base* CreateInstance() override { return new TestVoiceMuteModule; }
    void ListInterface(std::vector<InterfaceObject*>& list) override
    {
        list.push_back(new InterfaceObject(nullptr, 0, L"Signal", 0, DT_AUDIO, L"0", L"", 0, L"", &in));
        // Nothing reads this value, but the pin must stay: it holds index 1, so that Out is pin 2
        // and Option pin 3.
        list.push_back(new InterfaceObject(&spare, 0, L"Spare", 0, DT_FLOAT, L"0", L"", 0, L"", nullptr));
        list.push_back(new InterfaceObject(nullptr, 0, L"Out", 1, DT_AUDIO, L"0", L"", 0, L"", &out));
        list.push_back(new InterfaceObject(&option, 0, L"Option", 0, DT_FLOAT, L"0", L"", 0, L"", nullptr));
    }
    float* in = nullptr;
    float* out = nullptr;
    float spare = 0.0f;
    float option = 0.0f;
};

// Patch automator and its MIDI output, parameter setter and watcher stand-ins.
class TestAutomatorModule : public ug_base, public IMidiChannelUser, public IAutomatorOutput
{
public:
    // One class serves both the automator type and its output type, so it implements both
    // interfaces and carries the pins of both roles.
    ug_base* CreateInstance() override { return new TestAutomatorModule; }
    void ListInterface(std::vector<InterfaceObject*>& list) override
    {
        list.push_back(new InterfaceObject(nullptr, 0, L"MIDI In", 0, DT_MIDI, L"", L"", 0, L"", nullptr));
        list.push_back(new InterfaceObject(&number, 0, L"Number", 0, DT_INT, L"0", L"", 0, L"", nullptr));
        list.push_back(new InterfaceObject(&midiOut, 0, L"MIDI Out", 1, DT_MIDI, L"", L"", 0, L"", nullptr));
        list.push_back(new InterfaceObject(&feed, 0, L"Feed", 1, DT_MIDI, L"", L"", 0, L"", nullptr));
    }
    // Appends rather than overwrites, so a test sees repeated calls and their order.
    void SetMidiChannel(int32_t channel) override { channels.push_back(channel); }
    void SetAutomator(ug_base* owner) override { automator = owner; }
    void SendParameterAsMidi(float, int32_t, int32_t, const std::wstring&, bool, int32_t*) override {}
    void SendProgramChange(int32_t) override {}

    int32_t number = 0;
    UPlug* midiOut = nullptr;
    UPlug* feed = nullptr;
    std::vector<int32_t> channels;
    ug_base* automator = nullptr;
};

// Stands in for both the parameter setter and the parameter watcher, which ContainerGraph
// registers under separate ids. Finding one by class therefore finds the other too.
class TestParamSetterModule : public ug_base
{
public:
    ug_base* CreateInstance() override { return new TestParamSetterModule; }
    void ListInterface(std::vector<InterfaceObject*>& list) override
    {
        list.push_back(new InterfaceObject(nullptr, 0, L"MIDI In", 0, DT_MIDI, L"", L"", 0, L"", nullptr));
    }
    void HandleEvent(DspEvent* event) override
    {
        // Noted before the base class handles the event; just the type is kept, without time or
        // parameters.
        heard.push_back(event->type);
        ug_base::HandleEvent(event);
    }
    std::vector<int32_t> heard;
};

// Records what the container and the voice list ask of a patch manager.
class TestPatchManager : public IDspPatchManager
{
public:
    struct VoiceStart
    {
        int64_t time;
        int32_t key;
        bool wasIdle;
        bool retrigger;
        bool operator==(const VoiceStart&) const = default;
    };

    // Lets a test see that the manager's owner destroyed it. The bool that deleted points to must
    // outlive the manager; null means nobody is watching.
    ~TestPatchManager() override
    {
        if (deleted)
            *deleted = true;
    }
    void SendInitialValues() override { ++initialValueSends; }
    void OnVoiceStart(int64_t time, int32_t key, bool wasIdle, bool retrigger) override
    {
        voiceStarts.push_back({time, key, wasIdle, retrigger});
    }
    void ResendProgram() override {}
    void OnQueMessage(int32_t messageId, my_input_stream& stream) override
    {
        // Reads one int32 from the stream for this message alone; for other ids the stream is left
        // unread.
        if (messageId == QueueMessageId::setp)
            programs.push_back(stream.ReadInt32());
    }
    void OnMidiAutomation(int64_t, int32_t, float) override {}
    void OnAutomationValue(int64_t, int32_t, const void*, int32_t) override {}
    dsp_patch_parameter_base* FindParameter(int32_t) override { return nullptr; }
    dsp_patch_parameter_base* CreateParameterOfType(int32_t) override { return nullptr; }
    dsp_patch_parameter_base* CreateParameterFromDescription(ParameterDescription*, InterfaceObject*) override
    {
        return nullptr;
    }
    void ConnectParameterPin(int32_t, UPlug*) override {}
    // Accepts a single host control, the one a test puts in acceptedHostControl, and records the
    // plugs offered for it. Other ids are refused and leave no trace.
    bool ConnectHostControlPin(int32_t hostControlId, UPlug* plug) override
    {
        if (hostControlId != acceptedHostControl)
            return false;
        hostControlPins.push_back(plug);
        return true;
    }
    void AddPlugToParameter(int32_t, UPlug*) override {}
    void SetProgramField(int32_t) override {}
    int32_t GetProgram() override { return 0; }
    void SetProgram(int64_t, int32_t) override {}
    void SetMidiChannelField(int32_t channel) override { midiChannel = channel; }
    int32_t MidiChannel() override { return midiChannel; }
    void SetVoiceAllocationMode(int32_t) override {}
    // A fixed answer: SetVoiceAllocationMode ignores its argument, so setting a mode doesn't
    // change it.
    int32_t GetVoiceAllocationMode() override { return 768; }
    void SetAutomationId(dsp_patch_parameter_base*, int32_t) override {}
    ug_base* GetContainer() override { return nullptr; }

    int32_t initialValueSends = 0;
    std::vector<VoiceStart> voiceStarts;
    std::vector<int32_t> programs;
    int32_t midiChannel = -1;
    int32_t acceptedHostControl = -100;
    std::vector<UPlug*> hostControlPins;
    bool* deleted = nullptr;
};

// Records its audio inputs "In0".."In<Inputs - 1>" at their absolute sample times; samples never heard
// read -99. Its inputs are not linear, so it becomes one copy per voice of what feeds it.
template<int Inputs, int64_t Length>
class RecordingProbe : public ug_base
{
public:
    // The buffers get their full length here, so Record writes by index without growing them. The
    // filler lies far outside the usual -1 to 1 of audio, which tells a sample that was never
    // recorded from recorded silence.
    RecordingProbe()
    {
        flags |= kFlagNeverSuspend;
        for (auto& r : recorded)
            r.assign(Length, -99.0f);
    }
    ug_base* CreateInstance() override { return new RecordingProbe; }
    void ListInterface(std::vector<InterfaceObject*>& list) override
    {
        // The number of pins follows the template argument, and each pin gets its own buffer
        // pointer in the array.
        for (int i = 0; i < Inputs; ++i)
            list.push_back(new InterfaceObject(nullptr, 0, L"In" + std::to_wstring(i), 0, DT_AUDIO, L"0", L"",
                                               0x1, L"", &in[i]));
    }
    void OpenModule() override
    {
        SetProcess(&RecordingProbe::Record);
        ug_base::OpenModule();
    }
    // Left empty on purpose of recording alone: a change of input state doesn't alter the process
    // function, so Record stays installed.
    void OnPlugStateChange(int64_t, UPlug*, int32_t) override {}
    void Record(int32_t offset, int32_t count)
    {
        // Sample k of a span belongs to time clock + k but sits at offset + k in the block buffer.
        // With clock 512, offset 32 and count 64, in[i][32] to in[i][95] land in recorded[i][512]
        // to recorded[i][575]. An input without a buffer is skipped, and samples at or past Length
        // are dropped, so an engine may run on longer than the recording.
        for (int i = 0; i < Inputs; ++i)
            for (int32_t k = 0; k < count; ++k)
                if (in[i] && clock + k < Length)
                    recorded[i][clock + k] = in[i][offset + k];
    }
    float* in[Inputs] = {};
    std::vector<float> recorded[Inputs];
};

// Has the shape the registry wants of a factory. The Module_Info goes unused, because the class is
// fixed by the template argument; the caller receives the new object.
template<class T>
IDspObject* MakeTestModule(Module_Info*)
{
    return new T;
}

// A catalogue of the test types and an engine to build graphs in. Module types are named after their
// ids (the names are empty, so messages show the ids).
class ContainerGraph
{
public:
    static constexpr const wchar_t* kAudio = L"Test Audio";
    static constexpr const wchar_t* kNoteSource = L"Test Note Source";
    static constexpr const wchar_t* kDrumTrigger = L"Test Drum Trigger";
    // Registered with the same class as kAudio, so any difference in how the container treats the
    // two comes from the id.
    static constexpr const wchar_t* kAcceptsPolyphony = L"Test Meter";
    static constexpr const wchar_t* kOutput = L"Test Output";

    // The types are registered before NewContainer runs, since it looks up "Container" in the
    // registry. Voice mute is optional, so that tests can cover a catalogue with and without it.
    explicit ContainerGraph(bool withVoiceMute = false)
    {
        Register(kAudio, &MakeTestModule<TestAudioModule>);
        Register(kNoteSource, &MakeTestModule<TestNoteSourceModule>);
        Register(kDrumTrigger, &MakeTestModule<TestDrumTriggerModule>);
        Register(kAcceptsPolyphony, &MakeTestModule<TestAudioModule>);
        Register(kOutput, &MakeTestModule<TestOutputModule>);
        Register(L"Container", &ug_container::CreateObject);
        Register(ug_container::kAdderType, &ug_adder2::Create);
        Register(ug_container::kDefaultSetterType, &ug_default_setter::Create);
        Register(ug_container::kVoiceMonitorType, &MakeTestModule<TestVoiceMonitorModule>);
        Register(ug_container::kParamSetterType, &MakeTestModule<TestParamSetterModule>);
        Register(ug_container::kParamWatcherType, &MakeTestModule<TestParamSetterModule>);
        Register(ug_container::kPatchAutomatorType, &MakeTestModule<TestAutomatorModule>);
        Register(ug_container::kAutomatorOutputType, &MakeTestModule<TestAutomatorModule>);
        if (withVoiceMute)
            Register(ug_container::kVoiceMuteType, &MakeTestModule<TestVoiceMuteModule>);
        engine.SetBlockSizeFromHost(512);
        top = NewContainer(nullptr);
        engine.SetTopContainer(top);
    }

    // Containers hold the addresses of the registry and the engine, and the engine that of the
    // bench, so a copy would point into the original.
    ContainerGraph(const ContainerGraph&) = delete;
    ContainerGraph& operator=(const ContainerGraph&) = delete;

    void Register(const std::wstring& id, DspFactory factory)
    {
        // The registry receives the raw pointer; nothing here keeps or deletes it.
        registry.RegisterModule(new Module_Info(id, -1, 0, nullptr, factory, 0));
    }

    // A container; inside `parent` when given (then added to its last voice).
    ug_container* NewContainer(ug_container* parent)
    {
        Module_Info* info = registry.Find(L"Container");
        auto* container = static_cast<ug_container*>(CreateDspModule(info));
        // Comes before the container is added or set up, in both branches.
        container->SetModuleRegistry(&registry);
        if (parent == nullptr)
        {
            // A top container has no parent to add it, so it gets its engine and handle here
            // directly. It also skips SetupFromModuleInfo, which nested containers go through
            // after AddModule.
            container->master = &engine;
            engine.AssignNewHandle(container);
            return container;
        }
        parent->AddModule(container);
        container->SetupFromModuleInfo(info);
        return container;
    }

    // Creates a module by type id and puts it in the given container, or in the top one when that
    // is null. The result is null when the created class isn't a T, yet the module is in the graph
    // all the same. Ask for the class registered under the id, as in
    // Add<TestNoteSourceModule>(kNoteSource).
    template<class T = TestAudioModule>
    T* Add(const std::wstring& type, ug_container* in = nullptr)
    {
        ug_container* container = in != nullptr ? in : top;
        Module_Info* info = registry.Find(type);
        ug_base* module = CreateDspModule(info);
        container->AddModule(module);
        module->SetupFromModuleInfo(info);
        return dynamic_cast<T*>(module);
    }

    // The index counts inputs and outputs together, as in TestAudioModule::Pin, and isn't checked,
    // so it must be below the module's pin count.
    static UPlug* Pin(ug_base* module, int32_t index) { return module->pins[index]; }

    // Every module of the container's voices, containers inside included.
    std::vector<ug_base*> Modules(ug_container* container = nullptr) const
    {
        std::vector<ug_base*> list;
        (container != nullptr ? container : top)->CollectModules(list);
        return list;
    }

    // Matches derived classes as well: asking for TestAudioModule also returns the note sources
    // and drum triggers. Without a container it searches from the top one.
    template<class T>
    std::vector<T*> ModulesOf(ug_container* container = nullptr) const
    {
        std::vector<T*> found;
        for (ug_base* module : Modules(container))
        {
            if (auto* typed = dynamic_cast<T*>(module))
                found.push_back(typed);
        }
        return found;
    }

    // The "mbox" texts modules sent.
    std::vector<std::wstring> MessageTexts() const
    {
        std::vector<std::wstring> texts;
        for (const auto& message : bench.Messages())
        {
            if (message.id == QueueMessageId::mbox)
                texts.push_back(message.Text());
        }
        return texts;
    }

    // Starts the engine (opening the top container) on the first call, then runs host blocks.
    void Run(int32_t samples)
    {
        // Build the graph before the first call, because starting opens the modules it holds.
        // Later calls skip this and continue where the last block ended.
        if (!started)
        {
            engine.Start();
            engine.SetActive(true);
            started = true;
        }
        engine.ProcessBlock(samples);
    }

    // The order of these members matters. They are destroyed in reverse, so the engine goes first,
    // while the bench it reports to and the registry its containers point to still exist.
    ModuleTestBench bench{44100.0f, 512}; // the shell: collects the messages modules send
    ModuleRegistry registry;
    KvAudioMaster engine{44100.0f, &bench};
    ug_container* top = nullptr; // owned by the engine
    bool started = false;
};
