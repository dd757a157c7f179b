/*
 * Drives the patch manager and checks what leaves it on each side: messages to the audio engine,
 * edits and display updates to the plug-in, and announcements to the panel's clients. The doubles
 * in the fixture record these calls, so a test sets up its parameters, clears the records and then
 * checks what a single step adds. The later tests save and restore state in two forms, the chunk a
 * host keeps and the record in a project, either by a round trip or from bytes built by hand. The
 * last group builds the audio side's twins from the manager and compares them with their
 * originals.
 */
#include "presets/CPatchManager.h"

#include "PresetsTestSupport.h"
#include "catalogue/ParameterDescription.h"
#include "core/FileVersion.h"
#include "core/HostControls.h"
#include "document/CContainer.h"
#include "document/CUG.h"
#include "engine/DspPatchManager.h"
#include "engine/KvAudioMaster.h"
#include "engine/PatchStorageBase.h"
#include "engine/queues/QueueMessageHeader.h"
#include "engine/ug_container.h"
#include "platform/mfc/ArchiveString.h"
#include "platform/mfc/CArchive.h"
#include "platform/mfc/CMemFile.h"
#include "platform/win32/MessageBox.h"
#include "presets/PatchParameter.h"
#include "presets/PatchParameter_host.h"
#include "presets/UserEdit.h"
#include "shell/CKorvaneDocBase.h"
#include "shell/LoadTimeRegistrations.h"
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

// Messages are recorded even while running is false, so that one sent to a stopped engine would be
// noticed. It is the manager's task to ask IsDspRunning first.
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

// The program count is what limits SetProgram when a plug-in is present; tests lower it to move
// that limit.
class PluginDouble : public IPatchManagerPlugin
{
public:
    void OnUserEdit(int32_t index, float normalized) override { changes.push_back({index, normalized}); }
    void SetPluginProgram(int32_t program) override { programs.push_back(program); }
    void UpdateHostDisplay() override { ++displayUpdates; }
    int32_t ProgramCount() override { return programCount; }

    struct Change
    {
        int32_t index;
        float normalized;
    };
    std::vector<Change> changes;
    std::vector<int32_t> programs;
    int displayUpdates = 0;
    int32_t programCount = 128;
};

// Keeps the handle and field of an announcement and drops the value, since the tests ask whether a
// client was told and about what.
class CountingClient : public IGuiHostClient
{
public:
    void OnParameterChanged(int32_t handle, int32_t field, int32_t, const void*, int32_t) override
    {
        seen.push_back({handle, field});
    }
    std::vector<std::pair<int32_t, int32_t>> seen;
};

// Spells 32-bit words as bytes, lowest first, to build expected payloads. The value is made
// unsigned before the shift, so -1 gives four FF bytes. Floats are passed as their bit pattern:
// 0x40200000 stands for 2.5f and becomes 00 00 20 40.
std::vector<uint8_t> Le(std::initializer_list<int32_t> words)
{
    std::vector<uint8_t> bytes;
    for (int32_t w : words)
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(w) >> (8 * i)));
    return bytes;
}

struct Fixture : ManagerFixture<CapturingSink, PluginDouble>
{
    Fixture() { manager.AddClient(&client); }
    CountingClient client;
};

// The flag given to Add for a parameter whose values the state saves; with flags of 0 the
// parameter is transient.
constexpr int32_t kPersistent = 0x1000000;
} // namespace

TEST(CPatchManager, DefaultProgramNamesAreRightAligned)
{
    Fixture f;
    // Names count from 1 while programs count from 0, and the number is right-aligned in four
    // columns after the word, so the names line up in a list.
    EXPECT_EQ(f.manager.GetProgramName(0), L"Patch   1");
    EXPECT_EQ(f.manager.GetProgramName(9), L"Patch  10");
    EXPECT_EQ(f.manager.GetProgramName(99), L"Patch 100");
    EXPECT_EQ(f.manager.GetProgramName(127), L"Patch 128");
}

TEST(CPatchManager, ProgramNamesLoseEqualsAndCommasAndRepeatsChangeNothing)
{
    Fixture f;
    // Program -1 stands for the current one, which is 0 here. That is why setting ABC for program
    // 0 afterwards is a repeat and causes no second display update.
    f.manager.SetProgramName(L"A=B,C", -1);
    EXPECT_EQ(f.manager.GetProgramName(-1), L"ABC");
    EXPECT_EQ(f.plugin.displayUpdates, 1);
    f.manager.SetProgramName(L"ABC", 0);
    EXPECT_EQ(f.plugin.displayUpdates, 1);
    // Another program's name does not touch the display; programs outside the bank are refused.
    f.manager.SetProgramName(L"X", 5);
    f.manager.SetProgramName(L"Y", 128);
    EXPECT_EQ(f.plugin.displayUpdates, 1);
    // Looking in the map itself shows that the refused name left no entry behind; a getter might
    // hide one.
    EXPECT_EQ(f.manager.ProgramNames().count(128), 0u);
}

TEST(CPatchManager, SetProgramResendsEvenWhenEqualAndUpdatesTheHost)
{
    Fixture f;
    f.Add(1, DT_FLOAT, kPersistent, L"0.5");
    // Adding the parameter may itself send and announce, so the records are emptied to leave only
    // what SetProgram does.
    f.sink.messages.clear();
    f.client.seen.clear();
    // Program 0 is already the current one. The message, the call to the plug-in and the
    // announcement are expected all the same, so SetProgram must not return early on an equal
    // number.
    f.manager.SetProgram(0);
    ASSERT_EQ(f.sink.messages.size(), 1u);
    EXPECT_EQ(f.sink.messages[0].id, QueueMessageId::setp);
    EXPECT_EQ(f.sink.messages[0].payload, Le({0}));
    EXPECT_EQ(f.plugin.programs, std::vector<int32_t>{0});
    EXPECT_EQ(f.plugin.displayUpdates, 1);
    EXPECT_FALSE(f.client.seen.empty()); // the parameter re-announced its value

    // Outside the count the plug-in reported: ignored.
    f.plugin.programCount = 16;
    // With a count of 16 the last program is 15, so 16 is the first number refused. A refused call
    // sends no message and leaves the current program as it was.
    f.manager.SetProgram(16);
    f.manager.SetProgram(-3);
    EXPECT_EQ(f.manager.GetCurrentProgram(), 0);
    EXPECT_EQ(f.sink.messages.size(), 1u);
}

TEST(CPatchManager, WithoutSinkOrPluginTheDocumentCarriesMessagesAndTheProgramCount)
{
    struct RecordingHost : IDocumentHost
    {
        bool IsDspRunning() const override { return running; }
        void SendToDsp(int32_t handle, int32_t id, const std::vector<uint8_t>& payload) override
        {
            messages.push_back({handle, id, payload});
        }
        bool running = false;
        std::vector<SentMessage> messages;
    } host;
    Fixture f;
    // With both links gone the manager has to fall back on the document: its host carries the
    // messages, and the program count in its head sets the limit.
    f.manager.SetMessageSink(nullptr);
    f.manager.SetPlugin(nullptr);
    f.document.SetHost(&host);
    f.document.Head().programCount = 16;

    f.manager.SetProgram(3); // no engine: nothing to tell
    EXPECT_TRUE(host.messages.empty());

    host.running = true;
    f.manager.SetProgram(5);
    f.manager.SetProgram(16); // past the project's count
    // Of the three calls one is heard: the first came while the host's engine was not running, and
    // the last named program 16 of a project with 16.
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].handle, f.container.Handle());
    EXPECT_EQ(host.messages[0].id, QueueMessageId::setp);
    EXPECT_EQ(host.messages[0].payload, Le({5}));
    EXPECT_EQ(f.manager.GetCurrentProgram(), 5);
    f.document.SetHost(nullptr);
}

