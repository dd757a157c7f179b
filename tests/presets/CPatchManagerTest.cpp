#include "presets/CPatchManager.h"

#include "PresetsTestSupport.h"
#include "catalogue/LoadTimeRegistrations.h"
#include "catalogue/ParameterDescription.h"
#include "core/HostControls.h"
#include "document/CContainer.h"
#include "document/CUG.h"
#include "engine/QueueMessageHeader.h"
#include "presets/PatchParameter.h"
#include "presets/PatchParameter_host.h"
#include "presets/PatchStorageBase.h"
#include "shell/CKorvaneDocBase.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
struct SentMessage
{
    int32_t handle;
    int32_t id;
    std::vector<uint8_t> payload;
};

class CapturingSink : public IPatchMessageSink
{
public:
    bool IsDspRunning() const override { return running; }
    void WriteMessage(int32_t handle, int32_t id, const std::vector<uint8_t>& payload) override
    {
        messages.push_back({handle, id, payload});
    }
    bool running = true;
    std::vector<SentMessage> messages;
};

class PluginDouble : public IPatchManagerPlugin
{
public:
    void OnGuiParameterChange(int32_t index, float normalized, bool fromDsp) override
    {
        changes.push_back({index, normalized, fromDsp});
    }
    void SetPluginProgram(int32_t program) override { programs.push_back(program); }
    void UpdateHostDisplay() override { ++displayUpdates; }
    int32_t ProgramCount() override { return programCount; }

    struct Change
    {
        int32_t index;
        float normalized;
        bool fromDsp;
    };
    std::vector<Change> changes;
    std::vector<int32_t> programs;
    int displayUpdates = 0;
    int32_t programCount = 128;
};

class CountingClient : public IGuiHostClient
{
public:
    void OnParameterChanged(int32_t handle, int32_t field, int32_t, const void*, int32_t) override
    {
        seen.push_back({handle, field});
    }
    std::vector<std::pair<int32_t, int32_t>> seen;
};

std::vector<uint8_t> Le(std::initializer_list<int32_t> words)
{
    std::vector<uint8_t> bytes;
    for (int32_t w : words)
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(w) >> (8 * i)));
    return bytes;
}

struct Fixture
{
    Fixture()
    {
        RunLoadTimeRegistrations();
        container.SetDocument(&document);
        module.SetParent(&container);
        manager.SetOwnerContainer(&container);
        manager.SetMessageSink(&sink);
        manager.SetPlugin(&plugin);
        manager.AddClient(&client);
    }
    ~Fixture() { module.SetParent(nullptr); }

    PatchParameter_base* Add(int32_t id, int32_t datatype, int32_t flags, const std::wstring& defaultText,
                             const std::wstring& metadata = L"", int32_t automationId = -1)
    {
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

    CKorvaneDocBase document;
    CContainer container;
    CUG module;
    CPatchManager manager;
    CapturingSink sink;
    PluginDouble plugin;
    CountingClient client;
};

constexpr int32_t kPersistent = 0x1000000;
} // namespace

TEST(CPatchManager, DefaultProgramNamesAreRightAligned)
{
    Fixture f;
    EXPECT_EQ(f.manager.GetProgramName(0), L"Patch   1");
    EXPECT_EQ(f.manager.GetProgramName(9), L"Patch  10");
    EXPECT_EQ(f.manager.GetProgramName(99), L"Patch 100");
    EXPECT_EQ(f.manager.GetProgramName(127), L"Patch 128");
}

TEST(CPatchManager, ProgramNamesLoseEqualsAndCommasAndRepeatsChangeNothing)
{
    Fixture f;
    f.manager.SetProgramName(L"A=B,C", -1);
    EXPECT_EQ(f.manager.GetProgramName(-1), L"ABC");
    EXPECT_EQ(f.plugin.displayUpdates, 1);
    f.manager.SetProgramName(L"ABC", 0);
    EXPECT_EQ(f.plugin.displayUpdates, 1);
    // Another program's name does not touch the display; programs outside the bank are refused.
    f.manager.SetProgramName(L"X", 5);
    f.manager.SetProgramName(L"Y", 128);
    EXPECT_EQ(f.plugin.displayUpdates, 1);
    EXPECT_EQ(f.manager.ProgramNames().count(128), 0u);
}

