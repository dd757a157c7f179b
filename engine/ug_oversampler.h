#pragma once

#include "engine/KvAudioMaster.h"
#include "engine/ug_base.h"

#include <cmath>
#include <cstdint>
#include <vector>

class DspPatchManagerProxy;
class ug_container;
class ug_oversampler;

// One pin's cascade of direct-form II biquads in single precision.
struct OversamplerChannelFilter
{
    static constexpr int kMaxStages = 5;

    struct Stage
    {
        float w1 = 0.0f;
        float w2 = 0.0f;
        float a0 = 1.0f; // kept for reference; the others are already divided by it
        float a1 = 0.0f;
        float a2 = 0.0f;
        float b0 = 1.0f;
        float b1 = 0.0f;
        float b2 = 0.0f;
    };

    float Process(float x)
    {
        for (int s = 0; s < stageCount; ++s)
        {
            Stage& st = stages[s];
            const float w = x - st.a1 * st.w1 - st.a2 * st.w2;
            x = st.b0 * w + st.b1 * st.w1 + st.b2 * st.w2;
            st.w2 = st.w1;
            st.w1 = w;
        }
        // A NaN or an infinity would stay in the state for good, and the pin would never settle: the
        // cascade starts again from silence.
        if (!std::isfinite(x))
        {
            for (int s = 0; s < stageCount; ++s)
            {
                stages[s].w1 = 0.0f;
                stages[s].w2 = 0.0f;
            }
            return 0.0f;
        }
        return x;
    }

    Stage stages[kMaxStages];
    int stageCount = 0;
};

// Base of the two modules that carry audio across an oversampler's boundary. Each bridge pin pairs with
// one of the oversampler's own pins (its outer plug). A voice boundary, so flags and voice ids stop here.
class ug_oversampler_io : public ug_base
{
public:
    // Activity of a bridge pin.
    static constexpr int32_t kStreaming = -1;
    static constexpr int32_t kJustStopped = -2; // the filter's tail still flows
    static constexpr int32_t kStatic = 0;       // n > 0: samples left before it is declared static

    ug_oversampler_io();

    void Init(ug_oversampler* oversampler, int32_t oversampling, bool asModule);
    // A bridge pin of the given direction paired with the oversampler's pin.
    UPlug* AddBridgePin(int32_t direction, int32_t datatype, UPlug* outer);
    // Designs the elliptic low-pass and copies it into every pin's cascade.
    void OpenModule() override;
    // The filter's coefficients (for tests).
    const OversamplerChannelFilter& Filter(size_t bridgePin) const { return filters[bridgePin]; }
    int32_t Activity(size_t bridgePin) const { return activity[bridgePin]; }
    // Where the next outer sample is read or written, from the start of an outer sub-block.
    void SyncOuterPosition(int32_t position)
    {
        outerPosition = position;
        phase = 0;
    }

    ug_oversampler* owner = nullptr;
    int32_t outerPosition = 0;
    int32_t factor = 1;
    bool runsAsModule = true;
    int32_t phase = 0;
    std::vector<OversamplerChannelFilter> filters;
    std::vector<UPlug*> outerPlugs;
    std::vector<int32_t> activity;
    // Inner time of each pin's last stop: its settle countdown starts there, not where a call ends.
    std::vector<int64_t> stoppedAt;
    // The value a stopped pin holds, taken when its countdown starts.
    std::vector<float> heldValue;

protected:
    // Marks a pin stopped at an inner time; its filter's tail flows on until it settles.
    void MarkStopped(size_t pin, int64_t time)
    {
        activity[pin] = kJustStopped;
        stoppedAt[pin] = time;
    }
    // Phase and outer position after count inner samples.
    void Advance(int32_t count);
};

// Raises the rate of the oversampler's inputs: each outer sample, times F, followed by F - 1 zeros,
// through the low-pass. Events on the oversampler's inputs arrive here with inner times.
class ug_oversampler_in : public ug_oversampler_io
{
public:
    ug_base* CreateInstance() override { return new ug_oversampler_in; }
    void OpenModule() override;
    void HandleEvent(DspEvent* event) override;
    void Interpolate(int32_t bufferOffset, int32_t sampleCount);
    // A settle countdown still running starts again from one block.
    void RestartCountdowns();
};

// Lowers the rate of the inner outputs: the low-pass, then every F-th sample to the oversampler's output.
class ug_oversampler_out : public ug_oversampler_io
{
public:
    ug_base* CreateInstance() override { return new ug_oversampler_out; }
    void OpenModule() override;
    void ProcessWithEvents(int32_t bufferOffset, int32_t sampleCount) override;
    // A change of streaming state, already passed outward, reaching the pin's filter tail.
    void HandleEvent(DspEvent* event) override;
    void Decimate(int32_t bufferOffset, int32_t sampleCount);

private:
    // Marks (in param2) a streaming event whose change the outer side has already heard.
    static constexpr int32_t kPassedOutward = 1;
};

