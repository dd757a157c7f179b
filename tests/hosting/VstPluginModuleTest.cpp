/*
 * Runs ug_vst_plugin on a test bench against real loaded plug-ins and compares what the guest
 * received with what the module put out. Each test builds a PluginRig, schedules pin values and
 * MIDI at sample times, runs the bench, then reads the probe's report, the tapped samples or the
 * recorded events. The probe clears its report whenever its entry point runs, so its counts belong
 * to the latest load. Settings and messages must be queued before the run that is to see them. The
 * last test adds a second thread that calls the loader while audio is processed.
 */
#include "engine/DspEvent.h"
#include "hosting/ug_vst_plugin.h"

#include "HostingTestSupport.h"
#include "core/AutomationId.h"
#include "modules/SignalTestModules.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
// One "VST Plugin" module on a bench, its plug-in's inputs fed by one source each and its outputs
// tapped. The module lists one plug of each signal pin; the others are added as the graph build adds
// one per further plug-in input and output.
struct PluginRig
{
    explicit PluginRig(const std::wstring& path, std::function<float(int64_t)> input = nullptr,
                       int32_t hostBlock = 64)
        : bench(44100.0f, hostBlock)
    {
        // The load comes first because the parameter host is built from the loader and the pin
        // loops below ask it for the plug-in's input and output counts. A failed load does not
        // stop the constructor; tests check `loaded` themselves.
        loaded = loader.Load(path) == 0;
        parameters = std::make_unique<TestParameterHost>(loader);
        module = &bench.Add<ug_vst_plugin>(&loader, parameters->Parameters());
        // Callbacks the plug-in makes while it is being loaded arrive before this line, when there
        // is no module yet. It has to be set before the first run for later callbacks to find the
        // module.
        host.module = module;
        for (int32_t i = 0; i < loader.NumInputs(); ++i)
        {
            UPlug* in = i == 0 ? module->pins[ug_vst_plugin::kSignalIn]
                               : AddDuplicatePin(*module, UPlug::kInput, ug_vst_plugin::kSignalIn);
            // Without an input function the source delivers constant zeros, so each plug-in input
            // is still connected.
            auto& source = bench.Add<SignalSource>(
                input ? input : [](int64_t) { return 0.0f; }, true);
            bench.Connect(source.pins[0], in);
        }
        for (int32_t i = 0; i < loader.NumOutputs(); ++i)
        {
            UPlug* out = module->pins[ug_vst_plugin::kSignalOut];
            if (i > 0)
            {
                out = AddDuplicatePin(*module, UPlug::kOutput, ug_vst_plugin::kSignalOut);
                // A pin added here gets its buffer by hand before it is connected; the module's
                // own first output pin is used as it stands.
                out->CreateBuffer();
            }
            auto& tap = bench.Add<SignalTap>();
            bench.Connect(out, tap.pins[0]);
            taps.push_back(&tap);
        }
    }

    // Declaration order matters: the loader takes the host's address, and the module on the bench
    // takes the loader's. Members are destroyed in reverse, so the bench goes before the
    // parameters, loader and host. The taps are plain pointers to modules added to the bench.
    TestPluginHost host;
    VstPluginLoader loader{&host};
    std::unique_ptr<TestParameterHost> parameters;
    ModuleTestBench bench;
    ug_vst_plugin* module = nullptr;
    std::vector<SignalTap*> taps;
    bool loaded = false;
};

// Sum of squares over [from, to), cut off at the end of the samples; an empty stretch gives 0. The
// sum is kept in double so that small tail values are not lost beside large ones.
float Energy(const std::vector<float>& samples, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t k = from; k < to && k < samples.size(); ++k)
    {
        sum += double(samples[k]) * samples[k];
    }
    return static_cast<float>(sum);
}
} // namespace

