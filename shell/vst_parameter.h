#pragma once

#include "engine/KvAudioMaster.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

class KvVst;
class PatchParameter_base;

// One entry of the host's flat parameter list (or the program-change carrier): answers the host's
// questions and applies host values at once on the main thread or, from any other thread, through the
// engine's parameter ring at the start of the next block.
class vst_parameter : public IPostedHostParameter
{
public:
    ~vst_parameter() override = default;

    virtual std::wstring GetName() = 0;
    virtual std::wstring GetDisplay() = 0;
    virtual std::wstring GetLabel() = 0;
    virtual float GetValue() = 0;
    virtual bool IsAutomatable() = 0;
    // Second sort key (false first); a hidden parameter is not offered for automation.
    virtual bool IsHidden() = 0;
    // First sort key (true first).
    virtual bool IsPersistent() = 0;
    // ApplyOnDsp (audio thread) comes from IPostedHostParameter.
    virtual void Attach(KvVst* plugin, int32_t index) = 0;
    virtual void SetValueFromHost(float value) = 0;
    // Stores the value, then queues the adapter once; later values before the drain ride along.
    virtual void PostValueToEngine(float value, KvAudioMaster& engine) = 0;
    // A GUI-side change of the value, to be reported to the host as automation (fromDsp: the change
    // came from the audio side, which the host does not hear of).
    virtual void ReportToHost(float /*value*/, bool /*fromDsp*/) {}

    // Any thread. The host sets again the value it set last, for the same program, and nothing has moved
    // the parameter since. The current value alone cannot tell: the audio side's report of an older host
    // value may reach it after the host has set a newer one, and the host's return to that older value
    // would be lost; and after a program change made on another thread the value read back is the old
    // program's until the GUI side follows.
    bool RepeatsHostValue(float value, int32_t program)
    {
        return value == GetValue() && value == lastHostValue.load() && program == lastHostProgram.load();
    }
    void NoteHostValue(float value, int32_t program)
    {
        lastHostValue.store(value);
        lastHostProgram.store(program);
    }

protected:
    // Until the host sets one, the value the adapter started with.
    std::atomic<float> lastHostValue{0.0f};
    std::atomic<int32_t> lastHostProgram{0};
};

// A host parameter standing for one GUI-side patch parameter.
class param_info_new : public vst_parameter
{
public:
    explicit param_info_new(PatchParameter_base* parameter);

    std::wstring GetName() override;
    std::wstring GetDisplay() override;
    std::wstring GetLabel() override { return {}; }
    float GetValue() override { return cachedValue.load(std::memory_order_acquire); }
    bool IsAutomatable() override { return true; }
    bool IsHidden() override { return false; }
    bool IsPersistent() override;
    void ApplyOnDsp(KvAudioMaster& engine) override;
    void OnPostDropped() override
    {
        ForgetPending();
        posted.store(0, std::memory_order_release);
    }
    void Attach(KvVst* plugin, int32_t hostIndex) override;
    void SetValueFromHost(float value) override;
    void PostValueToEngine(float value, KvAudioMaster& engine) override;
    void ReportToHost(float value, bool fromDsp) override;
    // Main thread, around a state restore: takes the values still waiting for the engine in a program (-1:
    // all), which the restored state replaces; a refused state gives them back. Taken, a value the engine
    // would apply after the restored one can no longer undo it.
    using PendingPrograms = std::array<uint64_t, 2>;
    PendingPrograms TakePending(int32_t program);
    void GiveBackPending(const PendingPrograms& programs, KvAudioMaster* engine);

    PatchParameter_base* Parameter() const { return parameter; }
    int32_t Index() const { return index; }
    bool IsPosted() const { return posted.load(std::memory_order_acquire) != 0; }
    // The value posted last, whatever its program.
    float PostedValue() const { return lastPosted.load(std::memory_order_acquire); }

private:
    static constexpr int32_t kPrograms = 128;
    static constexpr uint64_t kTellGui = uint64_t{1} << 32;

    // Keeps the value for its program until the ring applies it, and queues the adapter once. tellGui:
    // the GUI side's document does not hold the value yet (it came from another thread).
    void Post(float value, int32_t program, bool tellGui, KvAudioMaster& engine);
    void Enqueue(KvAudioMaster& engine);
    void ForgetPending();

    int32_t index = -1;
    PatchParameter_base* parameter;
    // Read by the audio thread when it applies the posted values.
    int32_t parameterHandle = -1;
    // What the host sees; the audio side's reports of the values it applied update it too.
    std::atomic<float> cachedValue{0.0f};
    // One waiting value per program, so that a host restoring a session (a program, then its values,
    // then the next program) with no block between loses none: the value's bits in the low half, and
    // kTellGui. A bit per program says which wait.
    std::array<std::atomic<uint64_t>, kPrograms> pendingValue{};
    std::array<std::atomic<uint64_t>, std::tuple_size_v<PendingPrograms>> pendingPrograms{};
    std::atomic<float> lastPosted{0.0f};
    std::atomic<int32_t> posted{0};
    KvVst* owner = nullptr;
    bool inHostSet = false;
};

// Carries a program change the host makes on a thread other than the main thread to the engine.
// Not a host parameter: only the plug-in's setProgram uses it.
class param_info_patch : public vst_parameter
{
public:
    explicit param_info_patch(KvVst* owner) : owner(owner) {}

    std::wstring GetName() override { return L"Program"; }
    std::wstring GetDisplay() override { return {}; }
    std::wstring GetLabel() override { return {}; }
    float GetValue() override { return 0.0f; }
    bool IsAutomatable() override { return false; }
    bool IsHidden() override { return false; }
    bool IsPersistent() override { return false; }
    void ApplyOnDsp(KvAudioMaster& engine) override;
    void OnPostDropped() override { posted.store(0, std::memory_order_release); }
    void Attach(KvVst* plugin, int32_t /*index*/) override { owner = plugin; }
    void SetValueFromHost(float /*value*/) override {}
    void PostValueToEngine(float program, KvAudioMaster& engine) override;

    int32_t Program() const { return program.load(std::memory_order_acquire); }
    bool IsPosted() const { return posted.load(std::memory_order_acquire) != 0; }

private:
    std::atomic<int32_t> program{0};
    std::atomic<int32_t> posted{0};
    KvVst* owner = nullptr;
};
