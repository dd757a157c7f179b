#include "shell/vst_parameter.h"

#include "shell/PluginTestSupport.h"

#include "catalogue/ParameterDescription.h"
#include "document/CContainer.h"
#include "document/CUG.h"
#include "engine/queues/QueueMessageHeader.h"
#include "presets/CPatchManager.h"
#include "presets/PatchParameter_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace plugin_test;

namespace
{
// Stands for the queue to the audio side: silent unless told that an engine runs, then it keeps the
// ids of the messages queued.
class QuietSink : public IPatchMessageSink
{
public:
    bool IsDspRunning() const override { return running; }
    void WriteMessage(int32_t, int32_t messageId, const std::vector<uint8_t>&) override
    {
        queued.push_back(messageId);
    }
    bool running = false;
    std::vector<int32_t> queued;
};

// Hands the preset manager's reports to the adapter, as the plug-in object does.
class Forwarder : public IPatchManagerPlugin
{
public:
    void OnGuiParameterChange(int32_t /*index*/, float value, bool fromDsp) override
    {
        if (adapter)
        {
            adapter->ReportToHost(value, fromDsp);
        }
    }
    void SetPluginProgram(int32_t) override {}
    void UpdateHostDisplay() override {}
    int32_t ProgramCount() override { return 1; }
    vst_parameter* adapter = nullptr;
};

// Counts the values the audio side applies.
class CountingAdapter : public param_info_new
{
public:
    using param_info_new::param_info_new;
    void ApplyOnDsp(KvAudioMaster& engine) override
    {
        applied.push_back(PostedValue());
        param_info_new::ApplyOnDsp(engine);
    }
    std::vector<float> applied;
};

// One float parameter in a preset manager, its adapter attached to a plug-in object at host index 0.
struct Fixture
{
    explicit Fixture(int32_t flags = ParameterDescription::kPersistent) : file(ToneProject()), plugin(file)
    {
        container.SetDocument(&document);
        module.SetParent(&container);
        manager.SetOwnerContainer(&container);
        manager.SetMessageSink(&sink);
        manager.SetPlugin(&forwarder);
        ParameterDescription d;
        d.id = 1;
        d.datatype = DT_FLOAT;
        d.flags = flags;
        d.defaultText = L"0";
        d.metadata = L"0,10,10,0";
        d.name = L"Cutoff";
        parameter = manager.FindOrCreateParameter(&module, d);
        adapter = std::make_unique<CountingAdapter>(parameter);
        adapter->Attach(plugin.Get(), 0);
        forwarder.adapter = adapter.get();
    }
    ~Fixture()
    {
        forwarder.adapter = nullptr;
        module.SetParent(nullptr);
    }

    BoundFile file;
    PluginUnderTest plugin;
    CKorvaneDocBase document;
    CContainer container;
    CUG module;
    CPatchManager manager;
    QuietSink sink;
    Forwarder forwarder;
    PatchParameter_base* parameter = nullptr;
    std::unique_ptr<CountingAdapter> adapter;
};
} // namespace

TEST(HostParameter, AnswersTheHostFromThePatchParameter)
{
    Fixture f;
    ASSERT_NE(f.parameter, nullptr);
    EXPECT_EQ(f.adapter->GetName(), L"Cutoff");
    EXPECT_EQ(f.adapter->GetLabel(), L"");
    EXPECT_TRUE(f.adapter->IsAutomatable());
    EXPECT_FALSE(f.adapter->IsHidden());
    EXPECT_TRUE(f.adapter->IsPersistent());
    EXPECT_EQ(f.parameter->vstIndex, 0);
}

TEST(HostParameter, HostSetOnTheMainThreadChangesTheParameterWithoutAnAutomateCall)
{
    Fixture f;
    f.adapter->SetValueFromHost(0.75f);
    EXPECT_FLOAT_EQ(f.parameter->GetNormalized(-1, 0), 0.75f);
    EXPECT_EQ(f.adapter->GetValue(), 0.75f);
    EXPECT_TRUE(f.plugin.host.automations.empty());
}

TEST(HostParameter, PanelChangeReportsOnceAndPrivateParametersNever)
{
    {
        Fixture f;
        f.parameter->SetNormalized(0.25f);
        ASSERT_EQ(f.plugin.host.automations.size(), 1u);
        EXPECT_EQ(f.plugin.host.automations[0].first, 0);
        EXPECT_FLOAT_EQ(f.plugin.host.automations[0].second, 0.25f);
        f.parameter->SetNormalized(0.25f); // unchanged: nothing more
        EXPECT_EQ(f.plugin.host.automations.size(), 1u);
        f.adapter->ReportToHost(0.5f, true); // from the audio side: stored, not reported
        EXPECT_EQ(f.plugin.host.automations.size(), 1u);
        EXPECT_EQ(f.adapter->GetValue(), 0.5f);
    }
    {
        Fixture f(ParameterDescription::kPersistent | 0x20000);
        f.parameter->SetNormalized(0.25f);
        EXPECT_TRUE(f.plugin.host.automations.empty());
    }
}