TEST(VstPluginModule, TheGuestHearsTheEnginesRateAndInternalBlockSize)
{
    PluginRig rig(kProbePath);
    ASSERT_TRUE(rig.loaded);
    rig.bench.Run(64);
    ProbeReport* report = OpenProbeReport();
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->blockSize, rig.bench.Engine().BlockSize());
    EXPECT_EQ(report->sampleRate, 44100.0f);
    EXPECT_EQ(report->resumed, 1);
    // The probe goes on counting calls after its size table is full, so callCount can exceed the
    // number of stored sizes.
    for (int i = 0; i < std::min(report->callCount, ProbeReport::kMaxCalls); ++i)
    {
        EXPECT_LE(report->callSizes[i], rig.bench.Engine().BlockSize());
    }
}

TEST(VstPluginModule, MidiReachesTheGuestAtItsSampleOffsetAndItsMidiLeavesAtTheSameTime)
{
    PluginRig rig(kProbePath, nullptr, 64);
    ASSERT_TRUE(rig.loaded);
    rig.bench.Record(*rig.module, L"MIDI Out");
    rig.bench.SendMidi(*rig.module, L"MIDI In", {0x90, 60, 100}, 10);
    rig.bench.SendMidi(*rig.module, L"MIDI In", {0x80, 60, 0}, 70);
    rig.bench.Run(128);
    ProbeReport* report = OpenProbeReport();
    ASSERT_EQ(report->eventCount, 2);
    const int32_t block = rig.bench.Engine().BlockSize();
    // deltaFrames counts from the start of the block handed to the guest, not from the start of
    // the run. With a block of 64, time 70 becomes offset 6, while time 10 stays 10.
    EXPECT_EQ(report->events[0].deltaFrames, 10 % block);
    EXPECT_EQ(report->events[0].bytes[0], 0x90);
    EXPECT_EQ(report->events[1].deltaFrames, 70 % block);
    EXPECT_EQ(report->events[1].bytes[0], 0x80);

    // The probe echoes note-ons back through the host callback.
    std::vector<ModuleTestBench::Heard> out;
    for (const auto& heard : rig.bench.Events(*rig.module, L"MIDI Out"))
    {
        if (heard.type == UET_EVENT_MIDI)
        {
            out.push_back(heard);
        }
    }
    // Only the note-on comes back, since the probe echoes status 0x9n and the second message is
    // 0x80. The echo keeps its offset within the block, which the module must turn back into bench
    // time 10.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].time, 10);
    EXPECT_EQ(out[0].bytes, (std::vector<uint8_t>{0x90, 60, 100}));
}

TEST(VstPluginModule, ChannelFilterPassesTheChosenChannelAndAllSystemMessages)
{
    struct Case
    {
        const char* what;
        float channel; // -1 all, else 0 to 15
        std::vector<uint8_t> message;
        bool reaches;
    };
    // The pin value is zero-based: 2.0 selects the channel whose status bytes end in 2, so 0x92
    // passes and 0x93 does not. In system messages the low four bits are not a channel, so 0xF8
    // must not be taken for a message on channel 9.
    const Case cases[] = {
        {"all channels", -1.0f, {0x93, 60, 100}, true},
        {"chosen channel 3", 2.0f, {0x92, 60, 100}, true},
        {"channel 4 while 3 is chosen", 2.0f, {0x93, 60, 100}, false},
        {"SysEx whatever the channel", 2.0f, {0xF0, 0x7D, 0x01, 0x02, 0xF7}, true},
        {"clock whatever the channel", 2.0f, {0xF8}, true},
    };
    for (const Case& c : cases)
    {
        PluginRig rig(kProbePath);
        ASSERT_TRUE(rig.loaded);
        rig.bench.SetInput(*rig.module, L"Channel", c.channel, 0);
        rig.bench.SendMidi(*rig.module, L"MIDI In", c.message, 5);
        rig.bench.Run(64);
        ProbeReport* report = OpenProbeReport();
        EXPECT_EQ(report->eventCount, c.reaches ? 1 : 0) << c.what;
    }
}