// Runs a container at F times the engine's rate. A module of the outer graph that owns the inner
// container and is its engine: its own run list and a sample clock F times faster, event times
// translated between the two clocks. Audio crosses through the two bridges inside the container;
// values and MIDI cross unfiltered.
//
// Only raising the rate is supported: a factor below 1 (lowering the rate) is refused by the graph
// build, which then runs the container at the engine's rate, since the time conversions here are
// those of a raised rate.
class ug_oversampler : public ug_base, public AudioMasterBase
{
public:
    // The largest factor: the bridges' filters are designed for it, and the inner sample count of a
    // block (block size times F) stays far from overflowing. A larger one asked for is held to it.
    static constexpr int32_t kMaxFactor = 32;

    ug_oversampler() = default;
    ~ug_oversampler() override;

    ug_base* CreateInstance() override { return new ug_oversampler; }

    // Before the inner graph is built: takes the container (owned from now on), makes the bridges
    // and one pin of its own per container pin; outer wires made to the container land on these.
    // skipThreePins: the container's first three pins (its own settings) are not carried inside.
    void Setup(ug_container* inner, int32_t factor, int32_t filterOrder, bool skipThreePins = true);
    // Gives the inner container a proxy of the outer patch manager when it has none of its own.
    void InstallPatchManagerProxy();
    // After the inner graph is built: what the container's IO module carried now goes through the
    // bridges; then the inner graph is finished (sorted, voices cloned).
    void ReconnectIoPins(bool applyDefaults);

    ug_container* Inner() const { return container; }
    ug_oversampler_in* InBridge() const { return inBridge; }
    ug_oversampler_out* OutBridge() const { return outBridge; }
    int32_t Factor() const { return factor; }
    int32_t FilterOrder() const { return filterOrder; }
    int64_t ClockOffset() const { return clockOffset; }
    const std::vector<UPlug*>& PinMap() const { return pinMap; }

    // --- ug_base ----------------------------------------------------------------------------------
    void Wake() override;
    void ProcessWithEvents(int32_t bufferOffset, int32_t sampleCount) override;
    ug_base* CloneModule(CloneMap& cloneMap) override;
    void Resume() override;
    void OnPlugStateChange(int64_t, UPlug*, int32_t) override {}
    void OpenModule() override;
    void Close() override;
    void SetVoiceId(int32_t voice) override;

    // --- IKvAudioMaster, as the inner modules see it ------------------------------------------------
    float SampleRate() override;
    int32_t BlockSize() override;
    int64_t SampleClock() override { return innerClock; }
    int32_t BlockPosition() override;
    int64_t SubBlockEnd() override { return innerBlockEnd; }
    int64_t BlockStartClock() override { return innerBlockStart; }
    void ActivateModule(EventProcessor* module) override;
    void DeactivateModule(EventProcessor* module) override;
    void ReactivateModule(EventProcessor* module) override;
    void RegisterHandle(dsp_msg_target* object, int32_t handle) override;
    void AssignNewHandle(dsp_msg_target* object) override;
    dsp_msg_target* HandleToObject(int32_t handle) override;
    IKvShellDsp* Shell() override;
    void SharedLookup(const std::wstring& name, LookupTable** table, int32_t sampleRate, bool integer,
                      bool create) override;
    void ServiceQueues() override {}
    VstTimeInfo* HostTimeInfo(int32_t filter) override;
    void RegisterTimeInfoClient(ITimeInfoClient* client) override;
    int64_t MakeClock64(ug_base* container, int64_t time) override;
    intptr_t CallHost(int32_t opcode, int32_t index, intptr_t value, void* pointer, float option) override;
    void RequestRestart() override;
    void OnFadeOutDone() override;
    bool OpenProtectedFile(CFile& file, const std::wstring& name, const std::wstring& kind,
                           unsigned openMode) override;

    // An inner time on the outer clock.
    int64_t OuterTime(int64_t innerTime) const { return (innerTime - clockOffset) / factor; }

private:
    // Makes the container this oversampler's: owner of the bridges, master of the container.
    void Adopt(ug_container* inner);
    void ResyncClockOffset() { clockOffset = innerClock - static_cast<int64_t>(factor) * clock; }

    ug_container* container = nullptr;
    int32_t factor = 1;
    bool up = true;
    int32_t filterOrder = 4;
    int64_t innerClock = 0;
    int64_t innerBlockStart = 0;
    int64_t innerBlockEnd = 0;
    int64_t innerStepEnd = 0;
    int64_t clockOffset = 0;
    ug_oversampler_out* outBridge = nullptr;
    ug_oversampler_in* inBridge = nullptr;
    std::vector<UPlug*> pinMap;
    size_t skippedPins = 0; // the container's first pins, which stay outside
    DspPatchManagerProxy* proxy = nullptr;
};