TEST(CPatchManager, SetProgramResendsEvenWhenEqualAndUpdatesTheHost)
{
    Fixture f;
    f.Add(1, DT_FLOAT, kPersistent, L"0.5");
    f.sink.messages.clear();
    f.client.seen.clear();
    f.manager.SetProgram(0);
    ASSERT_EQ(f.sink.messages.size(), 1u);
    EXPECT_EQ(f.sink.messages[0].id, QueueMessageId::setp);
    EXPECT_EQ(f.sink.messages[0].payload, Le({0}));
    EXPECT_EQ(f.plugin.programs, std::vector<int32_t>{0});
    EXPECT_EQ(f.plugin.displayUpdates, 1);
    EXPECT_FALSE(f.client.seen.empty()); // the parameter re-announced its value

    // Outside the count the plug-in reported: ignored.
    f.plugin.programCount = 16;
    f.manager.SetProgram(16);
    f.manager.SetProgram(-3);
    EXPECT_EQ(f.manager.GetCurrentProgram(), 0);
    EXPECT_EQ(f.sink.messages.size(), 1u);
}

TEST(CPatchManager, ProgramHostControlFromNormalisedValues)
{
    Fixture f;
    PatchParameter_base* program = f.manager.FindOrCreateHostControlParameter(HC_PROGRAM, true, nullptr);
    ASSERT_NE(program, nullptr);
    struct Case
    {
        float n;
        int32_t expected;
    } cases[] = {{1.0f, 127}, {0.999f, 126}, {-0.5f, 0}, {0.5f, 63}};
    for (const Case& c : cases)
    {
        program->SetNormalized(c.n);
        EXPECT_EQ(f.manager.GetCurrentProgram(), c.expected) << c.n;
    }
    EXPECT_TRUE(program->GetField(FT_ENUM_LIST, 0, -1).empty());
    EXPECT_TRUE(program->GetField(FT_FILE_EXTENSION, 0, -1).empty());
    EXPECT_EQ(program->GetField(FT_FIELD_16, 0, -1), std::vector<uint8_t>{1});
}

TEST(CPatchManager, ProgramNamesListAndPatchCommands)
{
    Fixture f;
    f.plugin.programCount = 3;
    f.manager.SetProgramName(L"A", 0);
    f.manager.SetProgramName(L"B", 1);
    f.manager.SetProgramName(L"C", 2);
    PatchParameter_base* list = f.manager.FindOrCreateHostControlParameter(HC_PROGRAM_NAMES_LIST, true, nullptr);
    EXPECT_EQ(list->GetFieldAsWideText(FT_VALUE, 0, -1), L"1:A,2:B,3:C,");

    PatchParameter_base* commands = f.manager.FindOrCreateHostControlParameter(HC_PATCH_COMMANDS, true, nullptr);
    const int32_t loadBank = 4;
    commands->SetField(FT_VALUE, &loadBank, 4, 0, -1);
    EXPECT_EQ(f.manager.LastPatchCommand(), 4);
    EXPECT_EQ(commands->GetValueAsInt(FT_VALUE, 0, -1), 0);
}

TEST(CPatchManager, MidiChannelHostControlSendsSetc)
{
    Fixture f;
    PatchParameter_base* channel = f.manager.FindOrCreateHostControlParameter(HC_MIDI_CHANNEL_IN, true, nullptr);
    const int32_t all = -1;
    channel->SetField(FT_VALUE, &all, 4, 0, -1);
    EXPECT_EQ(f.manager.GetMidiChannel(), -1);
    ASSERT_FALSE(f.sink.messages.empty());
    EXPECT_EQ(f.sink.messages.back().id, QueueMessageId::setc);
    EXPECT_EQ(f.sink.messages.back().payload, Le({-1}));
}

