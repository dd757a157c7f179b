/*
 * Checks what a document module tells the outside world: status text and title changes to its
 * watchers, and messages to the engine through the document's host. Small recording classes stand
 * in for the watcher, the DSP object and the host, so each test acts on a module and then reads
 * what was recorded.
 */
#include "document/DocumentTestSupport.h"

#include "core/StringHelpers.h"
#include "engine/ug_base.h"

#include <gtest/gtest.h>

using namespace doctest_types;

namespace
{
class TextLog : public Notifiable
{
public:
    // The argument is a pointer to a string only under the text code, so the code is tested before
    // the cast. The text is copied into the log, and each notification still goes on to the base
    // class.
    void OnNotify(Notifier* source, int32_t code, intptr_t arg) override
    {
        if (code == kNotifyText)
        {
            texts.push_back(*reinterpret_cast<const std::wstring*>(arg));
        }
        Notifiable::OnNotify(source, code, arg);
    }
    std::vector<std::wstring> texts;
};

// A module whose DSP object the test supplies.
class ModuleWithDsp : public CUG
{
public:
    using CUG::CUG;
    void Attach(ug_base* dsp) { m_dspObject = dsp; }
};

class StatusDsp : public ug_base
{
public:
    ug_base* CreateInstance() override { return new StatusDsp; }
};

class EngineHost : public IDocumentHost
{
public:
    bool IsDspRunning() const override { return running; }
    void SendToDsp(int32_t handle, int32_t messageId, const std::vector<uint8_t>& payload) override
    {
        sent.push_back({handle, messageId, payload});
    }
    struct Message
    {
        int32_t handle;
        int32_t id;
        std::vector<uint8_t> payload;
    };
    bool running = false;
    std::vector<Message> sent;
};
} // namespace

// The rows pin down the format. A sort order of -1 shows as "?", and a negative voice leaves out
// the "v" part, while voice 0 is shown. A polyphonic module gets "+", which the asterisk flag
// turns into "*"; the asterisk flag without the polyphonic one adds no mark.
TEST(DocumentModule, StatusTextShowsPolyphonySortOrderVoiceAndTitle)
{
    EnsureTypes();
    const struct
    {
        uint32_t flags;
        int32_t sortOrder;
        int32_t voiceId;
        const wchar_t* expected;
    } cases[] = {
        {0, 12, -1, L"12Osc"},
        {ug_base::kFlagPolyphonic, 3, 2, L"+3v2 Osc"},
        {ug_base::kFlagPolyphonic | ug_base::kFlagAsterisk, -1, -1, L"*?Osc"},
        {ug_base::kFlagAsterisk, 0, 0, L"0v0 Osc"},
    };
    for (const auto& c : cases)
    {
        ModuleWithDsp module(ModuleRegistry::Instance().Find(L"KvTest Osc"));
        module.SetTitle(L"Osc");
        TextLog log;
        module.AddWatcher(&log);
        module.UpdateDspStatusText();
        EXPECT_TRUE(log.texts.empty()); // no DSP object: nothing
        StatusDsp dsp;
        dsp.flags = c.flags;
        dsp.sortOrder = c.sortOrder;
        dsp.voiceId = c.voiceId;
        module.Attach(&dsp);
        module.UpdateDspStatusText();
        ASSERT_EQ(log.texts.size(), 1u);
        EXPECT_EQ(log.texts[0], c.expected);
        // The DSP object and the log are locals that are destroyed before the module, so both are
        // detached while they still exist.
        module.Attach(nullptr);
        module.RemoveWatcher(&log);
    }
}

TEST(DocumentModule, NotificationsReachTheDspSideOnlyWhileTheEngineRuns)
{
    EnsureTypes();
    EngineHost host;
    CKorvaneDocBase document;
    document.SetHost(&host);
    document.OnNewDocument();
    CUG* module = ModuleRegistry::Instance().CreateDocumentObject(L"KvTest Osc");
    document.GetRoot()->AddChild(module);
    module->Initialise(false);

    module->SendNotify(1, 2);
    EXPECT_TRUE(host.sent.empty());
    // Starting the engine does not deliver the earlier notification late: the count below is 1,
    // not 2.
    host.running = true;
    module->SendNotify(1, -2);
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.sent[0].handle, module->Handle());
    EXPECT_EQ(host.sent[0].id, MakeFourCC('n', 'o', 't', 'i'));
    // The payload is two 32-bit integers, low byte first: 1 gives 1, 0, 0, 0 and -2 gives FE, FF,
    // FF, FF. SendIntToDsp below carries one integer, so its payload is four bytes.
    EXPECT_EQ(host.sent[0].payload, (std::vector<uint8_t>{1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}));
    document.GetRoot()->SendIntToDsp(MakeFourCC('s', 'e', 't', 'p'), 5);
    ASSERT_EQ(host.sent.size(), 2u);
    EXPECT_EQ(host.sent[1].payload, (std::vector<uint8_t>{5, 0, 0, 0}));
}

TEST(DocumentModule, TitleChangesFromAControlReachTheWatchersAndMarkTheDocument)
{
    EnsureTypes();
    CKorvaneDocBase document;
    document.OnNewDocument();
    CUG* module = ModuleRegistry::Instance().CreateDocumentObject(L"KvTest Osc");
    document.GetRoot()->AddChild(module);
    TextLog log;
    module->AddWatcher(&log);
    FeatureInfo info;
    ASSERT_TRUE(module->FindFeatureByName(L"Short Name", info));
    EXPECT_EQ(info.flags, 256);
    // The cast succeeds only for this exact combination of value type and metadata type, so it
    // also checks how the title feature is declared.
    auto* title = dynamic_cast<variable_base<std::wstring, MetaData_filename>*>(info.feature);
    ASSERT_NE(title, nullptr);
    title->SetFromControl(L"Lead", nullptr);
    EXPECT_EQ(module->GetTitle(), L"Lead");
    EXPECT_EQ(log.texts, std::vector<std::wstring>{L"Lead"});
    EXPECT_TRUE(document.IsModified());
    // The module's own SetTitle tells the controls, not the watchers.
    module->SetTitle(L"Bass");
    // The count is still 1 from the control's change, although the pin already holds the new text.
    EXPECT_EQ(log.texts.size(), 1u);
    EXPECT_EQ(module->GetTitlePin().GetValue(), L"Bass");
    module->RemoveWatcher(&log);
}
