#pragma once

#include "engine/IKvPluginDsp.h"
#include "engine/IKvShellDsp.h"
#include "engine/KvAudioMaster.h"
#include "engine/UPlug.h"
#include "engine/queues/my_output_stream.h"
#include "engine/ug_base.h"
#include "platform/vst/VstAbi.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Runs a small graph of DSP modules on a real engine: add modules, wire them, drive inputs with values,
// streams or MIDI at given sample times, run host blocks, and read what came out (samples, the events
// receivers heard, messages to the GUI, calls to the host).
//
//     ModuleTestBench bench(44100.0f, 512);
//     auto& gain = bench.Add<TestGainModule>();
//     bench.SetInput(gain, L"In", 0.5f, 0);
//     bench.SetInput(gain, L"Gain", 2.0f, 100);
//     bench.Record(gain, L"Out");
//     bench.Run(1024);
//     std::vector<float> out = bench.Output(gain, L"Out");
//
// Wiring is direct (one source per input) and the bench sorts the modules itself (every module after
// the ones feeding it); adders, voices and containers come from the container code. At the first Run
// every input nothing drives takes its pin default from the default setter, as in a built graph.
class ModuleTestBench : public IKvShellDsp, public IKvPluginDsp
{
public:
    // An event a probe heard at one of its inputs.
    struct Heard
    {
        int64_t time = 0;
        int32_t type = 0; // UET_EVENT_SETPIN, _STREAMING_START, _STREAMING_STOP or _MIDI
        std::vector<uint8_t> bytes;

        float AsFloat() const;
        int32_t AsInt() const;
        double AsDouble() const;
        std::wstring AsText() const;
    };

    // A message the engine or a module wrote to the GUI.
    struct Message
    {
        int32_t handle = 0;
        int32_t id = 0;
        std::vector<uint8_t> payload;

        // The payload's leading text (int32 count of UTF-16 units, then the units).
        std::wstring Text() const;
        int32_t IntAt(size_t offset) const;
    };

    struct HostCall
    {
        int32_t opcode;
        int32_t index;
        intptr_t value;
        float option;
    };

    explicit ModuleTestBench(float sampleRate = 44100.0f, int32_t hostBlockSize = 512);
    ~ModuleTestBench() override;

    ModuleTestBench(const ModuleTestBench&) = delete;
    ModuleTestBench& operator=(const ModuleTestBench&) = delete;

    // Adds a module: its pins come from its own pin list, it takes an engine handle and buffers.
    template<class T, class... Args>
    T& Add(Args&&... args)
    {
        auto* module = new T(std::forward<Args>(args)...);
        AddModule(module);
        return *module;
    }
    ug_base& AddModule(ug_base* module);

    UPlug* Pin(ug_base& module, const std::wstring& name);
    void Connect(ug_base& from, const std::wstring& output, ug_base& to, const std::wstring& input);
    void Connect(UPlug* from, UPlug* to);

    // Drives an input from a hidden source module. Audio pins take the value in signal units (1.0 is
    // 10 V) and hear a one-shot at the time; other pins a value event (numbers converted to the pin's
    // datatype). Before the first Run, or at any later time not before the engine's clock.
    void SetInput(ug_base& module, const std::wstring& pin, float value, int64_t atSample = 0);
    void SetInput(ug_base& module, const std::wstring& pin, const std::wstring& text, int64_t atSample = 0);
    // An audio input that streams: sample t gets generator(t) from the first block on.
    void StreamInput(ug_base& module, const std::wstring& pin, std::function<float(int64_t)> generator);
    void SendMidi(ug_base& module, const std::wstring& pin, std::vector<uint8_t> bytes, int64_t atSample);

    // Records an output from the first Run on (call before it).
    void Record(ug_base& module, const std::wstring& pin);
    // Every sample the recorded audio output held, from clock 0.
    std::vector<float> Output(ug_base& module, const std::wstring& pin) const;
    // The events the recorded output's receiver heard (state changes, values, MIDI).
    std::vector<Heard> Events(ug_base& module, const std::wstring& pin) const;

    // Processes samples in host blocks of the given size (default: the bench's host block size). The
    // first Run sorts the graph, starts the engine and marks it active.
    void Run(int64_t samples, int32_t hostBlockSize = 0);
    void Start();
    bool Started() const { return started; }