TEST(CPatchManager, SetFieldSendsExactMessagesOnlyWhileTheEngineRuns)
{
    Fixture f;
    PatchParameter_base* p = f.Add(1, DT_FLOAT, kPersistent, L"0");
    f.sink.messages.clear();
    const float v = 2.5f;
    p->SetField(FT_VALUE, &v, 4, 0, -1);
    ASSERT_EQ(f.sink.messages.size(), 1u);
    const SentMessage& ppc = f.sink.messages[0];
    EXPECT_EQ(ppc.handle, p->Handle());
    EXPECT_EQ(ppc.id, QueueMessageId::ppc);
    std::vector<uint8_t> expected = {0};
    const std::vector<uint8_t> rest = Le({0, 0x40200000});
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(ppc.payload, expected);

    const int32_t id = 0x02000007;
    p->SetField(FT_AUTOMATION, &id, 4, 0, -1);
    EXPECT_EQ(f.sink.messages.back().id, QueueMessageId::CCID);
    EXPECT_EQ(f.sink.messages.back().payload, Le({id}));

    const RawBytes sysex = WStringRawCopy(L"F0vF7");
    p->SetField(FT_AUTOMATION_SYSEX, sysex.data(), static_cast<int32_t>(sysex.size()), 0, -1);
    std::vector<uint8_t> ccsx = Le({5});
    ccsx.insert(ccsx.end(), sysex.begin(), sysex.end());
    EXPECT_EQ(f.sink.messages.back().id, QueueMessageId::CCSX);
    EXPECT_EQ(f.sink.messages.back().payload, ccsx);

    const float maximum = 4.0f;
    p->SetField(FT_RANGE_HI, &maximum, 4, 0, -1);
    EXPECT_EQ(f.sink.messages.back().id, QueueMessageId::meta);
    EXPECT_EQ(f.sink.messages.back().payload, Le({0, 0x40800000}));

    f.sink.running = false;
    const size_t count = f.sink.messages.size();
    const float w = 3.0f;
    p->SetField(FT_VALUE, &w, 4, 0, -1);
    p->SetField(FT_AUTOMATION, &id, 4, 0, -1);
    EXPECT_EQ(f.sink.messages.size(), count);
}

TEST(CPatchManager, TextAndPolyphonicValuesCarryTheirExtraWords)
{
    Fixture f;
    PatchParameter_base* text = f.Add(1, DT_TEXT, kPersistent, L"");
    PatchParameter_base* poly = f.Add(2, DT_INT, kPersistent | 0x400000, L"0");
    f.sink.messages.clear();
    const RawBytes ab = WStringRawCopy(L"ab");
    text->SetField(FT_VALUE, ab.data(), 4, 0, 7);
    std::vector<uint8_t> expected = {0};
    for (uint8_t b : Le({7, 4}))
        expected.push_back(b);
    expected.insert(expected.end(), ab.begin(), ab.end());
    ASSERT_EQ(f.sink.messages.size(), 1u);
    EXPECT_EQ(f.sink.messages[0].payload, expected);

    const int32_t nine = 9;
    poly->SetField(FT_VALUE, &nine, 4, 60, -1);
    expected = {0};
    for (uint8_t b : Le({0, 60, 9}))
        expected.push_back(b);
    EXPECT_EQ(f.sink.messages.back().payload, expected);
    EXPECT_EQ(poly->StoreCount(), 128);
    EXPECT_EQ(poly->GetStoredProgramCount(), 128);
}

TEST(CPatchManager, SameValueSendsNothingButStillReachesTheHub)
{
    Fixture f;
    PatchParameter_base* p = f.Add(1, DT_INT, kPersistent, L"3");
    f.sink.messages.clear();
    f.client.seen.clear();
    const int32_t three = 3;
    p->SetField(FT_VALUE, &three, 4, 0, -1);
    EXPECT_TRUE(f.sink.messages.empty());
    ASSERT_EQ(f.client.seen.size(), 1u);
    EXPECT_EQ(f.client.seen[0].second, FT_VALUE);

    // Another program: sent, but no client hears it.
    f.client.seen.clear();
    const int32_t four = 4;
    p->SetField(FT_VALUE, &four, 4, 0, 5);
    EXPECT_EQ(f.sink.messages.size(), 1u);
    EXPECT_TRUE(f.client.seen.empty());
}

TEST(CPatchManager, ValueFromTheDspSideIsStoredNotSentBackAndNotAutomated)
{
    Fixture f;
    PatchParameter_base* p = f.Add(1, DT_FLOAT, kPersistent, L"0");
    f.sink.messages.clear();
    f.plugin.changes.clear();
    std::vector<uint8_t> payload = {1};
    for (uint8_t b : Le({0, 0, 0x3F800000, -1}))
        payload.push_back(b);
    BytesInputStream stream(payload);
    p->OnMessage(QueueMessageId::ppc, stream);
    EXPECT_EQ(p->GetValueAsDouble(FT_VALUE, 0, -1), 1.0);
    EXPECT_TRUE(f.sink.messages.empty());
    ASSERT_FALSE(f.plugin.changes.empty());
    EXPECT_TRUE(f.plugin.changes.back().fromDsp);
}