TEST(VstPluginModule, LongSysExKeepsEveryByteAlsoWhenItWrapsTheQueue)
{
    PluginRig rig(kProbePath);
    ASSERT_TRUE(rig.loaded);
    // Twelve messages of 700 bytes, one per block: their records pass the queue's end at least twice.
    std::vector<std::vector<uint8_t>> sent;
    for (int m = 0; m < 12; ++m)
    {
        std::vector<uint8_t> message(700);
        message.front() = 0xF0;
        for (size_t k = 1; k + 1 < message.size(); ++k)
        {
            // The mask keeps data bytes below 0x80, so none looks like a status byte. The pattern
            // repeats only after 128 bytes and shifts by one per message (byte 1 is 7 in message
            // 0, 8 in message 1), so lost, moved or mixed-up pieces show.
            message[k] = static_cast<uint8_t>((k * 7 + static_cast<size_t>(m)) & 0x7F);
        }
        message.back() = 0xF7;
        rig.bench.SendMidi(*rig.module, L"MIDI In", message, 3 + 64 * m);
        sent.push_back(message);
    }
    rig.bench.Run(64 * 12);
    ProbeReport* report = OpenProbeReport();
    ASSERT_EQ(report->eventCount, 12);
    for (int m = 0; m < 12; ++m)
    {
        const ProbeReport::Event& event = report->events[m];
        ASSERT_EQ(event.type, kVstSysExType);
        // Length and content are checked separately because the probe notes an event's length even
        // when its bytes no longer fit the report. Stopping here on a wrong length also keeps the
        // 700-byte copy below to a message of that size.
        ASSERT_EQ(event.length, 700) << m;
        const std::vector<uint8_t> got(report->sysex + event.sysexOffset,
                                       report->sysex + event.sysexOffset + 700);
        EXPECT_EQ(got, sent[static_cast<size_t>(m)]) << "message " << m;
    }
}

TEST(VstPluginModule, AssignedControllersMoveTheirParameterAndAreNotForwarded)
{
    struct Case
    {
        const char* what;
        bool automation;
        std::vector<std::vector<uint8_t>> messages;
        float parameter0; // assigned to CC 7
        float parameter1; // assigned to RPN 5
        int forwarded;
    };
    const float none = 0.0f;
    // Values are 14-bit: the coarse controller gives the upper seven bits and the one 32 higher
    // the lower seven. CC 7 at 64 is 64 * 128 = 8192 of 16383; 127 with CC 39 at 127 is 16256 +
    // 127 = 16383, or 1.0. Controllers 101 and 100 select an RPN, 99 and 98 an NRPN, and 6 is data
    // entry. In the last case the data entry moves nothing and is still not forwarded.
    const Case cases[] = {
        {"CC 7 value 64", true, {{0xB0, 7, 64}}, 8192.0f / 16383.0f, none, 0},
        {"CC 7 and CC 39 at full scale give 1.0", true, {{0xB0, 7, 127}, {0xB0, 39, 127}}, 1.0f, none, 0},
        {"an unassigned controller is forwarded", true, {{0xB0, 8, 64}}, none, none, 1},
        {"without MIDI Automation it is forwarded", false, {{0xB0, 7, 64}}, none, none, 1},
        {"RPN 5 data entry moves only its parameter",
         true,
         {{0xB0, 101, 0}, {0xB0, 100, 5}, {0xB0, 6, 127}},
         none,
         16256.0f / 16383.0f,
         0},
        {"an NRPN select clears the RPN select",
         true,
         {{0xB0, 101, 0}, {0xB0, 100, 5}, {0xB0, 99, 0}, {0xB0, 98, 5}, {0xB0, 6, 127}},
         none,
         none,
         0},
    };
    for (const Case& c : cases)
    {
        PluginRig rig(kProbePath);
        ASSERT_TRUE(rig.loaded);
        auto params = rig.parameters->Parameters();
        params[0]->SetAutomationId(MakeAutomationId(AT_CC, 7));
        params[1]->SetAutomationId(MakeAutomationId(AT_RPN, 5));
        // Both parameters start at 0 so that `none` in the table means "did not move".
        rig.loader.SetParameter(0, 0.0f);
        rig.loader.SetParameter(1, 0.0f);
        rig.bench.SetInput(*rig.module, L"MIDI Automation", c.automation ? 1.0f : 0.0f, 0);
        int64_t t = 4;
        for (const auto& message : c.messages)
        {
            // Messages go out one sample apart, in table order, because a data entry only has
            // meaning after the select before it.
            rig.bench.SendMidi(*rig.module, L"MIDI In", message, t++);
        }
        rig.bench.Run(64);
        ProbeReport* report = OpenProbeReport();
        EXPECT_FLOAT_EQ(rig.loader.GetParameter(0), c.parameter0) << c.what;
        EXPECT_FLOAT_EQ(rig.loader.GetParameter(1), c.parameter1) << c.what;
        EXPECT_EQ(report->eventCount, c.forwarded) << c.what;
        // A moved parameter is marked for the panel's next refresh, once.
        if (c.parameter0 != none)
        {
            EXPECT_TRUE(params[0]->TakeChanged()) << c.what;
            EXPECT_FALSE(params[0]->TakeChanged()) << c.what;
        }
    }
}