TEST(CPatchManager, ProgramHostControlFromNormalisedValues)
{
    Fixture f;
    PatchParameter_base* program = f.manager.FindOrCreateHostControlParameter(HC_PROGRAM, true, nullptr);
    ASSERT_NE(program, nullptr);
    // The value is clamped, multiplied by 127 and cut to a whole number: 0.999 gives 126.87 and so
    // 126, 0.5 gives 63.5 and so 63. Only 1.0 reaches program 127.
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
    PatchParameter_base* list =
        f.manager.FindOrCreateHostControlParameter(HC_PROGRAM_NAMES_LIST, true, nullptr);
    // The list ends at the plug-in's program count, numbers its entries from 1 and closes with a
    // comma after the last one. Equals signs and commas are removed from names elsewhere, which
    // keeps this text easy to split.
    EXPECT_EQ(list->GetFieldAsWideText(FT_VALUE, 0, -1), L"1:A,2:B,3:C,");

    PatchParameter_base* commands =
        f.manager.FindOrCreateHostControlParameter(HC_PATCH_COMMANDS, true, nullptr);
    const int32_t loadBank = 4;
    // The command works like a push button: the manager notes the number, and the value reads 0
    // again straight after, so the same command can be given once more.
    commands->SetField(FT_VALUE, &loadBank, 4, 0, -1);
    EXPECT_EQ(f.manager.LastPatchCommand(), 4);
    EXPECT_EQ(commands->GetValueAsInt(FT_VALUE, 0, -1), 0);
}

TEST(CPatchManager, MidiChannelHostControlSendsSetc)
{
    Fixture f;
    PatchParameter_base* channel =
        f.manager.FindOrCreateHostControlParameter(HC_MIDI_CHANNEL_IN, true, nullptr);
    // The value -1 must pass through unchanged, neither clamped to a channel nor taken as missing,
    // and travels as four FF bytes.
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
    // The arguments after the data are its size in bytes, the key, and the program, where -1 means
    // the current one.
    p->SetField(FT_VALUE, &v, 4, 0, -1);
    ASSERT_EQ(f.sink.messages.size(), 1u);
    const SentMessage& ppc = f.sink.messages[0];
    EXPECT_EQ(ppc.handle, p->Handle());
    EXPECT_EQ(ppc.id, QueueMessageId::ppc);
    // A value message is one byte, 0 for an ordinary change, then the program and then the value:
    // 1 + 4 + 4 = 9 bytes, with 0x40200000 being the bits of 2.5f.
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
    // The length in front counts characters, not bytes: F0vF7 has 5, while its raw copy takes two
    // bytes for each.
    std::vector<uint8_t> ccsx = Le({5});
    ccsx.insert(ccsx.end(), sysex.begin(), sysex.end());
    EXPECT_EQ(f.sink.messages.back().id, QueueMessageId::CCSX);
    EXPECT_EQ(f.sink.messages.back().payload, ccsx);

    const float maximum = 4.0f;
    p->SetField(FT_RANGE_HI, &maximum, 4, 0, -1);
    EXPECT_EQ(f.sink.messages.back().id, QueueMessageId::meta);
    // The last word holds the new upper end, 0x40800000 being the bits of 4.0f.
    EXPECT_EQ(f.sink.messages.back().payload, Le({0, 0x40800000}));

    // With the engine stopped the same two kinds of change must leave the record as long as it
    // was.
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
    // The text has a variable size and the polyphonic number has a value per key, so their
    // messages need a word that a plain number does without.
    PatchParameter_base* text = f.Add(1, DT_TEXT, kPersistent, L"");
    PatchParameter_base* poly = f.Add(2, DT_INT, kPersistent | 0x400000, L"0");
    f.sink.messages.clear();
    const RawBytes ab = WStringRawCopy(L"ab");
    // Program 7 is named here instead of the current one. The payload is the byte 0, the program
    // 7, the length 4 and then the text; unlike the sysex message above, this length counts bytes,
    // two for each character.
    text->SetField(FT_VALUE, ab.data(), 4, 0, 7);
    std::vector<uint8_t> expected = {0};
    for (uint8_t b : Le({7, 4}))
        expected.push_back(b);
    expected.insert(expected.end(), ab.begin(), ab.end());
    ASSERT_EQ(f.sink.messages.size(), 1u);
    EXPECT_EQ(f.sink.messages[0].payload, expected);

    const int32_t nine = 9;
    // Key 60 goes between the program and the value, so the words are 0, 60 and 9. A reader that
    // did not expect the key would take 60 for the value.
    poly->SetField(FT_VALUE, &nine, 4, 60, -1);
    expected = {0};
    for (uint8_t b : Le({0, 60, 9}))
        expected.push_back(b);
    EXPECT_EQ(f.sink.messages.back().payload, expected);
    // The flag 0x400000 gives the parameter 128 stores, one for each key, and each of them holds a
    // value for 128 programs.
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
    // The engine already has the 3 and is spared the message, but the client is still told, so a
    // panel showing something else is set right.
    EXPECT_TRUE(f.sink.messages.empty());
    ASSERT_EQ(f.client.seen.size(), 1u);
    EXPECT_EQ(f.client.seen[0].second, FT_VALUE);

    // Another program: sent, but no client hears it.
    f.client.seen.clear();
    const int32_t four = 4;
    // The engine keeps the values of other programs too, so it gets the message. Clients show the
    // current program, 0 here, and would display a wrong value if they were told.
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
    // The value inside this message is 0x3F800000, the bits of 1.0f.
    std::vector<uint8_t> payload = {1};
    for (uint8_t b : Le({0, 0, 0x3F800000, -1}))
        payload.push_back(b);
    BytesInputStream stream(payload);
    // Arriving while the user works a control: still the audio side's value.
    const UserEdit::Scope gesture;
    // The value is stored and goes no further. Sending it back would return it to where it came
    // from, and passing it on as automation would turn playback into an edit, which the open user
    // scope must not cause.
    p->OnMessage(QueueMessageId::ppc, stream);
    EXPECT_EQ(p->GetValueAsDouble(FT_VALUE, 0, -1), 1.0);
    EXPECT_TRUE(f.sink.messages.empty());
    EXPECT_TRUE(f.plugin.changes.empty());
}

TEST(CPatchManager, LearnRoundTrip)
{
    Fixture f;
    PatchParameter_base* p = f.Add(1, DT_FLOAT, kPersistent, L"0");
    // Choosing Learn from the menu sets the id to -2, which means waiting for a controller, and
    // tells the engine so that it can listen.
    const int32_t learn = PatchParameter_base::kMenuLearn;
    p->SetField(FT_MENU_SELECTION, &learn, 4, 0, -1);
    EXPECT_EQ(p->automationId, -2);
    EXPECT_EQ(f.sink.messages.back().payload, Le({-2}));
    const std::vector<uint8_t> payload = Le({0x02000010});
    BytesInputStream stream(payload);
    f.sink.messages.clear();
    // The engine answers with the controller it caught. The id replaces the -2 and is not sent
    // back, as the emptied record shows.
    p->OnMessage(QueueMessageId::lern, stream);
    EXPECT_EQ(p->automationId, 0x02000010);
    EXPECT_TRUE(f.sink.messages.empty());
}