    // A GUI-to-DSP message, delivered through the engine's handle map at once.
    void SendToDsp(int32_t handle, int32_t messageId, const std::vector<uint8_t>& payload);
    std::vector<Message> Messages() const;
    void ClearMessages() { guiBytes.clear(); }

    KvAudioMaster& Engine() { return *engine; }
    int64_t Now() const { return engine->SampleClock(); }
    ug_base& Container();

    // Host side.
    void SetHostTimeInfo(const VstTimeInfo& info)
    {
        hostTime = info;
        hasHostTime = true;
    }
    const std::vector<int32_t>& TimeInfoRequests() const { return timeInfoFilters; }
    const std::vector<HostCall>& HostCalls() const { return hostCalls; }
    bool MarkedInactive() const { return markedInactive; }
    int32_t FadeOutStarts() const { return fadeOutStarts; }
    bool TimeInfoEnabled() const { return timeInfoEnabled; }

    // IKvShellDsp
    my_output_stream& DspToGuiStream() override { return guiStream; }
    void ServiceQueuesOnAudioThread() override { ++queueServices; }
    void AddPendingSender(QueClient* sender, bool immediate) override;
    void EnableHostTimeInfo() override { timeInfoEnabled = true; }
    std::wstring FindFile(const std::wstring& name, const std::wstring& kind) override;
    std::wstring DefaultFolder(const std::wstring& kind) override;
    bool OpenEmbeddedFile(CFile& file, const std::wstring& name) override;
    void ProjectStrings(std::wstring& vendor, std::wstring& second) override;
    void RequestFadeOut() override { engine->RequestFadeOut(); }
    int32_t QueueServices() const { return queueServices; }

    // IKvPluginDsp
    VstTimeInfo* GetTimeInfo(int32_t filter) override;
    intptr_t CallHost(int32_t opcode, int32_t index, intptr_t value, void* pointer, float option) override;
    void MarkInactive() override { markedInactive = true; }
    void StartOutputFadeOut() override { ++fadeOutStarts; }

    // What DefaultFolder answers for every kind.
    std::wstring dataFolder = L"/tmp/";
    // The host's answer to audioMasterGetCurrentProcessLevel: the bench renders offline (4) unless a
    // test plays a real-time host (2).
    intptr_t processLevel = 4;
    // Files FindFile resolves: name -> path.
    std::vector<std::pair<std::wstring, std::wstring>> files;
    // Files the project carries, found by the last part of a name (any case): name -> bytes.
    std::vector<std::pair<std::wstring, std::vector<uint8_t>>> embedded;

private:
    class GuiStream : public my_output_stream
    {
    public:
        explicit GuiStream(std::vector<uint8_t>& target) : bytes(target) {}
        void Write(const void* data, int32_t count) override;

    private:
        std::vector<uint8_t>& bytes;
    };

    class Driver;
    class Probe;
    class BenchContainer;

    Driver& DriverFor(ug_base& module, const std::wstring& pin);
    Probe* FindProbe(ug_base& module, const std::wstring& pin) const;
    void SortModules();

    std::unique_ptr<KvAudioMaster> engine;
    BenchContainer* container = nullptr; // owned by the engine
    int32_t hostBlock;
    bool started = false;
    std::vector<Driver*> drivers;
    std::vector<Probe*> probes;

    std::vector<uint8_t> guiBytes;
    GuiStream guiStream{guiBytes};
    int32_t queueServices = 0;
    bool timeInfoEnabled = false;
    VstTimeInfo hostTime{};
    bool hasHostTime = false;
    std::vector<int32_t> timeInfoFilters;
    std::vector<HostCall> hostCalls;
    bool markedInactive = false;
    int32_t fadeOutStarts = 0;
};

// Reads a byte vector as a queue message's payload.
class BytesInputStream : public my_input_stream
{
public:
    explicit BytesInputStream(const std::vector<uint8_t>& source) : bytes(source) {}
    void Read(void* data, int32_t count) override;
    int32_t Remaining() const override { return static_cast<int32_t>(bytes.size() - position); }

private:
    const std::vector<uint8_t>& bytes;
    size_t position = 0;
};