TEST(VstPluginModule, ProcessingRoutesFollowTheFixOptions)
{
    struct Case
    {
        const char* what;
        bool replacingFix;
        bool alignmentFix;
        int32_t hostBlock;
        int32_t latency;
        bool replacing;
    };
    // With the alignment fix, host blocks of 10 must be gathered into a full chunk of 32 before
    // the guest can run, hence the latency of 32 samples.
    const Case cases[] = {
        {"direct replacing", false, false, 64, 0, true},
        {"replacing fix accumulates into zeroed outputs", true, false, 64, 0, false},
        {"alignment fix runs chunks of 32 behind the input", false, true, 10, 32, true},
        {"both fixes", true, true, 10, 32, false},
    };
    for (const Case& c : cases)
    {
        // The ramp is never zero and repeats only every 97 samples, longer than a chunk or a host
        // block, so a dropped, repeated or shifted chunk changes the output.
        PluginRig rig(
            kProbePath, [](int64_t t) { return 0.001f * static_cast<float>(t % 97 + 1); }, c.hostBlock);
        ASSERT_TRUE(rig.loaded);
        rig.bench.SetInput(*rig.module, L"ProcessReplacing Fix", c.replacingFix ? 1.0f : 0.0f, 0);
        rig.bench.SetInput(*rig.module, L"Data Alignment Fix", c.alignmentFix ? 1.0f : 0.0f, 0);
        rig.bench.Run(200, c.hostBlock);
        ProbeReport* report = OpenProbeReport();
        ASSERT_GT(report->callCount, 0) << c.what;
        EXPECT_EQ(report->replacingCalls > 0, c.replacing) << c.what;
        EXPECT_EQ(report->accumulatingCalls > 0, !c.replacing) << c.what;
        if (c.alignmentFix)
        {
            for (int i = 0; i < std::min(report->callCount, ProbeReport::kMaxCalls); ++i)
            {
                EXPECT_EQ(report->callSizes[i], 32) << c.what;
            }
        }
        const std::vector<float>& out = rig.taps[0]->samples;
        ASSERT_GE(out.size(), 200u);
        for (int64_t t = 0; t < 200; ++t)
        {
            // The probe doubles its input: at latency 32, sample 31 is still 0 and sample 32 is 2
            // * 0.001. The accumulating route adds to what the output buffer holds, so the same
            // values are right only if it was zeroed before each call.
            const float expected =
                t < c.latency ? 0.0f : 2.0f * (0.001f * static_cast<float>((t - c.latency) % 97 + 1));
            ASSERT_FLOAT_EQ(out[static_cast<size_t>(t)], expected) << c.what << " at " << t;
        }
    }
}