TEST(CPatchManager, LearnRoundTrip)
{
    Fixture f;
    PatchParameter_base* p = f.Add(1, DT_FLOAT, kPersistent, L"0");
    const int32_t learn = PatchParameter_base::kMenuLearn;
    p->SetField(FT_MENU_SELECTION, &learn, 4, 0, -1);
    EXPECT_EQ(p->automationId, -2);
    EXPECT_EQ(f.sink.messages.back().payload, Le({-2}));
    const std::vector<uint8_t> payload = Le({0x02000010});
    BytesInputStream stream(payload);
    f.sink.messages.clear();
    p->OnMessage(QueueMessageId::lern, stream);
    EXPECT_EQ(p->automationId, 0x02000010);
    EXPECT_TRUE(f.sink.messages.empty());
}

TEST(CPatchManager, NormalisedMappings)
{
    Fixture f;
    PatchParameter_base* i = f.Add(1, DT_INT, kPersistent, L"0");
    i->SetNormalized(0.99f);
    EXPECT_EQ(i->GetValueAsInt(FT_VALUE, 0, -1), 9);
    i->SetNormalized(1.0f);
    EXPECT_EQ(i->GetValueAsInt(FT_VALUE, 0, -1), 10);

    PatchParameter_base* empty = f.Add(2, DT_FLOAT, kPersistent, L"3");
    const float three = 3.0f;
    empty->SetField(FT_RANGE_LO, &three, 4, 0, -1);
    empty->SetField(FT_RANGE_HI, &three, 4, 0, -1);
    EXPECT_EQ(empty->GetNormalized(-1, 0), 0.0f);

    PatchParameter_base* e = f.Add(3, DT_ENUM, kPersistent, L"7", L"a=5,b=7,c=9");
    EXPECT_FLOAT_EQ(e->GetNormalized(-1, 0), 0.5f);
    const int32_t missing = 6;
    e->SetField(FT_VALUE, &missing, 4, 0, -1);
    EXPECT_EQ(e->GetNormalized(-1, 0), 0.0f);
    PatchParameter_base* one = f.Add(4, DT_ENUM, kPersistent, L"1", L"only=1");
    EXPECT_EQ(one->GetNormalized(-1, 0), 0.0f);

    EXPECT_EQ(f.Add(5, DT_BOOL, kPersistent, L"true")->GetValueAsInt(FT_VALUE, 0, -1), 0);
    EXPECT_EQ(f.Add(6, DT_BOOL, kPersistent, L"1")->GetValueAsInt(FT_VALUE, 0, -1), 1);

    // Setting the minimum of an int sends no metadata; of a float it does.
    f.sink.messages.clear();
    const int32_t lo = 1;
    i->SetField(FT_RANGE_LO, &lo, 4, 0, -1);
    EXPECT_TRUE(f.sink.messages.empty());
}

TEST(CPatchManager, ValueTexts)
{
    Fixture f;
    PatchParameter_base* text = f.Add(1, DT_TEXT, kPersistent, L"a b");
    PatchParameter_base* blob = f.Add(2, DT_BLOB, kPersistent, L"");
    PatchParameter_base* big = f.Add(3, DT_FLOAT, kPersistent, L"12345678");
    PatchParameter_base* e = f.Add(4, DT_ENUM, kPersistent, L"2", L"x=1,y=2");
    EXPECT_EQ(text->ValueToText(0, -1, -1), "'a b'");
    EXPECT_EQ(blob->ValueToText(0, -1, -1), "<BLOB>");
    EXPECT_EQ(big->ValueToText(0, -1, -1), "12345678.000000");
    EXPECT_EQ(e->ValueToWideText(), L"y");
    EXPECT_TRUE(text->GetField(FT_MENU_ITEMS, 0, -1).empty());
    EXPECT_FALSE(e->GetField(FT_MENU_ITEMS, 0, -1).empty());
}

TEST(CPatchManager, PrivateParametersGetNoHostAdapter)
{
    Fixture f;
    f.Add(1, DT_FLOAT, kPersistent, L"0");
    f.Add(2, DT_FLOAT, kPersistent | 0x20000, L"0");
    f.manager.FindOrCreateHostControlParameter(HC_POLYPHONY, true, &f.module);
    const std::vector<PatchParameter_base*> hosted = f.manager.CollectHostParameters();
    ASSERT_EQ(hosted.size(), 1u);
    EXPECT_EQ(hosted[0]->GetParameterId(), 1);
}
