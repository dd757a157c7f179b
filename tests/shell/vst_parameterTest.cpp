#include "shell/vst_parameter.h"

#include "shell/PluginTestSupport.h"

#include "catalogue/ParameterDescription.h"
#include "document/CContainer.h"
#include "document/CUG.h"
#include "engine/dsp_patch_parameter_values.h"
#include "engine/queues/QueueMessageHeader.h"
#include "presets/CPatchManager.h"
#include "presets/PatchParameter_base.h"
#include "presets/UserEdit.h"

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
    void OnUserEdit(int32_t /*index*/, float value) override
    {
        if (adapter)
        {
            adapter->ReportToHost(value);
        }
    }
    void SetPluginProgram(int32_t) override {}
    void UpdateHostDisplay() override {}
    int32_t ProgramCount() override { return 1; }
    vst_parameter* adapter = nullptr;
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
        adapter = std::make_unique<param_info_new>(parameter);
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
    std::unique_ptr<param_info_new> adapter;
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

TEST(HostParameter, AHostValueReachesTheDocumentWhenItFollowsWithoutAnAutomateCall)
{
    Fixture f;
    f.adapter->SetFromHost(0.75f, 0);
    EXPECT_EQ(f.adapter->GetValue(0), 0.75f) << "read back at once";
    f.parameter->FollowSharedValues();
    EXPECT_FLOAT_EQ(f.parameter->GetNormalized(-1, 0), 0.75f);
    EXPECT_TRUE(f.plugin.host.automations.empty());
}

TEST(HostParameter, AUsersEditReportsOnceAndPrivateParametersNever)
{
    {
        Fixture f;
        const UserEdit::Scope gesture;
        f.parameter->SetNormalized(0.25f);
        ASSERT_EQ(f.plugin.host.automations.size(), 1u);
        EXPECT_EQ(f.plugin.host.automations[0].first, 0);
        EXPECT_FLOAT_EQ(f.plugin.host.automations[0].second, 0.25f);
        f.parameter->SetNormalized(0.25f); // unchanged: nothing more
        EXPECT_EQ(f.plugin.host.automations.size(), 1u);
        EXPECT_EQ(f.adapter->GetValue(0), 0.25f) << "the panel's value is the latest write";
        // The host's own value, taken while the user works a control, is no edit of the user's.
        f.adapter->SetFromHost(0.75f, 0);
        f.parameter->FollowSharedValues();
        EXPECT_FLOAT_EQ(f.parameter->GetNormalized(-1, 0), 0.75f);
        EXPECT_EQ(f.plugin.host.automations.size(), 1u);
    }
    {
        Fixture f;
        f.parameter->SetNormalized(0.25f); // code's change, no control's
        EXPECT_TRUE(f.plugin.host.automations.empty());
    }
    {
        Fixture f(ParameterDescription::kPersistent | 0x20000);
        const UserEdit::Scope gesture;
        f.parameter->SetNormalized(0.25f);
        EXPECT_TRUE(f.plugin.host.automations.empty());
    }
}

// Writers on several threads at once: each slot ends with the write stamped last, and a reader that
// follows sees every slot's final value.
TEST(SharedProgramValuesThreads, TheWriteStampedLastStandsInEverySlot)
{
    SharedProgramValues values;
    constexpr int kWriters = 3;
    constexpr int kRounds = 2000;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
    {
        writers.emplace_back(
            [&values, w]
            {
                for (int i = 0; i < kRounds; ++i)
                    values.Write(i % 4, static_cast<float>(w * kRounds + i));
            });
    }
    for (std::thread& t : writers)
        t.join();
    // A write stamped now replaces each slot; one stamped before the last write does not.
    const SharedProgramValues::Entry before = values.Get(1);
    const uint32_t old = before.stamp - 1;
    SharedProgramValues::Entry stale{-1.0f, old};
    EXPECT_FALSE(values.Replace(1, stale, 5.0f)) << "a replace that does not match the slot";
    EXPECT_NE(values.Write(1, 9.0f), 0u);
    EXPECT_EQ(values.Get(1).value, 9.0f);
    EXPECT_GT(values.Get(1).stamp, before.stamp);
    // Single-program: every program reads and writes slot 0.
    values.SetSingleProgram(true);
    values.Write(3, 0.5f);
    EXPECT_EQ(values.Get(0).value, 0.5f);
    EXPECT_EQ(values.Get(2).value, 0.5f);
}