TEST(HostParameterThreads, TenChangesBetweenBlocksTakeOneRingSlotAndTheLastValueWins)
{
    Fixture f;
    KvAudioMaster engine(44100.0f, nullptr);
    std::thread automation(
        [&]
        {
            for (int i = 1; i <= 10; ++i)
            {
                f.adapter->PostValueToEngine(static_cast<float>(i) / 10.0f, engine);
            }
        });
    automation.join();
    EXPECT_TRUE(f.adapter->IsPosted());
    engine.DrainParameterRing();
    ASSERT_EQ(f.adapter->applied.size(), 1u);
    EXPECT_FLOAT_EQ(f.adapter->applied[0], 1.0f);
    EXPECT_FALSE(f.adapter->IsPosted());

    // Posting again after the drain takes a new slot.
    std::thread([&] { f.adapter->PostValueToEngine(0.5f, engine); }).join();
    engine.DrainParameterRing();
    ASSERT_EQ(f.adapter->applied.size(), 2u);
    EXPECT_FLOAT_EQ(f.adapter->applied[1], 0.5f);
}

TEST(HostParameterThreads, ProgramChangeFromTheAudioThreadReachesTheAudioSideAtTheNextDrain)
{
    BoundFile file(ToneProject());
    PluginUnderTest plugin(file);
    ASSERT_NE(plugin.Get(), nullptr);
    KvAudioMaster engine(44100.0f, nullptr);
    param_info_patch carrier(plugin.Get());
    std::thread(
        [&]
        {
            carrier.PostValueToEngine(3.0f, engine);
            carrier.PostValueToEngine(5.0f, engine);
        })
        .join();
    EXPECT_TRUE(carrier.IsPosted());
    EXPECT_EQ(carrier.Program(), 5);
    engine.DrainParameterRing();
    EXPECT_FALSE(carrier.IsPosted());
    EXPECT_EQ(carrier.GetName(), L"Program");
    EXPECT_FALSE(carrier.IsAutomatable());
}

// A host that sets values on the thread that made the plug-in, as offline renderers do, gets them into a
// running engine at the start of the next block, as from any other thread: the queue to the audio side
// is read at the automator's pump times, which the host's blocks do not fix. Without an engine the
// document alone takes the value.
TEST(HostParameterThreads, MainThreadHostSetReachesARunningEngineThroughTheRing)
{
    Fixture f;
    f.sink.running = true;
    f.plugin->setSampleRate(44100.0f);
    f.plugin->setBlockSize(512);
    f.plugin->resume();
    KvAudioMaster* engine = f.plugin->App().Engine();
    ASSERT_NE(engine, nullptr);

    f.adapter->SetValueFromHost(0.75f);
    EXPECT_FLOAT_EQ(f.parameter->GetNormalized(-1, 0), 0.75f);
    EXPECT_TRUE(f.adapter->IsPosted());
    EXPECT_EQ(std::count(f.sink.queued.begin(), f.sink.queued.end(), QueueMessageId::ppc), 0)
        << "the value also went to the audio side's queue";
    f.adapter->SetValueFromHost(0.5f); // rides on the slot already taken
    engine->DrainParameterRing();
    EXPECT_EQ(f.adapter->applied, std::vector<float>{0.5f});
    EXPECT_TRUE(f.plugin.host.automations.empty());

    f.plugin->suspend();
    f.plugin->App().StopDspClosing();
    ASSERT_EQ(f.plugin->App().Engine(), nullptr);
    f.sink.queued.clear();
    f.adapter->SetValueFromHost(0.25f);
    EXPECT_FLOAT_EQ(f.parameter->GetNormalized(-1, 0), 0.25f);
    EXPECT_FALSE(f.adapter->IsPosted());
    EXPECT_EQ(std::count(f.sink.queued.begin(), f.sink.queued.end(), QueueMessageId::ppc), 1);
}

// The audio side tells the document of the values it applied. An echo of an older value arriving while
// a newer host value waits in the ring updates what the host reads, never the value the ring applies.
TEST(HostParameterThreads, AnEchoFromTheAudioSideLeavesTheValueWaitingInTheRing)
{
    Fixture f;
    KvAudioMaster engine(44100.0f, nullptr);
    std::thread([&] { f.adapter->PostValueToEngine(0.8f, engine); }).join();
    f.adapter->ReportToHost(0.3f, true);
    engine.DrainParameterRing();
    EXPECT_EQ(f.adapter->applied, std::vector<float>{0.8f});
    EXPECT_TRUE(f.plugin.host.automations.empty());
}