TEST(VstPluginModule, DebianReverbTurnsAnImpulseIntoADecayingTail)
{
    PluginRig rig(
        kReverbPath, [](int64_t t) { return t == 0 ? 1.0f : 0.0f; }, 256);
    ASSERT_TRUE(rig.loaded);
    ASSERT_GE(rig.taps.size(), 1u);
    rig.bench.Run(8192);
    const std::vector<float>& left = rig.taps[0]->samples;
    const float early = Energy(left, 0, 4096);
    const float late = Energy(left, 4096, 8192);
    EXPECT_GT(early, 0.0f);
    EXPECT_GT(late, 0.0f) << "the tail lasts past the impulse";
    EXPECT_LT(late, early) << "and decays";
    bool tailAfter1000 = false;
    // Starting at 1000 leaves out the impulse and the first reflections, so a plain pass-through
    // of the input would not count as a tail.
    for (size_t k = 1000; k < left.size(); ++k)
    {
        tailAfter1000 = tailAfter1000 || std::fabs(left[k]) > 1e-6f;
    }
    EXPECT_TRUE(tailAfter1000);
}

TEST(VstPluginModule, DebianSynthPlaysNotesAndIsSilentWithout)
{
    for (bool note : {false, true})
    {
        PluginRig rig(kSynthPath);
        ASSERT_TRUE(rig.loaded);
        ASSERT_GE(rig.taps.size(), 1u);
        if (note)
        {
            rig.bench.SendMidi(*rig.module, L"MIDI In", {0x90, 57, 110}, 32);
        }
        rig.bench.Run(4096);
        const float energy = Energy(rig.taps[0]->samples, 0, 4096);
        if (note)
        {
            EXPECT_GT(energy, 1e-3f);
            EXPECT_EQ(Energy(rig.taps[0]->samples, 0, 32), 0.0f) << "nothing before the note";
        }
        else
        {
            EXPECT_EQ(energy, 0.0f);
        }
    }
}

TEST(VstPluginModule, WithoutAPluginTheOutputsAreSilent)
{
    PluginRig rig(L"/nonexistent/plugin.so");
    // Cleared after the load attempt, so that a message it may have raised does not stay behind
    // for a later test.
    MessageBoxSink::Clear();
    EXPECT_FALSE(rig.loaded);
    // Taps the module's own output pin directly, not through the rig, whose taps depend on the
    // output count of a loaded plug-in.
    UPlug* out = rig.module->pins[ug_vst_plugin::kSignalOut];
    auto& tap = rig.bench.Add<SignalTap>();
    rig.bench.Connect(out, tap.pins[0]);
    rig.bench.SendMidi(*rig.module, L"MIDI In", {0x90, 60, 100}, 1);
    rig.bench.Run(64);
    EXPECT_EQ(Energy(tap.samples, 0, 64), 0.0f);
}

TEST(VstPluginThreads, StateChangesNeverOverlapProcessing)
{
    PluginRig rig(
        kProbePath, [](int64_t t) { return static_cast<float>(t % 7) * 0.01f; }, 64);
    ASSERT_TRUE(rig.loaded);
    rig.bench.Run(64);
    std::atomic<bool> stop{false};
    std::thread gui(
        [&]
        {
            // What the panel and the program list do while the audio runs.
            while (!stop.load())
            {
                // These loader calls correspond to dispatcher opcodes during which the probe holds
                // its busy mark, as it does while processing. The mark is held for a while on
                // purpose; finding it already taken counts as an overlap.
                rig.loader.SetBlockSize(64);
                rig.loader.SetProgram(0);
                void* chunk = nullptr;
                rig.loader.GetChunk(&chunk, false);
            }
        });
    // No fatal assertion may stand between starting the thread and joining it: returning early
    // would destroy a joinable std::thread, which ends the process. The thread also uses `rig` and
    // `stop` by reference, so both must outlive it.
    for (int k = 0; k < 300; ++k)
    {
        rig.bench.Run(64);
    }
    stop.store(true);
    gui.join();
    ProbeReport* report = OpenProbeReport();
    EXPECT_EQ(__atomic_load_n(&report->overlaps, __ATOMIC_ACQUIRE), 0);
    EXPECT_GT(report->callCount, 0);
}