TEST(CPatchManager, NormalisedMappings)
{
    Fixture f;
    PatchParameter_base* i = f.Add(1, DT_INT, kPersistent, L"0");
    // The range is 0 to 10 and the result is cut, not rounded: 0.99 gives 9.9 and so 9. The top
    // value is reached only at 1.0.
    i->SetNormalized(0.99f);
    EXPECT_EQ(i->GetValueAsInt(FT_VALUE, 0, -1), 9);
    i->SetNormalized(1.0f);
    EXPECT_EQ(i->GetValueAsInt(FT_VALUE, 0, -1), 10);

    PatchParameter_base* empty = f.Add(2, DT_FLOAT, kPersistent, L"3");
    const float three = 3.0f;
    // With both ends at 3 the range has no width, and normalising would divide by zero; the answer
    // is fixed at 0.
    empty->SetField(FT_RANGE_LO, &three, 4, 0, -1);
    empty->SetField(FT_RANGE_HI, &three, 4, 0, -1);
    EXPECT_EQ(empty->GetNormalized(-1, 0), 0.0f);

    // A list is normalised by position, not by value: 7 is item 1 of the items 0 to 2, hence 0.5.
    // A value that is not in the list, such as 6, counts as position 0.
    PatchParameter_base* e = f.Add(3, DT_ENUM, kPersistent, L"7", L"a=5,b=7,c=9");
    EXPECT_FLOAT_EQ(e->GetNormalized(-1, 0), 0.5f);
    const int32_t missing = 6;
    e->SetField(FT_VALUE, &missing, 4, 0, -1);
    EXPECT_EQ(e->GetNormalized(-1, 0), 0.0f);
    // With a single item the last position is 0, again a division by zero to be avoided.
    PatchParameter_base* one = f.Add(4, DT_ENUM, kPersistent, L"1", L"only=1");
    EXPECT_EQ(one->GetNormalized(-1, 0), 0.0f);

    // A default for a switch is read as a number, so the word true gives 0 and only the text 1
    // turns it on.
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
    // 12345678 is below 2^24 and so exact as a float; the text must show all its digits, without
    // an exponent.
    PatchParameter_base* big = f.Add(3, DT_FLOAT, kPersistent, L"12345678");
    PatchParameter_base* e = f.Add(4, DT_ENUM, kPersistent, L"2", L"x=1,y=2");
    // This form suits a log or listing: the quotes make the ends of a text visible, and a blob
    // gets a mark instead of its bytes. HostDisplayText below returns the bare text and leaves a
    // blob empty.
    EXPECT_EQ(text->ValueToText(0, -1, -1), "'a b'");
    EXPECT_EQ(blob->ValueToText(0, -1, -1), "<BLOB>");
    EXPECT_EQ(big->ValueToText(0, -1, -1), "12345678.000000");
    // The host's display: a list item's name, a text itself, nothing for a blob.
    for (PatchParameter_base* shown : {text, blob, e})
        shown->ShareValues();
    // The display text is asked for after ShareValues has run on the parameter, so tests that
    // change a value must call that again before looking.
    EXPECT_EQ(e->HostDisplayText(0), L"y");
    EXPECT_EQ(text->HostDisplayText(0), L"a b");
    EXPECT_EQ(blob->HostDisplayText(0), L"");
    EXPECT_TRUE(text->GetField(FT_MENU_ITEMS, 0, -1).empty());
    EXPECT_FALSE(e->GetField(FT_MENU_ITEMS, 0, -1).empty());
}

TEST(CPatchManager, PrivateParametersGetNoHostAdapter)
{
    Fixture f;
    f.Add(1, DT_FLOAT, kPersistent, L"0");
    // The flag 0x20000 makes the parameter private. Polyphony is saved with the state, as a test
    // below shows, but is not offered to the host either, so one of the three is collected.
    f.Add(2, DT_FLOAT, kPersistent | 0x20000, L"0");
    f.manager.FindOrCreateHostControlParameter(HC_POLYPHONY, true, &f.module);
    const std::vector<PatchParameter_base*> hosted = f.manager.CollectHostParameters();
    ASSERT_EQ(hosted.size(), 1u);
    EXPECT_EQ(hosted[0]->GetParameterId(), 1);
}

// ------------------------------------------------------------------------------------------ host chunk

namespace
{
// Saves through an archive of its own and returns the bytes. The archive is closed before the data
// is read, since its last part may still be buffered, and the bytes are copied out while the file
// that owns them exists.
std::vector<uint8_t> WriteChunkBytes(CPatchManager& manager, bool programOnly)
{
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        manager.WriteChunk(ar, programOnly);
        ar.Close();
    }
    const uint8_t* data = file.GetData();
    return std::vector<uint8_t>(data, data + file.GetLength());
}

// The vector is taken by value because the file works directly on its memory and needs it writable
// and alive until the read ends. The result is the manager's own verdict on the chunk.
bool ReadChunkBytes(CPatchManager& manager, std::vector<uint8_t> bytes, bool programOnly)
{
    CMemFile file(bytes.data(), bytes.size());
    CArchive ar(&file, CArchive::load);
    return manager.ReadChunk(ar, programOnly);
}

// Chunk bytes written by hand: little-endian words and archive texts.
class ChunkBuilder
{
public:
    // Methods return the builder, so a chunk can be written in one line in the order the reader
    // meets its fields.
    ChunkBuilder& Int(int32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
        return *this;
    }
    ChunkBuilder& Short(int16_t v)
    {
        bytes.push_back(static_cast<uint8_t>(v & 0xFF));
        bytes.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
        return *this;
    }
    ChunkBuilder& Float(float v)
    {
        int32_t w = 0;
        // Copying the bits keeps the exact pattern; a conversion to an integer would turn 0.5f
        // into 0.
        std::memcpy(&w, &v, 4);
        return Int(w);
    }
    ChunkBuilder& Text(const std::wstring& text)
    {
        // The length is put into a single byte, which is enough for the short texts used here but
        // not for long ones.
        bytes.insert(bytes.end(), {0xFF, 0xFE, 0xFF, static_cast<uint8_t>(text.size())});
        for (wchar_t c : text)
        {
            bytes.push_back(static_cast<uint8_t>(c & 0xFF));
            bytes.push_back(static_cast<uint8_t>((c >> 8) & 0xFF));
        }
        return *this;
    }
    std::vector<uint8_t> bytes;
};

