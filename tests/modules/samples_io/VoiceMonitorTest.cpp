/*
 * Follows a voice from release to suspension and checks which output a voice writes to. The
 * monitor watches a streamed input and its voice's release time; a sink installed as both
 * container and setter records the deactivate and suspend events it sends. Tests change the
 * release time directly and queue a streaming stop before running whole blocks. The splitter test
 * needs no sink: it inspects the output buffers after a run.
 */
#include "modules/samples_io/ug_voice_monitor.h"

#include "core/Datatype.h"
#include "engine/DspEvent.h"
#include "engine/VoiceList.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// Stands in for the container and the parameter setter: records the voice events it is sent.
class VoiceEventSink : public ug_base
{
public:
    ug_base* CreateInstance() override { return new VoiceEventSink; }
    void ListInterface(std::vector<InterfaceObject*>&) override {}
    void OpenModule() override
    {
        SetProcess(&ug_base::SleepProcess);
        ug_base::OpenModule();
    }
    // Just the two voice events are recorded and kept from the base class; the rest, such as those
    // that open or run the module, must still reach it.
    void HandleEvent(DspEvent* event) override
    {
        if (event->type == UET_DEACTIVATE_VOICE || event->type == UET_SUSPEND)
            heard.push_back({event->time, event->type, event->param3});
        else
            ug_base::HandleEvent(event);
    }
    struct Event
    {
        int64_t time;
        int32_t type;
        int32_t voice;
    };
    std::vector<Event> heard;
};

struct MonitorFixture
{
    MonitorFixture() : voice(nullptr, 3)
    {
        monitor = &bench.Add<ug_voice_monitor>();
        sink = &bench.Add<VoiceEventSink>();
        bench.StreamInput(*monitor, L"In", [](int64_t t) { return std::sin(t * 0.1f); });
        monitor->SetVoice(&voice);
        voice.voiceId = 3;
        // The voice starts out held. A test releases it by storing a sample time here, which must
        // happen before the run that is meant to notice it.
        voice.releaseTime = Voice::kHeld;
        bench.Run(1);
        monitor->parentContainer = sink;
        monitor->setter = sink;
    }
    // The watched output stops streaming at the time.
    void Silence(int64_t time)
    {
        DspEvent* stop = new DspEvent(time, UET_EVENT_STREAMING_STOP, 1);
        monitor->InsertEvent(stop);
    }
    int32_t Block() { return bench.Engine().BlockSize(); }

    ModuleTestBench bench{44100.0f, 512};
    Voice voice;
    ug_voice_monitor* monitor;
    VoiceEventSink* sink;
};
} // namespace

TEST(VoiceMonitor, HeldVoiceIsNeverDeactivatedHoweverSilent)
{
    MonitorFixture f;
    f.Silence(100);
    // Silence lasts almost eight blocks, longer than the six in which a released voice gets both
    // events, so an empty record shows that the hold made the difference.
    f.bench.Run(8 * f.Block());
    EXPECT_TRUE(f.sink->heard.empty());
}

TEST(VoiceMonitor, ReleasedSilentVoiceIsDeactivatedThenSuspendedABlockLater)
{
    MonitorFixture f;
    const int32_t block = f.Block();
    f.voice.releaseTime = 10;
    f.Silence(20);
    f.bench.Run(6 * block);
    // Its unwired output costs the voice no block of its own.
    EXPECT_EQ(f.monitor->pins[0]->GetSampleBlock(), f.bench.Engine().WriteOnlyBlock());
    ASSERT_EQ(f.sink->heard.size(), 2u);
    EXPECT_EQ(f.sink->heard[0].type, UET_DEACTIVATE_VOICE);
    EXPECT_EQ(f.sink->heard[1].type, UET_SUSPEND);
    EXPECT_EQ(f.sink->heard[0].voice, 3);
    EXPECT_EQ(f.sink->heard[1].voice, 3);
    EXPECT_EQ(f.sink->heard[0].time % block, 0) << "at the end of a block";
    EXPECT_GE(f.sink->heard[1].time - f.sink->heard[0].time, block);
}

TEST(VoiceMonitor, ReleaseInTheLastThreeSamplesOfABlockWaitsForTheNextBlockEnd)
{
    // Three samples before the block end is just too late and four is just early enough. With
    // 512-sample blocks, a release at 2044 is reported at 2048, but one at 2045 waits until 2560.
    for (int32_t before : {3, 4})
    {
        SCOPED_TRACE(before);
        MonitorFixture f;
        const int32_t block = f.Block();
        f.Silence(5);
        const int64_t blockEnd = 4 * block;
        f.voice.releaseTime = blockEnd - before;
        f.bench.Run(blockEnd - f.bench.Now());
        f.bench.Run(3 * block);
        ASSERT_FALSE(f.sink->heard.empty());
        EXPECT_EQ(f.sink->heard[0].time, before == 4 ? blockEnd : blockEnd + block);
    }
}

TEST(VoiceMonitor, StreamingAgainStartsTheStagesOver)
{
    MonitorFixture f;
    const int32_t block = f.Block();
    f.voice.releaseTime = 10;
    f.Silence(20);
    f.bench.Run(6 * block);
    // The restart must begin from the last stage, so the test stops here if both events have not
    // yet gone out.
    ASSERT_EQ(f.monitor->stage, ug_voice_monitor::kSuspensionSent);
    f.monitor->InsertEvent(new DspEvent(f.bench.Now(), UET_EVENT_STREAMING_START, 1));
    f.bench.Run(block);
    EXPECT_EQ(f.monitor->stage, ug_voice_monitor::kNothingSent);
}

TEST(VoiceSplitter, EachVoiceWritesOnlyTheOutputOfItsNumber)
{
    struct Case
    {
        int32_t voice;
        int32_t writtenOutput; // -1: none
    };
    // Voices 0 to 2 map to their own output. Voice 3 is past the three outputs and writes none,
    // while -1 falls to output 0.
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{3, -1}, Case{-1, 0}})
    {
        SCOPED_TRACE(c.voice);
        ModuleTestBench bench(44100.0f, 512);
        auto& splitter = bench.Add<ug_voice_splitter>();
        std::vector<UPlug*> outputs;
        for (int i = 0; i < 3; ++i)
        {
            auto* plug = new UPlug(&splitter, UPlug::kOutput, DT_AUDIO);
            splitter.AddPlug(plug);
            // The outputs are added by hand, so each needs its buffer created here before the run
            // and before its samples are read.
            plug->CreateBuffer();
            outputs.push_back(plug);
        }
        splitter.voiceId = c.voice;
        // The input runs from 0.001 to 0.5 and never touches 0, so a nonzero last sample proves
        // that an output was written and a zero proves that it was not.
        bench.StreamInput(splitter, L"Input",
                          [](int64_t t) { return 0.001f * static_cast<float>(t % 500 + 1); });
        bench.Run(1024);
        for (int i = 0; i < 3; ++i)
        {
            const float* samples = outputs[i]->GetSamplePtr();
            const int32_t last = bench.Engine().BlockSize() - 1;
            if (i == c.writtenOutput)
                EXPECT_GT(samples[last], 0.0f) << i;
            else
                EXPECT_EQ(samples[last], 0.0f) << i;
        }
    }
}