// Holds one parameter for each datatype plus two special ones. Tests that build chunks by hand
// rely on the ids and on seven of the eight being saved. The casts depend on Add creating the
// class that belongs to the datatype it is given.
struct ChunkFixture : Fixture
{
    ChunkFixture()
    {
        f = static_cast<PatchParameter_float*>(Add(1, DT_FLOAT, kPersistent, L"0.25"));
        i = static_cast<PatchParameter_int*>(Add(2, DT_INT, kPersistent, L"3"));
        // The upper end comes first in this call.
        i->SetRange(1000, 0); // a restored value stops at the range's ends; these go up to a few hundred
        e = static_cast<PatchParameter_enum*>(Add(3, DT_ENUM, kPersistent, L"7", L"a=5,b=7,c=9"));
        b = static_cast<PatchParameter_bool*>(Add(4, DT_BOOL, kPersistent, L"1"));
        t = static_cast<PatchParameter_text*>(Add(5, DT_TEXT, kPersistent, L"wave.wav"));
        blob = static_cast<PatchParameter_blob*>(Add(6, DT_BLOB, kPersistent, L""));
        // The flag 0x2 makes a parameter with one value shared by the whole bank in place of one
        // per program.
        single = static_cast<PatchParameter_float*>(Add(7, DT_FLOAT, kPersistent | 0x2, L"1"));
        // Without the persistent flag this one is left out of a chunk.
        transient = static_cast<PatchParameter_float*>(Add(8, DT_FLOAT, 0, L"2"));
    }
    // Gives every ninth program, 0 to 126, values that depend on the program and the seed. Two
    // seeds therefore give states that can be told apart, and a value restored to the wrong
    // program shows as well. Programs between them keep their defaults.
    void Vary(int seed)
    {
        for (int32_t p = 0; p < 128; p += 9)
        {
            const float fv = 0.01f * static_cast<float>(p + seed);
            f->SetField(FT_VALUE, &fv, 4, 0, p);
            const int32_t iv = p * 3 + seed;
            i->SetField(FT_VALUE, &iv, 4, 0, p);
            // Picks one of two values that are in the list, so nothing needs correcting on the way
            // back.
            const int32_t ev = (p + seed) % 2 ? 9 : 5;
            e->SetField(FT_VALUE, &ev, 4, 0, p);
            const bool bv = ((p + seed) % 3) == 0;
            b->SetField(FT_VALUE, &bv, 1, 0, p);
            const RawBytes tv = WStringRawCopy(L"t" + std::to_wstring(p + seed));
            t->SetField(FT_VALUE, tv.data(), static_cast<int32_t>(tv.size()), 0, p);
            const uint8_t bytes[3] = {uint8_t(p), uint8_t(seed), 0xAB};
            // The size runs from 1 to 3 bytes with the program and the seed, so a reader that
            // assumed one size for all programs would lose its place.
            blob->SetField(FT_VALUE, bytes, 1 + (p + seed) % 3, 0, p);
        }
        const float sv = static_cast<float>(seed);
        single->SetField(FT_VALUE, &sv, 4, 0, -1);
        const int32_t id = 0x02000000 | seed;
        f->SetField(FT_AUTOMATION, &id, 4, 0, -1);
        const RawBytes sysex = WStringRawCopy(L"F0 vv F7 " + std::to_wstring(seed));
        f->SetField(FT_AUTOMATION_SYSEX, sysex.data(), static_cast<int32_t>(sysex.size()), 0, -1);
        manager.SetProgramName(L"Name " + std::to_wstring(seed), 2);
    }
    PatchParameter_float* f;
    PatchParameter_int* i;
    PatchParameter_enum* e;
    PatchParameter_bool* b;
    PatchParameter_text* t;
    PatchParameter_blob* blob;
    PatchParameter_float* single;
    PatchParameter_float* transient;
};
} // namespace

TEST(CPatchManagerChunk, BankAndProgramFormsRoundTripByteForByte)
{
    for (bool programOnly : {false, true})
    {
        ChunkFixture c;
        c.Vary(1);
        const std::vector<uint8_t> saved = WriteChunkBytes(c.manager, programOnly);
        c.Vary(2);
        // The second seed must really change what is saved. Without this check the round trip
        // could pass even if reading did nothing.
        ASSERT_NE(WriteChunkBytes(c.manager, programOnly), saved);
        ASSERT_TRUE(ReadChunkBytes(c.manager, saved, programOnly)) << programOnly;
        EXPECT_EQ(WriteChunkBytes(c.manager, programOnly), saved) << programOnly;
        EXPECT_EQ(c.f->automationId, 0x02000001);
    }
}

TEST(CPatchManagerChunk, ProgramFormLoadsIntoTheCurrentProgram)
{
    ChunkFixture c;
    // Saved while program 3 is current and loaded while 5 is: the value belongs to whatever
    // program is current at loading. 0.75 is exact as a float and as a double, so it can be
    // compared directly.
    c.manager.SetProgram(3);
    const float v = 0.75f;
    c.f->SetField(FT_VALUE, &v, 4, 0, -1);
    const std::vector<uint8_t> saved = WriteChunkBytes(c.manager, true);
    c.manager.SetProgram(5);
    ASSERT_TRUE(ReadChunkBytes(c.manager, saved, true));
    EXPECT_EQ(c.f->GetValueAsDouble(FT_VALUE, 0, 5), 0.75);
}

TEST(CPatchManagerChunk, SingleProgramAndShortBlocksInTheBankForm)
{
    ChunkFixture c;
    // A bank whose float block holds one value (K = 1): program 0's value fills all 128 programs.
    ChunkBuilder chunk;
    // The header is the form's number, the count of parameters, their handles, the count of
    // programs and a name for each. The parameters' blocks follow in the order of the handles.
    chunk.Int(852174).Int(2).Int(c.f->Handle()).Int(c.single->Handle()).Int(128).Text(L"One");
    for (int32_t p = 1; p < 128; ++p)
        chunk.Text(L"n");
    // A block is the type, the number of values, the values, then the automation id and its sysex
    // text. Type 6 is a float and type 8, used further down, an int. Here -1 and the empty text
    // mean no automation.
    chunk.Int(6).Int(1).Float(0.5f).Int(-1).Text(L"");
    chunk.Int(6).Int(1).Float(8.0f).Int(-1).Text(L"");
    ASSERT_TRUE(ReadChunkBytes(c.manager, chunk.bytes, false));
    for (int32_t p : {0, 1, 64, 127})
    {
        EXPECT_EQ(c.f->GetValueAsDouble(FT_VALUE, 0, p), 0.5) << p;
    }
    // A whole-bank load must not spread this parameter over 128 programs; it keeps a single slot,
    // with the 8.0 in it.
    EXPECT_EQ(c.single->GetStoredProgramCount(), 1);
    EXPECT_EQ(c.single->GetValueAsDouble(FT_VALUE, 0, 0), 8.0);
    EXPECT_EQ(c.manager.GetProgramName(0), L"One");
    // The writer gives the single-program parameter one value in the bank form too.
    EXPECT_EQ(c.transient->IsPersistent(), false);
}

TEST(CPatchManagerChunk, ValuesLoadedFromAChunkGoToTheEngineMarkedAsChunkValues)
{
    ChunkFixture c;
    const std::vector<uint8_t> saved = WriteChunkBytes(c.manager, true);
    // The records are cleared after saving, so what is counted below comes from the load.
    c.sink.messages.clear();
    c.plugin.displayUpdates = 0;
    ASSERT_TRUE(ReadChunkBytes(c.manager, saved, true));
    bool sawValue = false;
    for (const SentMessage& m : c.sink.messages)
    {
        if (m.id == QueueMessageId::ppc)
        {
            sawValue = true;
            // The first byte is 1 for a value that came from a chunk, where an edit by SetField
            // has 0. The engine can tell the two apart by it.
            EXPECT_EQ(m.payload[0], 1);
        }
    }
    EXPECT_TRUE(sawValue);
    // Once for the current program's name, once at the end.
    EXPECT_EQ(c.plugin.displayUpdates, 2);
}

TEST(CPatchManagerChunk, UnknownMagicChangesNothing)
{
    ChunkFixture c;
    c.Vary(1);
    const std::vector<uint8_t> before = WriteChunkBytes(c.manager, false);
    // A complete and valid chunk of which only the first four bytes are replaced below, so a
    // refusal can have no other reason than the form's number.
    std::vector<uint8_t> other = WriteChunkBytes(c.manager, false);
    c.Vary(3);
    const std::vector<uint8_t> varied = WriteChunkBytes(c.manager, false);
    // Apart from 0 and -1 these numbers lie directly next to accepted ones: 852153 below 852154,
    // 852169 and 852175 around the run 852170 to 852174, 852217 and 852219 around 852218. A range
    // test that is off by one would let one through.
    for (int32_t magic : {0, 852153, 852169, 852175, 852217, 852219, -1})
    {
        std::memcpy(other.data(), &magic, 4);
        EXPECT_FALSE(ReadChunkBytes(c.manager, other, false)) << magic;
        // The manager now holds seed 3 while the chunk holds seed 1, so even a partly applied
        // chunk would show.
        EXPECT_EQ(WriteChunkBytes(c.manager, false), varied) << magic;
    }
    EXPECT_NE(before, varied);
}

TEST(CPatchManagerChunk, TruncatedChunksAreRefusedAtEveryField)
{
    ChunkFixture c;
    c.Vary(1);
    const std::vector<uint8_t> program = WriteChunkBytes(c.manager, true);
    // Cutting at every length puts the end inside and between all fields of the form. Length 0 is
    // an empty chunk and is refused like the rest.
    for (size_t length = 0; length < program.size(); ++length)
    {
        std::vector<uint8_t> cut(program.begin(), program.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_FALSE(ReadChunkBytes(c.manager, cut, true)) << length;
    }
    const std::vector<uint8_t> bank = WriteChunkBytes(c.manager, false);
    // A bank is much larger, so it is cut at steps of 61 bytes instead of at each one.
    for (size_t length = 0; length < bank.size(); length += 61)
    {
        std::vector<uint8_t> cut(bank.begin(), bank.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_FALSE(ReadChunkBytes(c.manager, cut, false)) << length;
    }
    // Whole again, the state is what was saved.
    c.Vary(5);
    // After so many refused chunks the manager must still load the whole one and write it back
    // byte for byte.
    ASSERT_TRUE(ReadChunkBytes(c.manager, bank, false));
    EXPECT_EQ(WriteChunkBytes(c.manager, false), bank);
}

TEST(CPatchManagerChunk, DamagedCountsAreRefused)
{
    ChunkFixture c;
    // In order: a negative parameter count, a huge one with no handles behind it, a negative
    // program count, a negative value count in a float block, and an enum block that claims
    // 0x40000000 values with none following. A count must not be trusted for a loop or an
    // allocation before it is checked against the data.
    const std::vector<std::vector<uint8_t>> chunks = {
        ChunkBuilder().Int(852174).Int(-5).bytes,
        ChunkBuilder().Int(852174).Int(0x7FFFFFFF).bytes,
        ChunkBuilder().Int(852174).Int(0).Int(-1).bytes,
        ChunkBuilder().Int(852174).Int(1).Int(c.f->Handle()).Int(1).Text(L"x").Int(6).Int(-4).bytes,
        ChunkBuilder().Int(852172).Int(0).Int(1).Int(77).Int(1).Text(L"x").Int(0).Int(0x40000000).bytes,
    };
    for (const auto& chunk : chunks)
    {
        EXPECT_FALSE(ReadChunkBytes(c.manager, chunk, false));
    }
}

TEST(CPatchManagerChunk, HandleNoLongerInTheProjectIsSkippedWithoutAMessage)
{
    ChunkFixture c;
    MessageBoxSink::SetEchoToStderr(false);
    MessageBoxSink::Clear();
    ChunkBuilder chunk;
    // The first handle belongs to no parameter, but its block has a known type, so the reader can
    // take in 9.0, 5 and zz and drop them. The int block behind it is then read from the right
    // place and gives 42.
    chunk.Int(852174).Int(2).Int(123456789).Int(c.i->Handle()).Int(1).Text(L"P");
    chunk.Int(6).Int(1).Float(9.0f).Int(5).Text(L"zz");
    chunk.Int(8).Int(1).Int(42).Int(-1).Text(L"");
    ASSERT_TRUE(ReadChunkBytes(c.manager, chunk.bytes, false));
    EXPECT_EQ(c.i->GetValueAsInt(FT_VALUE, 0, 0), 42);
    EXPECT_EQ(MessageBoxSink::Count(), 0u);
}

TEST(CPatchManagerChunk, Form852173LeavesAutomationAlone)
{
    ChunkFixture c;
    const int32_t id = 0x02000005;
    c.f->SetField(FT_AUTOMATION, &id, 4, 0, -1);
    ChunkBuilder chunk;
    // In this form a block ends after its values, with neither an automation id nor a text. The id
    // set before must therefore survive, and a reader that expected the two fields would run past
    // the end.
    chunk.Int(852173).Int(1).Int(c.f->Handle()).Int(1).Text(L"P").Int(6).Int(1).Float(0.125f);
    ASSERT_TRUE(ReadChunkBytes(c.manager, chunk.bytes, false));
    EXPECT_EQ(c.f->GetValueAsDouble(FT_VALUE, 0, 0), 0.125);
    EXPECT_EQ(c.f->automationId, 0x02000005);
}

TEST(CPatchManagerChunk, Forms852171And852172FindParametersByLegacyId)
{
    ChunkFixture c;
    // These older forms name a parameter by its legacy id, so the ids are set here to match the
    // numbers in the chunks below.
    c.f->legacyId = 500;
    c.e->legacyId = 501;
    c.i->legacyId = 502;
    {
        // 852172: a type id in each block; the enum block is a count and 16-bit values, and a 0 that is
        // not in the list becomes the first item.
        ChunkBuilder chunk;
        // The header has one more word behind the form's number, then the count, the legacy ids
        // 500 to 502 and the two program names.
        chunk.Int(852172).Int(0).Int(3).Int(500).Int(501).Int(502).Int(2).Text(L"A").Text(L"B");
        chunk.Int(6).Int(2).Float(0.5f).Float(0.75f);
        chunk.Int(0).Int(2).Short(9).Short(0);
        chunk.Int(8).Int(2).Int(11).Int(12);
        ASSERT_TRUE(ReadChunkBytes(c.manager, chunk.bytes, false));
        // A whole-bank block shorter than the bank leaves program 0's value in every program.
        EXPECT_EQ(c.f->GetValueAsDouble(FT_VALUE, 0, 0), 0.5);
        EXPECT_EQ(c.f->GetValueAsDouble(FT_VALUE, 0, 1), 0.5);
        EXPECT_EQ(c.e->GetValueAsInt(FT_VALUE, 0, 0), 9);
        // Unlike the float block, which also has two values, the enum keeps its second one for
        // program 1. The 0 stored there is not among 5, 7 and 9 and so became 5.
        EXPECT_EQ(c.e->GetValueAsInt(FT_VALUE, 0, 1), 5);
        EXPECT_EQ(c.i->GetValueAsInt(FT_VALUE, 0, 0), 11);
        EXPECT_EQ(c.i->GetValueAsInt(FT_VALUE, 0, 127), 11);
        EXPECT_EQ(c.manager.GetProgramName(1), L"B");
    }
    {
        // 852171: no type ids at all.
        ChunkBuilder chunk;
        // Without a type in the block the reader has to go by the parameter it found: 502 is an
        // int, so one value, 77, is read as an int.
        chunk.Int(852171).Int(0).Int(1).Int(502).Int(1).Text(L"A").Int(1).Int(77);
        ASSERT_TRUE(ReadChunkBytes(c.manager, chunk.bytes, false));
        EXPECT_EQ(c.i->GetValueAsInt(FT_VALUE, 0, 0), 77);
    }
    {
        // A parameter that cannot be found in 852171: the user is told and reading stops.
        MessageBoxSink::SetEchoToStderr(false);
        MessageBoxSink::Clear();
        ChunkBuilder chunk;
        // Nothing has the id 999, so the type of its block is unknown and the block cannot be
        // stepped over. Reading stops there, and 502 keeps the 77 of the block above and does not
        // get 55.
        chunk.Int(852171).Int(0).Int(2).Int(999).Int(502).Int(1).Text(L"A").Int(1).Int(1).Int(1).Int(55);
        ReadChunkBytes(c.manager, chunk.bytes, false);
        ASSERT_EQ(MessageBoxSink::Count(), 1u);
        EXPECT_EQ(MessageBoxSink::Messages()[0].text, L"Parameters could not be loaded (old file version)");
        EXPECT_EQ(c.i->GetValueAsInt(FT_VALUE, 0, 0), 77);
    }
}

TEST(CPatchManagerChunk, OldParameterFormsMatchByLegacyIdCursorOrName)
{
    ChunkFixture c;
    // Old parameters: flagged, matched among candidates ordered by name.
    c.f->legacyFlag = 1;
    c.f->legacyId = 10;
    c.f->name = L"Cutoff";
    c.i->legacyFlag = 1;
    c.i->legacyId = 11;
    c.i->name = L"Amount";
    {
        // 852154 takes candidates in name order: Amount, then Cutoff.
        ChunkBuilder chunk;
        // The two zeros stand where later forms have ids and are not used for matching. The values
        // are texts, one per program for each parameter: 4 goes to Amount, the first by name, and
        // 0.5 to Cutoff, although Cutoff was created first.
        chunk.Int(852154).Int(2).Int(0).Int(0).Int(1).Text(L"P").Text(L"4").Text(L"0.5");
        ASSERT_TRUE(ReadChunkBytes(c.manager, chunk.bytes, false));
        EXPECT_EQ(c.i->GetValueAsInt(FT_VALUE, 0, 0), 4);
        EXPECT_EQ(c.f->GetValueAsDouble(FT_VALUE, 0, 0), 0.5);
    }
    {
        // 852170 by legacy id, in any order.
        ChunkBuilder chunk;
        // The ids are listed with Cutoff first, so here the first value, 0.25, is Cutoff's.
        chunk.Int(852170).Int(2).Int(10).Int(11).Int(1).Text(L"P").Text(L"0.25").Text(L"6");
        ASSERT_TRUE(ReadChunkBytes(c.manager, chunk.bytes, false));
        EXPECT_EQ(c.i->GetValueAsInt(FT_VALUE, 0, 0), 6);
        EXPECT_EQ(c.f->GetValueAsDouble(FT_VALUE, 0, 0), 0.25);
    }
    {
        // 852218 by name; an unmatched entry is skipped value by value.
        ChunkBuilder chunk;
        // There is one program, so the unmatched entry owns one text. Dropping exactly the 99 is
        // what lets the 8 reach Amount.
        chunk.Int(852218).Int(3).Text(L"Cutoff").Text(L"Nothing").Text(L"Amount").Int(1).Text(L"P");
        chunk.Text(L"0.125").Text(L"99").Text(L"8");
        ASSERT_TRUE(ReadChunkBytes(c.manager, chunk.bytes, false));
        EXPECT_EQ(c.f->GetValueAsDouble(FT_VALUE, 0, 0), 0.125);
        EXPECT_EQ(c.i->GetValueAsInt(FT_VALUE, 0, 0), 8);
    }
}

// Every form a chunk may come in holds a value the host sees to its parameter's range; a private
// parameter, which the host never sees, keeps what the chunk holds.
TEST(CPatchManagerChunk, EveryFormHoldsRestoredNumbersToTheirRange)
{
    ChunkFixture c;
    c.f->legacyFlag = 1;
    c.f->legacyId = 10;
    c.f->name = L"Cutoff";
    c.i->legacyId = 502;
    // Builds the newest form with one float and one int, without automation, so that a row of the
    // table needs only the two numbers.
    const auto current = [&c](float cutoff, int32_t count)
    {
        ChunkBuilder chunk;
        chunk.Int(852174).Int(2).Int(c.f->Handle()).Int(c.i->Handle()).Int(1).Text(L"P");
        chunk.Int(6).Int(1).Float(cutoff).Int(-1).Text(L"");
        chunk.Int(8).Int(1).Int(count).Int(-1).Text(L"");
        return chunk.bytes;
    };
    ChunkBuilder form173;
    form173.Int(852173).Int(1).Int(c.f->Handle()).Int(1).Text(L"P").Int(6).Int(1).Float(-0.5f);
    ChunkBuilder form172;
    form172.Int(852172).Int(0).Int(1).Int(502).Int(1).Text(L"P").Int(8).Int(1).Int(0x7FFFFFFF);
    ChunkBuilder form218;
    form218.Int(852218).Int(1).Text(L"Cutoff").Int(1).Text(L"P").Text(L"1e30");
    // The rows run in this order on one fixture, and a chunk that holds one parameter leaves the
    // other as the row before left it. The 0 for the count in the 852173 row comes from the -5 in
    // the first row, and the 1000 in the 852218 row from the 0x7FFFFFFF before it. Moving a row
    // changes what its neighbours must expect.
    const struct
    {
        const char* form;
        std::vector<uint8_t> chunk;
        float cutoff;  // range 0 ... 10
        int32_t count; // range 0 ... 1000
    } cases[] = {
        {"852174", current(3.4e38f, -5), 10.0f, 0},
        {"852173", form173.bytes, 0.0f, 0},
        {"852172", form172.bytes, 0.0f, 1000},
        {"852218, a value as text", form218.bytes, 10.0f, 1000},
        {"852174, inside the range", current(9.999f, 1000), 9.999f, 1000},
        {"852174, the low ends", current(0.0f, 0), 0.0f, 0},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.form);
        ASSERT_TRUE(ReadChunkBytes(c.manager, k.chunk, true));
        // The value is compared as a float, because 9.999 as a float widened to double differs
        // from the double literal.
        EXPECT_EQ(float(c.f->GetValueAsDouble(FT_VALUE, 0, 0)), k.cutoff);
        EXPECT_EQ(c.i->GetValueAsInt(FT_VALUE, 0, 0), k.count);
    }
    const uint8_t isPrivate = 1;
    c.f->SetField(FT_PRIVATE, &isPrivate, 1, 0, -1);
    // 250 is far above the upper end of 10 and stays, since the parameter was made private just
    // before. The first row, where it was not, cut 3.4e38 to 10.
    ASSERT_TRUE(ReadChunkBytes(c.manager, current(250.0f, 7), true));
    EXPECT_EQ(c.f->GetValueAsDouble(FT_VALUE, 0, 0), 250.0);
}

TEST(CPatchManagerChunk, HostControlsNeverTravelInAChunk)
{
    ChunkFixture c;
    c.manager.FindOrCreateHostControlParameter(HC_PROGRAM, true, nullptr);
    c.manager.FindOrCreateHostControlParameter(HC_PROGRAM_NAME, true, nullptr);
    PatchParameter_base* polyphony =
        c.manager.FindOrCreateHostControlParameter(HC_POLYPHONY, true, &c.module);
    const std::vector<uint8_t> chunk = WriteChunkBytes(c.manager, true);
    // Seven persistent module parameters and Polyphony.
    EXPECT_EQ(Int32At(chunk, 4), 8);
    // The handles start at byte 8 and take four bytes each, so this is the eighth and last.
    // Polyphony, which was created for a module, is saved, while Program and Program Name are not
    // among the eight.
    EXPECT_EQ(Int32At(chunk, 8 + 7 * 4), polyphony->Handle());
}

// ------------------------------------------------------------------------------------- project record

namespace
{
// A preset-manager record as a project stores it, with the parameters' own records.
std::vector<uint8_t> ProjectRecord(const std::vector<PatchParameter_base*>& parameters, int32_t program)
{
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        ar << program << int32_t(3); // current program, MIDI channel
        // One program name follows, for program 4; programs without an entry are not listed.
        ar << int32_t(1) << int32_t(4);
        WriteWString(ar, L"Lead");
        for (PatchParameter_base* p : parameters)
        {
            // The type goes in front of each record, because the loader has to create an object of
            // that type before it can read the rest. The -1 after the loop takes the place of a
            // type and ends the list.
            ar << p->PersistenceTypeId();
            p->Serialize(ar);
        }
        ar << int32_t(-1);
        ar.Close();
    }
    return std::vector<uint8_t>(file.GetData(), file.GetData() + file.GetLength());
}

// Loads through the same Serialize that stores; the direction of the archive decides. The bytes
// are passed by value for the same reason as in ReadChunkBytes.
void LoadRecord(CPatchManager& manager, std::vector<uint8_t> bytes)
{
    CMemFile file(bytes.data(), bytes.size());
    CArchive ar(&file, CArchive::load);
    manager.Serialize(ar);
}
} // namespace

TEST(CPatchManagerProject, RecordLoadsValuesMetadataAndAutomationOfEveryDatatype)
{
    ChunkFixture source;
    source.Vary(4);
    const float lo = -2.0f;
    source.f->SetField(FT_RANGE_LO, &lo, 4, 0, -1);
    const int32_t poly = 0x13000000;
    PatchParameter_base* voices = source.Add(9, DT_FLOAT, kPersistent | 0x400000, L"0.5", L"", poly);
    const float keyValue = 0.875f;
    // Sets one key of one program, so that a load which mixes up the two indexes, or keeps only
    // key 0, is caught by the last comparison.
    voices->SetField(FT_VALUE, &keyValue, 4, 60, 2);
    const RawBytes ext = WStringRawCopy(L"wav");
    source.t->SetField(FT_FILE_EXTENSION, ext.data(), static_cast<int32_t>(ext.size()), 0, -1);
    for (PatchParameter_base* p : source.manager.Parameters())
    {
        p->SetOwnerModule(nullptr); // owners are document objects of their own; not part of this record
    }
    const std::vector<uint8_t> record = ProjectRecord(source.manager.Parameters(), 7);

    // This manager starts without parameters, so each one compared below was created from its type
    // in the record.
    CPatchManager loaded;
    LoadRecord(loaded, record);
    EXPECT_EQ(loaded.GetCurrentProgram(), 7);
    EXPECT_EQ(loaded.GetMidiChannel(), 3);
    EXPECT_EQ(loaded.GetProgramName(4), L"Lead");
    const std::vector<PatchParameter_base*> a = source.manager.Parameters();
    const std::vector<PatchParameter_base*> b = loaded.Parameters();
    // The loop indexes both lists together and needs them to be equally long and in the same
    // order.
    ASSERT_EQ(a.size(), b.size());
    for (size_t n = 0; n < a.size(); ++n)
    {
        SCOPED_TRACE(n);
        EXPECT_EQ(b[n]->PersistenceTypeId(), a[n]->PersistenceTypeId());
        EXPECT_EQ(b[n]->Handle(), a[n]->Handle());
        EXPECT_EQ(b[n]->automationId, a[n]->automationId);
        EXPECT_EQ(b[n]->automationSysex, a[n]->automationSysex);
        EXPECT_EQ(b[n]->IsPersistent(), a[n]->IsPersistent());
        EXPECT_EQ(b[n]->GetField(FT_RANGE_LO, 0, 0), a[n]->GetField(FT_RANGE_LO, 0, 0));
        EXPECT_EQ(b[n]->GetField(FT_ENUM_LIST, 0, 0), a[n]->GetField(FT_ENUM_LIST, 0, 0));
        EXPECT_EQ(b[n]->GetField(FT_FILE_EXTENSION, 0, 0), a[n]->GetField(FT_FILE_EXTENSION, 0, 0));
        EXPECT_EQ(b[n]->StoreCount(), a[n]->StoreCount());
        EXPECT_EQ(b[n]->GetStoredProgramCount(), a[n]->GetStoredProgramCount());
        if (a[n]->IsPersistent())
        {
            // Programs 0 and 9 were changed by Vary, 2 and 127 were not. The min keeps the index
            // within parameters that have one stored value: there 127 becomes 0.
            for (int32_t p : {0, 2, 9, 127})
                EXPECT_EQ(b[n]->GetValueBytes(0, std::min(p, a[n]->GetStoredProgramCount() - 1)),
                          a[n]->GetValueBytes(0, std::min(p, a[n]->GetStoredProgramCount() - 1)));
        }
    }
    // The polyphonic parameter was added last and so is the last one loaded.
    EXPECT_EQ(b.back()->GetValueBytes(60, 2), voices->GetValueBytes(60, 2));
    EXPECT_TRUE(b.back()->IsPolyphonicParameter());
}

TEST(CPatchManagerProject, OldRecordsStopAtTheirVersionGates)
{
    RunLoadTimeRegistrations(); // the record names its parameter by persistence type
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        ar << int32_t(200) << int32_t(0); // program out of the bank, no names
        ar << int32_t(6) << int32_t(555); // a float parameter: handle
        ar.WriteObject(nullptr);          // plug
        WriteWString(ar, L"Old");
        ar << int32_t(-1);
        ar.Close();
    }
    std::vector<uint8_t> bytes(file.GetData(), file.GetData() + file.GetLength());
    CPatchManager loaded;
    {
        // The version holds while the record is read and ends with the scope, so it cannot affect
        // a later test. It makes Serialize expect this shorter layout; under another version the
        // same bytes would be taken for other fields.
        FileVersionScope version(95391);
        LoadRecord(loaded, bytes);
    }
    // Program 200 lies outside the bank of 128 and falls back to 0.
    EXPECT_EQ(loaded.GetCurrentProgram(), 0);
    ASSERT_EQ(loaded.Parameters().size(), 1u);
    EXPECT_EQ(loaded.Parameters()[0]->name, L"Old");
    // What an old record stores as the handle becomes the legacy id, the number by which the older
    // chunk forms find a parameter.
    EXPECT_EQ(loaded.Parameters()[0]->legacyId, 555);
}

TEST(CPatchManagerProject, DspTwinsCarryValuesMetadataAndAutomation)
{
    RegisterDspParameterTypes();
    ChunkFixture c;
    c.Vary(6);
    RecordingShell shell;
    KvAudioMaster engine(44100.0f, &shell);
    ug_container container;
    container.master = &engine;
    // Vary changes multiples of 9, so program 9 has a value that is no default: 0.01 * (9 + 6) =
    // 0.15, checked further down.
    c.manager.SetProgram(9);
    c.manager.FindOrCreateHostControlParameter(HC_PROGRAM, true, nullptr);
    c.manager.BuildDspPatchManager(&container);
    auto* dsp = dynamic_cast<DspPatchManager*>(container.GetPatchManager());
    ASSERT_NE(dsp, nullptr);
    EXPECT_EQ(dsp->GetProgram(), 9);
    // Eight module parameters; the Program host control has no twin.
    ASSERT_EQ(dsp->Parameters().size(), 8u);
    auto* f = dynamic_cast<dsp_patch_parameter_float*>(dsp->FindParameter(c.f->Handle()));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->automationId, 0x02000006);
    EXPECT_EQ(f->sysexTemplate, L"F0 vv F7 6");
    EXPECT_EQ(f->GetMaximum(), 10.0f);
    float v = 0;
    // The store hands out raw bytes, so the float is copied out. Key 0 and program 9 select the
    // value.
    std::memcpy(&v, f->GetValueData(0, 9), 4);
    EXPECT_FLOAT_EQ(v, 0.15f);
    auto* e = dynamic_cast<dsp_patch_parameter_enum*>(dsp->FindParameter(c.e->Handle()));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->GetText(), L"a=5,b=7,c=9");
    // The twin carries the handle of its original and is known to the engine under it, which is
    // how a message finds its receiver.
    EXPECT_EQ(engine.HandleToObject(c.t->Handle()), dsp->FindParameter(c.t->Handle()));
    EXPECT_EQ(dsp->FindParameter(c.single->Handle())->StoreCount(), 1);
    // One store because the parameter is not polyphonic, and one value in it because it does not
    // vary by program.
    EXPECT_EQ(dsp->FindParameter(c.single->Handle())->GetStore(0)->GetCount(), 1);
}

TEST(CPatchManagerProject, DspTwinsAreFoundByTheirModuleAndParameterId)
{
    RegisterDspParameterTypes();
    ChunkFixture c;
    // The module's handle is set before the twins are built, so that the lookups below can use a
    // known number.
    c.module.SetHandle(4711);
    RecordingShell shell;
    KvAudioMaster engine(44100.0f, &shell);
    ug_container container;
    container.master = &engine;
    c.manager.BuildDspPatchManager(&container);
    IDspPatchManager* dsp = container.GetPatchManager();
    ASSERT_NE(dsp, nullptr);
    // A twin is found by two numbers together, so the table changes one of them at a time. The
    // wrong id, the wrong module and the missing module must all give null, and the transient
    // parameter is found like the others.
    const struct
    {
        int32_t moduleHandle;
        int32_t parameterId;
        PatchParameter_base* expected;
    } cases[] = {
        {4711, 1, c.f},         {4711, 3, c.e},
        {4711, 8, c.transient}, {4711, 9, nullptr}, // an id the module has no parameter for
        {4712, 1, nullptr},                         // another module
        {-1, 1, nullptr},                           // no module
    };
    for (const auto& k : cases)
    {
        dsp_patch_parameter_base* twin = dsp->FindModuleParameter(k.moduleHandle, k.parameterId);
        if (k.expected == nullptr)
        {
            EXPECT_EQ(twin, nullptr) << k.moduleHandle << "/" << k.parameterId;
        }
        else
        {
            ASSERT_NE(twin, nullptr) << k.moduleHandle << "/" << k.parameterId;
            // The twin is another object than the original, so the two are matched by handle and
            // not by address.
            EXPECT_EQ(twin->handle, k.expected->Handle());
        }
    }
}

TEST(CPatchManagerChunk, UnknownTypeIdStopsTheReadThere)
{
    ChunkFixture c;
    const float before = static_cast<float>(c.f->GetValueAsDouble(FT_VALUE, 0, 0));
    const std::wstring nameBefore = c.manager.GetProgramName(0);
    ChunkBuilder chunk;
    chunk.Int(852174).Int(2).Int(123456789).Int(c.f->Handle()).Int(1).Text(L"P");
    // The handle is unknown, as in the skipping test above, but here the type 99 is unknown too.
    // The length of the block cannot be worked out, so the reader must not go on to the 9.0 behind
    // it, and the whole chunk is refused.
    chunk.Int(99).Int(1).Int(0).Int(-1).Text(L"");
    chunk.Int(6).Int(1).Float(9.0f).Int(-1).Text(L"");
    EXPECT_FALSE(ReadChunkBytes(c.manager, chunk.bytes, false));
    EXPECT_EQ(c.f->GetValueAsDouble(FT_VALUE, 0, 0), before);
    // The program names read before the unknown block are put back with the rest.
    EXPECT_NE(nameBefore, L"P");
    EXPECT_EQ(c.manager.GetProgramName(0), nameBefore);
}

// What the state saves changes by the user's hand without a value the host records (a text, a parameter
// outside the host's list, a controller learned): the host hears one display update per change, which
// Ardour takes as its session modified. A change that is not the user's, or changes nothing, sends none;
// a host parameter's edit goes as its automation instead.
TEST(CPatchManager, AUserChangeOfTheSavedStateWithoutAHostValueUpdatesTheHostOnce)
{
    Fixture f;
    PatchParameter_base* text = f.Add(1, DT_TEXT, kPersistent, L"");
    PatchParameter_base* notSaved = f.Add(2, DT_TEXT, 0, L"");
    PatchParameter_base* knob = f.Add(3, DT_FLOAT, kPersistent, L"0");
    // An index of 0 puts the knob in the host's list; the two text parameters are given none.
    knob->vstIndex = 0;
    const RawBytes ab = WStringRawCopy(L"ab");
    const RawBytes cd = WStringRawCopy(L"cd");
    // Runs a change and returns how many display updates it caused, so the checks do not depend on
    // what happened before.
    const auto updatesAfter = [&](auto&& change)
    {
        const int before = f.plugin.displayUpdates;
        change();
        return f.plugin.displayUpdates - before;
    };
    EXPECT_EQ(updatesAfter([&] { text->SetField(FT_VALUE, ab.data(), 4, 0, -1); }), 0) << "not the user's";
    EXPECT_EQ(updatesAfter(
                  [&]
                  {
                      const UserEdit::Scope edit;
                      // The scope object lives until the end of the callback and so covers this
                      // call. The text goes from ab to cd, which is the change the host has to
                      // hear about.
                      text->SetField(FT_VALUE, cd.data(), 4, 0, -1);
                  }),
              1);
    EXPECT_EQ(updatesAfter(
                  [&]
                  {
                      const UserEdit::Scope edit;
                      text->SetField(FT_VALUE, cd.data(), 4, 0, -1);
                  }),
              0)
        << "the same text again";
    EXPECT_EQ(updatesAfter(
                  [&]
                  {
                      const UserEdit::Scope edit;
                      const UserEdit::Refresh echo;
                      // The text really changes here, from cd back to ab, so the 0 is due to the
                      // Refresh object inside the scope and not to an equal value.
                      text->SetField(FT_VALUE, ab.data(), 4, 0, -1);
                  }),
              0)
        << "an echo through the panel's wiring";
    EXPECT_EQ(updatesAfter(
                  [&]
                  {
                      const UserEdit::Scope edit;
                      // This too is a real change by the user, but the parameter was added without
                      // the persistent flag, so saving would give the same state as before.
                      notSaved->SetField(FT_VALUE, ab.data(), 4, 0, -1);
                  }),
              0)
        << "not saved";
    f.plugin.changes.clear();
    EXPECT_EQ(updatesAfter(
                  [&]
                  {
                      const UserEdit::Scope edit;
                      const float half = 0.5f;
                      // The host records this value itself, so the edit goes to the plug-in as one
                      // change of the parameter. A display update on top would report the same
                      // edit twice.
                      knob->SetField(FT_VALUE, &half, 4, 0, -1);
                  }),
              0)
        << "a host parameter's edit";
    EXPECT_EQ(f.plugin.changes.size(), 1u) << "heard as automation";

    // "Learn", then the controller the audio side learnt: the state saves both.
    const int32_t learn = PatchParameter_base::kMenuLearn;
    // No scope is opened for either step: choosing Learn counts as the user's own doing. The id
    // becomes -2 first and then the controller's number, and as each is a change of the saved
    // state, each brings one update.
    EXPECT_EQ(updatesAfter([&] { knob->SetField(FT_MENU_SELECTION, &learn, 4, 0, -1); }), 1);
    const std::vector<uint8_t> payload = Le({0x02000010});
    BytesInputStream stream(payload);
    EXPECT_EQ(updatesAfter([&] { knob->OnMessage(QueueMessageId::lern, stream); }), 1);
}
