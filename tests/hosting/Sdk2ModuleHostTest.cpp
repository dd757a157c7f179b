/*
 * Drives test module libraries from both sides: the audio half through ug_plugin2 on a test bench,
 * the GUI half through CPlugin2 with no engine running. Commands reach either half as sdk
 * messages, an id, a byte count and then 32-bit words. The audio half answers with messages that
 * the bench collects, the GUI half through a log that the library exports and that reading
 * empties. The GUI callback tests call the host by opcode with the module's own record, as the
 * library would. The library must be loaded before its log can be read, and a document object has
 * to be closed while the library is still there.
 */
#include "catalogue/IPlug.h"
#include "catalogue/ModuleLibraryLoader.h"
#include "catalogue/ModuleRegistry.h"
#include "catalogue/Module_Info_Plugin.h"
#include "core/FileVersion.h"
#include "core/MetaData.h"
#include "document/imbedded_file.h"
#include "engine/queues/QueueMessageHeader.h"
#include "gui/GuiValueHolders.h"
#include "gui/Skins.h"
#include "gui/VisualObject.h"
#include "gui/variable.h"
#include "hosting/CPlugin2.h"
#include "hosting/ug_plugin2.h"
#include "platform/mfc/CArchive.h"
#include "platform/mfc/CMemFile.h"
#include "platform/vst/VstAbi.h"
#include "platform/win32/CodePages.h"
#include "platform/win32/FileSystem.h"
#include "platform/win32/MessageBox.h"
#include "shell/LoadTimeRegistrations.h"
#include "support/ModuleTestBench.h"

#include "ModuleFolderTest.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace
{
// The empty wide literal in front makes the joined literal wide, so the macro must expand to a
// plain string literal.
const std::wstring kLibraryPath = L"" KV_TEST_SDK2_MODULE_PATH;

// Writes the gain library into the test folder, registers it in a registry of the fixture's own
// and keeps the resulting type for the tests.
class Sdk2ModuleHost : public ModuleFolderTest
{
protected:
    Sdk2ModuleHost() : ModuleFolderTest("kv_sdk2_") {}

    // A fatal failure in here makes gtest skip the test body, which is why the bodies use type
    // without checking it first.
    void SetUp() override
    {
        ModuleFolderTest::SetUp();

        std::vector<uint8_t> bytes;
        ASSERT_TRUE(ReadFileBytes(kLibraryPath, 64 << 20, bytes));
        // The embedded name is a full Windows path, while the registration below passes the bare
        // file name along with the path that WriteToFolder returned.
        target = imbedded_file(L"C:\\Modules\\TestGain2.kvp", bytes)
                     .WriteToFolder(folder, int64_t(std::time(nullptr)));
        ASSERT_EQ(registry.RegisterPluginFile(L"", L"TestGain2.kvp", target), PluginFileKind::Sdk2Library);
        // A type that is not in the catalogue and a type of another class both end as null here,
        // so the one assertion covers both.
        type = dynamic_cast<Module_Info_Plugin*>(registry.Find(L"KvTestSdk2Gain"));
        ASSERT_NE(type, nullptr);
    }
    // The library file is opened again when the object is created, since the catalogue lets go of
    // it after reading. The file at target must therefore still exist when this is called.
    ug_plugin2& Make(ModuleTestBench& bench)
    {
        auto* host = dynamic_cast<ug_plugin2*>(type->CreateDspObject());
        EXPECT_NE(host, nullptr);
        bench.AddModule(host);
        return *host;
    }

    // Collects the data words of the bench's sdk messages from one module with one id. The id is
    // in bytes 0 to 3 and the data starts at byte 8, so a payload of 48 bytes gives ten words. The
    // size is tested before the id is read, so a payload shorter than the two leading words is
    // skipped.
    static std::vector<std::vector<int32_t>> SdkMessages(const ModuleTestBench& bench, int32_t handle,
                                                         int32_t id)
    {
        std::vector<std::vector<int32_t>> found;
        for (const auto& m : bench.Messages())
        {
            if (m.handle == handle && m.id == QueueMessageId::sdk && m.payload.size() >= 8 &&
                m.IntAt(0) == id)
            {
                found.push_back(Ints(m.payload, 8));
            }
        }
        return found;
    }

    // Where the library was written; the missing-file test deletes it from there.
    std::wstring target;
    ModuleRegistry registry; // declared after the folder: its types hold the library until it goes
    // Found in registry and not owned here; it must not be used once the registry is gone.
    Module_Info_Plugin* type = nullptr;
};
} // namespace

TEST_F(Sdk2ModuleHost, TheCatalogueDescribesTheLibrarysModuleAndItProcessesPinValuesBeforeItsEvents)
{
    EXPECT_EQ(type->GetNameText(), L"Test Gain 2");
    EXPECT_EQ(type->GetFileName(), L"TestGain2");
    EXPECT_EQ(type->DspPins().size(), 4u);
    EXPECT_FALSE(type->HoldsLoadedDll()) << "the catalogue frees the library after reading it";

    ModuleTestBench bench(44100.0f, 512);
    ug_plugin2& host = Make(bench);
    bench.SetInput(host, L"Signal In", 0.5f, 0);
    bench.SetInput(host, L"Gain", 1.5f, 0);
    bench.SetInput(host, L"Gain", 2.0f, 100);
    bench.Record(host, L"Signal Out");
    bench.Run(256);

    const std::vector<float> out = bench.Output(host, L"Signal Out");
    ASSERT_EQ(out.size(), 256u);
    EXPECT_FLOAT_EQ(out[0], 0.75f);
    EXPECT_FLOAT_EQ(out[99], 0.75f);
    EXPECT_FLOAT_EQ(out[100], 1.0f) << "the gain variable holds the new value when the sub-block starts";

    bool gainEvent = false;
    // The event log may arrive in more than one message, so the search goes through them all and
    // one match is enough.
    for (const auto& log : SdkMessages(bench, host.handle, 1))
    {
        // Needs a whole record of five words, so an incomplete tail is not read. Adding to i
        // instead of subtracting from the size keeps an empty log from wrapping round.
        for (size_t i = 0; i + 4 < log.size(); i += 5)
        {
            // (time, type, first, third argument, module clock when the event came)
            gainEvent |= log[i] == 100 && log[i + 1] == 0 && log[i + 3] == 1 && log[i + 4] == 100;
        }
    }
    EXPECT_TRUE(gainEvent) << "a pin event arrives as type 0 for its pin at its time";
}

// Message 2 carries no data and makes the library try a series of odd calls; it reports the
// answers together in one message with id 3. The answers are compared as one list, so their order
// counts as well as their values.
TEST_F(Sdk2ModuleHost, WhatAModulePassesInIsCheckedAndEventsItQueuesInThePastAreDueAtOnce)
{
    ModuleTestBench bench(44100.0f, 512);
    ug_plugin2& host = Make(bench);
    // Moves the module's clock on to 256 first, so that an event for a past time can be told from
    // one for the start of the run.
    bench.Run(256);

    // Eight zero bytes are an id and a size of 0; only the id is filled in below.
    std::vector<uint8_t> bytes(8, 0);
    const int32_t id = 2;
    std::memcpy(bytes.data(), &id, 4);
    BytesInputStream stream(bytes);
    host.OnGuiMessage(QueueMessageId::sdk, stream);

    const auto answers = SdkMessages(bench, host.handle, 3);
    ASSERT_EQ(answers.size(), 1u);
    const std::vector<int32_t> expected = {
        -1,     // output change for pin 99
        1,      // sample pointer of pin 99: none
        -1,     // a record that is not the host's own
        120540, // the version, asked without a record
        0,      // an event queued 100000 samples ago
        -1,     // an event carrying an engine routine is refused
        1,      // a text into the 50-byte buffer
        1,      //   terminated within it, nothing written past it
        4,      // pin count
        120540, // the version asked inside makeModule
    };
    EXPECT_EQ(answers[0], expected);

    // Drops the logs of the first run, so that the search below sees only what the next call
    // delivered.
    bench.ClearMessages();
    bench.Run(64);
    bool late = false;
    for (const auto& log : SdkMessages(bench, host.handle, 1))
    {
        for (size_t i = 0; i + 4 < log.size(); i += 5)
        {
            if (log[i + 1] == 14)
            {
                // The event was queued for 100000 samples before the clock, about -99744, so a
                // time of at least 256 that equals the module's clock shows that it was moved up.
                // This is a plain assignment: if several events of type 14 came, the last would
                // decide.
                late = log[i + 2] == 7 && log[i] >= 256 && log[i] == log[i + 4];
            }
        }
    }
    EXPECT_TRUE(late) << "the queued event came in the next call, at the module's clock";
}

// Runs the same question with the host playing, stopped and giving no record. The sample position
// moves on in both answered cases, but the musical positions move only while the transport plays.
TEST_F(Sdk2ModuleHost, TheHostTimeAskedMidBlockIsTheEnginesRecordMovedToTheInternalBlock)
{
    struct Case
    {
        const char* name;
        bool hostAnswers;
        bool playing;
    };
    const Case cases[] = {
        {"playing", true, true}, {"stopped", true, false}, {"no host record", false, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ModuleTestBench bench(48000.0f, 512); // internal block 128
        ug_plugin2& host = Make(bench);
        if (c.hostAnswers)
        {
            VstTimeInfo time{};
            time.samplePos = 1000.0;
            time.sampleRate = 48000.0;
            time.ppqPos = 8.0;
            time.tempo = 120.0;
            time.barStartPos = 4.0;
            time.timeSigNumerator = 3;
            time.samplesToNextClock = 17;
            // The flag for the quarter-note position is left out here although ppqPos is filled
            // in; the module's record must carry that flag all the same, as checked below.
            time.flags = kVstTempoValid | kVstTimeSigValid | (c.playing ? kVstTransportPlaying : 0);
            bench.SetHostTimeInfo(time);
        }
        std::vector<uint8_t> bytes(12, 0);
        // The words are the id 4, a size of 4 bytes and one data word, the sample at which to ask.
        // 256 / 128 is 2, the third block counted from zero.
        const int32_t message[3] = {4, 4, 256}; // ask in the third internal block of the host block
        std::memcpy(bytes.data(), message, sizeof message);
        BytesInputStream stream(bytes);
        host.OnGuiMessage(QueueMessageId::sdk, stream);
        bench.Run(512);

        const auto reports = SdkMessages(bench, host.handle, 5);
        ASSERT_EQ(reports.size(), 1u);
        // The first word says whether there was an answer, and the record follows as 32-bit words.
        // It is copied out with memcpy because a vector of ints cannot be read in place as a
        // structure with doubles.
        ASSERT_EQ(reports[0].size(), 1 + sizeof(Sdk2TimeInfo) / 4);
        Sdk2TimeInfo got;
        std::memcpy(&got, reports[0].data() + 1, sizeof got);
        ASSERT_FALSE(bench.TimeInfoRequests().empty());
        // Only these two bits are compared, so the request may ask the host for more, but it must
        // ask for both the position and the bars.
        EXPECT_EQ(bench.TimeInfoRequests().back() & (kVstPpqPosValid | kVstBarsValid),
                  kVstPpqPosValid | kVstBarsValid);
        if (!c.hostAnswers)
        {
            EXPECT_EQ(reports[0][0], 0) << "no record: the answer is null";
            EXPECT_EQ(got.flags, 0x5A5A5A5A) << "and the module's record is left alone";
            continue;
        }
        EXPECT_EQ(reports[0][0], 1);
        // The host's 1000 plus the 256 samples already played of this host block.
        EXPECT_EQ(got.samplePos, 1256.0);
        EXPECT_EQ(got.tempo, 120.0);
        EXPECT_EQ(got.sampleRate, 48000.0);
        EXPECT_EQ(got.timeSigNumerator, 3);
        EXPECT_EQ(got.flags & (kVstPpqPosValid | kVstTempoValid | kVstTimeSigValid),
                  kVstPpqPosValid | kVstTempoValid | kVstTimeSigValid);
        if (c.playing)
        {
            // 120 bpm at 48 kHz: 0.001 MIDI clocks per sample, 256 samples on.
            const double clocks = 8.0 * 24.0 + 0.256;
            // 120 bpm is 2 beats or 48 clocks a second, and 48 / 48000 is 0.001 clocks per sample.
            // Beat 8 is clock 192, so 256 samples later it is clock 192.256. The factor is 1/24 as
            // a double and turns that back into about 8.0107 beats.
            EXPECT_DOUBLE_EQ(got.ppqPos, clocks * 0.041666666666666664);
            EXPECT_DOUBLE_EQ(got.barStartPos, 8.0);
            // The clock counted to is 192, which already lies behind, so the result is negative,
            // about -256. The division is written out because the cast cuts towards zero, and a
            // rounding error could make a literal -256 wrong by one.
            EXPECT_EQ(got.samplesToNextClock, int32_t((192.0 - clocks) / 0.001));
        }
        else
        {
            // While stopped, the musical values come through just as the host gave them, without
            // the 256 samples added.
            EXPECT_EQ(got.ppqPos, 8.0);
            EXPECT_EQ(got.barStartPos, 4.0);
            EXPECT_EQ(got.samplesToNextClock, 17);
        }
    }
}

// The file is deleted after registration, so the type is still in the catalogue and the failure
// comes only when a module is made.
TEST_F(Sdk2ModuleHost, ALibraryGoneFromTheDataFolderIsReportedAndMakesNothing)
{
    fs::remove(ToNativePath(target));
    EXPECT_EQ(type->CreateDspObject(), nullptr);
    const auto messages = MessageBoxSink::Messages();
    ASSERT_EQ(messages.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests the beginning
    // of the text and leaves the rest of the message free.
    EXPECT_EQ(messages[0].text.rfind(L"Can't load Module:", 0), 0u) << WStringToUtf8(messages[0].text);
}

namespace
{
// Asks for the number of words with a null buffer, then fetches them. The tests count on the log
// being empty afterwards, so a call whose result is ignored serves to discard earlier entries. The
// export takes no module, so the log belongs to the library as a whole.
std::vector<int32_t> TakeGuiLog(Module_Info_Plugin& type)
{
    auto take = reinterpret_cast<int32_t (*)(int32_t*, int32_t)>(type.Symbol("kvTestSdk2GuiLog"));
    EXPECT_NE(take, nullptr);
    if (take == nullptr)
    {
        return {};
    }
    std::vector<int32_t> log(size_t(take(nullptr, 0)));
    take(log.data(), int32_t(log.size()));
    return log;
}

// The size is written as given and not worked out from the words, so that a message can claim a
// wrong one: SdkMessage(9, 8, {77}) has 12 bytes, announces 8 bytes of data and holds 4.
std::vector<uint8_t> SdkMessage(int32_t id, int32_t size, std::initializer_list<int32_t> words)
{
    std::vector<int32_t> ints = {id, size};
    ints.insert(ints.end(), words);
    std::vector<uint8_t> bytes(ints.size() * 4);
    std::memcpy(bytes.data(), ints.data(), bytes.size());
    return bytes;
}
} // namespace

TEST_F(Sdk2ModuleHost, TheDocumentObjectOpensTheGuiHalfAnswersItsRequestsAndPassesMessagesOn)
{
    ASSERT_EQ(type->GetDocumentFactory(), &CPlugin2::Create);
    // The log can only be looked up in a loaded library, so loading comes before the first read,
    // and that read drops anything logged before the document object exists.
    ASSERT_TRUE(type->EnsureLoaded());
    TakeGuiLog(*type);

    std::unique_ptr<CUG> document(type->GetDocumentFactory()(type));
    auto* module = dynamic_cast<CPlugin2*>(document.get());
    ASSERT_NE(module, nullptr);
    module->Initialise(false);
    ASSERT_NE(module->GuiRecord(), nullptr);

    // These words were logged while Initialise ran. The log is flat, without separators between
    // the answers, so one word more or fewer shifts all that follow it.
    const std::vector<int32_t> opened = {
        0,
        0,
        0, // opened, not from a file
        5, // length of the name "Gain" with its terminator
        'G',
        'a',
        0,   // the name cut to a 3-character buffer, terminator included
        'x', //   and nothing written past it
        4,   // pin count
        1,   // a pin outside the list
        0,   // an opcode past the last one
        0,   // a message for the audio half while no engine runs: dropped
        module->Handle(),
    };
    EXPECT_EQ(TakeGuiLog(*type), opened);
    EXPECT_EQ(module->GetPreferredSize(), (CSize{40, 30}));
    EXPECT_EQ(module->PanelFlags() & 0x1, 0x1);

    // A delivered message is logged as opcode 6, its size, its id and its data. The other two
    // announce 8 bytes where 4 follow, or a negative size, and must leave no trace in the log.
    const struct
    {
        const char* what;
        std::vector<uint8_t> bytes;
        std::vector<int32_t> logged;
    } messages[] = {
        {"a message", SdkMessage(9, 4, {77}), {6, 4, 9, 77}},
        {"a size beyond the bytes", SdkMessage(9, 8, {77}), {}},
        {"a negative size", SdkMessage(9, -4, {77}), {}},
    };
    for (const auto& m : messages)
    {
        BytesInputStream stream(m.bytes);
        module->OnMessage(QueueMessageId::sdk, stream);
        EXPECT_EQ(TakeGuiLog(*type), m.logged) << m.what;
    }

    // Destroying the object makes the library log opcode 1. The log can still be read after that
    // because the type, not the document object, keeps the library loaded.
    document.reset();
    EXPECT_EQ(TakeGuiLog(*type), (std::vector<int32_t>{1, 0, 0})) << "the GUI half is closed with the object";
}

// Reads the same four numbers under file versions that include both sides of the step from 110999
// to 111000. The object is made without a type, so no library is involved.
TEST(Sdk2DocumentRecord, ThePanelRectangleFollowsThePluginRecordInEveryVersion)
{
    for (const int32_t version : {100000, 110999, 111000, 120000})
    {
        FileVersionScope scope(version);
        std::vector<uint8_t> bytes(16);
        const int32_t rect[4] = {3, 4, 53, 24};
        std::memcpy(bytes.data(), rect, 16);
        {
            CPlugin2 module;
            CMemFile file(bytes.data(), bytes.size());
            CArchive ar(&file, CArchive::load);
            module.ReadOwnRecord(ar);
            EXPECT_EQ(module.GetRect(kPanelView), (DocRect{3, 4, 53, 24})) << version;
            EXPECT_EQ(module.GetRect(kStructureView), DocRect{}) << version;
        }
        // The second read gets 12 of the 16 bytes, so the fourth number is missing. It must end in
        // an end-of-file exception and not in a rectangle with a made-up edge.
        CPlugin2 cut;
        CMemFile file(bytes.data(), 12);
        CArchive ar(&file, CArchive::load);
        bool endOfFile = false;
        try
        {
            cut.ReadOwnRecord(ar);
        }
        catch (CArchiveException& e)
        {
            endOfFile = e.m_cause == CArchiveException::endOfFile;
            // Drops the archive without the normal close, as MFC code does after a failed read, so
            // that its destructor has nothing left to finish.
            ar.Abort();
        }
        EXPECT_TRUE(endOfFile) << version;
    }
}

// This library exports no "makeModule", so its module is driven through a record of the older kind
// and has no CPlugin2 document object.
TEST_F(Sdk2ModuleHost, ALibraryWithOnlyTheOlderEntryIsDrivenThroughItWithItsEventsBeforeOneProcessCall)
{
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ReadFileBytes(L"" KV_TEST_SDK2_MAIN_MODULE_PATH, 64 << 20, bytes));
    const std::wstring mainTarget = imbedded_file(L"C:\\Modules\\TestMainGain.kvp", bytes)
                                        .WriteToFolder(folder, int64_t(std::time(nullptr)));
    ASSERT_EQ(registry.RegisterPluginFile(L"", L"TestMainGain.kvp", mainTarget), PluginFileKind::Sdk2Library);
    auto* mainType = dynamic_cast<Module_Info_Plugin*>(registry.Find(L"KvTestSdk2MainGain"));
    ASSERT_NE(mainType, nullptr);
    EXPECT_NE(mainType->GetDocumentFactory(), &CPlugin2::Create) << "no GUI half without \"makeModule\"";

    ModuleTestBench bench(44100.0f, 512);
    auto* host = dynamic_cast<ug_plugin2*>(mainType->CreateDspObject());
    ASSERT_NE(host, nullptr);
    EXPECT_NE(host->MainRecord(), nullptr);
    bench.AddModule(host);
    bench.SetInput(*host, L"Signal In", 0.5f, 0);
    bench.SetInput(*host, L"Gain", 3.0f, 0);
    bench.Record(*host, L"Signal Out");
    // Two runs of 64 frames are recorded one after the other, which gives the 128 samples below.
    // Sample 127 comes from the second run and shows that the gain of 3.0 holds: 0.5 * 3.0 is 1.5.
    bench.Run(64);
    bench.Run(64);
    EXPECT_TRUE(MessageBoxSink::Messages().empty())
        << "the library is not refused for lacking \"makeModule\"";

    const std::vector<float> out = bench.Output(*host, L"Signal Out");
    ASSERT_EQ(out.size(), 128u);
    EXPECT_FLOAT_EQ(out[0], 1.5f) << "the gain is in the module's variable before the process call";
    EXPECT_FLOAT_EQ(out[127], 1.5f);

    bool gainEvent = false;
    for (const auto& log : SdkMessages(bench, host->handle, 1))
    {
        // Records here are three words long, against five for the other library, because no first
        // argument and no module clock are logged.
        for (size_t i = 0; i + 2 < log.size(); i += 3)
        {
            // (time, type, third argument): a pin event is type 0 with the pin number last
            gainEvent |= log[i] == 0 && log[i + 1] == 0 && log[i + 2] == 1;
        }
    }
    EXPECT_TRUE(gainEvent) << "pin events reach the dispatcher";
}

// Registers one library under six identities. The id decides whether it is accepted, and the way
// it describes itself decides where the name and the file text come from.
TEST_F(Sdk2ModuleHost, ALibraryWithOnlyMakeModuleDescribesItsOneModuleItselfUnlessItsIdIsRefused)
{
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ReadFileBytes(L"" KV_TEST_SDK2_BARE_MODULE_PATH, 64 << 20, bytes));
    struct Case
    {
        const char* id;
        bool answersProperties; // else it tells its name and id through opcodes 5 and 4
        bool registered;
    };
    // The two refused texts are matched differently: CK200 is refused inside a longer id such as
    // XCK200Y too, while PIRET is refused only as the whole id, so PIRETS is accepted.
    const Case cases[] = {
        {"KvTestSdk2Bare", true, true}, {"KvTestSdk2Told", false, true}, {"XCK200Y", true, false},
        {"CK200", false, false},        {"PIRET", false, false},         {"PIRETS", true, true},
    };
    // Keeps the first type that was accepted, so that one of these modules can be run after the
    // loop.
    Module_Info_Plugin* playable = nullptr;
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const Case& c = cases[i];
        SCOPED_TRACE(c.id);
        // Each case its own copy, so that each is a library of its own with its own identity.
        const std::wstring name = L"Bare" + std::to_wstring(i) + L".kvp";
        const std::wstring copy =
            imbedded_file(name, bytes).WriteToFolder(folder, int64_t(std::time(nullptr)));
        // The test holds the library open itself while it is being registered. Opening the same
        // file again gives the same loaded copy, so the identity set below is still there when the
        // registry asks for it. Setting it must come before RegisterPluginFile.
        void* handle = ::dlopen(WStringToUtf8(copy).c_str(), RTLD_NOW);
        ASSERT_NE(handle, nullptr);
        using SetIdentity = void (*)(const char*, int32_t);
        reinterpret_cast<SetIdentity>(::dlsym(handle, "kvTestSdk2BareSetIdentity"))(c.id,
                                                                                    c.answersProperties);
        // Modules are numbered from zero, so the count before registration is the number a new one
        // gets. For a refused id the same count shows that nothing was added.
        const size_t before = registry.Modules().size();
        const PluginFileKind kind = registry.RegisterPluginFile(L"", name, copy);
        auto* found = dynamic_cast<Module_Info_Plugin*>(registry.Find(Utf8ToWString(c.id)));
        if (c.registered)
        {
            EXPECT_EQ(kind, PluginFileKind::Sdk2Library);
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->GetModuleIndex(), int32_t(before)) << "the catalogue's next number";
            EXPECT_EQ(found->GetExtraNumber(), 7);
            EXPECT_EQ(found->GetNameText(), c.answersProperties ? L"Triple (told)" : L"Bare Triple");
            // A library that only tells its name and id gives no file text, and its id stands in
            // for it.
            EXPECT_EQ(found->GetFileName(), c.answersProperties ? L"TripleFile" : Utf8ToWString(c.id));
            EXPECT_EQ(found->DspPins().size(), 2u);
            EXPECT_EQ(found->GetDocumentFactory(), &CPlugin2::Create);
            playable = playable != nullptr ? playable : found;
        }
        else
        {
            EXPECT_EQ(kind, PluginFileKind::ModuleUnavailable);
            EXPECT_EQ(found, nullptr);
            EXPECT_EQ(registry.Modules().size(), before);
        }
        ::dlclose(handle);
    }
    EXPECT_TRUE(MessageBoxSink::Messages().empty());

    ASSERT_NE(playable, nullptr);
    ModuleTestBench bench(44100.0f, 512);
    auto* host = dynamic_cast<ug_plugin2*>(playable->CreateDspObject());
    ASSERT_NE(host, nullptr);
    bench.AddModule(host);
    bench.SetInput(*host, L"Signal In", 0.5f, 0);
    bench.Record(*host, L"Signal Out");
    bench.Run(64);
    const std::vector<float> out = bench.Output(*host, L"Signal Out");
    ASSERT_EQ(out.size(), 64u);
    // This module has no gain pin and triples its input: 0.5 * 3 is 1.5.
    EXPECT_FLOAT_EQ(out[63], 1.5f);
}

// Uses the process-wide registry, not one of its own, so the load-time registrations must have run
// before the type can be found.
TEST(PluginType, TheBuiltInTypeMakesAHostWithoutALibraryThatListsNoPinsAndRunsNothing)
{
    RunLoadTimeRegistrations();
    Module_Info* type = ModuleRegistry::Instance().Find(L"Plugin");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->GetFlags(), 0x1100u);

    ModuleTestBench bench(44100.0f, 64);
    auto* host = dynamic_cast<ug_plugin2*>(type->CreateDspObject());
    ASSERT_NE(host, nullptr);
    bench.AddModule(host);
    EXPECT_TRUE(host->pins.empty());
    bench.Run(128);
    EXPECT_TRUE(bench.Messages().empty());
}

namespace
{
// What the host passes with mouse and paint events, and what capture requests point at.
struct AreaRecord
{
    int32_t width;
    int32_t height;
    void* visual;
};

// Opens the GUI half of the gain module for the tests, with no engine and no document around it.
// The tests then act as the library and call the host by opcode.
class Sdk2GuiCallback : public Sdk2ModuleHost
{
protected:
    void SetUp() override
    {
        Sdk2ModuleHost::SetUp();
        ASSERT_TRUE(type->EnsureLoaded());
        document.reset(type->GetDocumentFactory()(type));
        module = dynamic_cast<CPlugin2*>(document.get());
        ASSERT_NE(module, nullptr);
        module->Initialise(false);
        ASSERT_NE(module->GuiRecord(), nullptr);
        // Drops what the module logged while opening, so that a test sees only the entries it
        // causes itself.
        TakeGuiLog(*type);
    }
    // Closing the document object calls into the library, so it must happen before the base class
    // clears up.
    void TearDown() override
    {
        document.reset();
        Sdk2ModuleHost::TearDown();
    }

    // Uses the module's own record, by which the host finds the module that is calling. For some
    // opcodes index and value carry addresses cast to integers and not numbers.
    intptr_t Call(int32_t opcode, intptr_t index = 0, intptr_t value = 0, void* pointer = nullptr,
                  float option = 0.0f)
    {
        return CPlugin2::GuiCallback(module->GuiRecord(), opcode, index, value, pointer, option);
    }
    // Adds a pin the way a module does.
    void AddPin(const char* name, int32_t datatype, int32_t direction)
    {
        // Opcode 8 takes the datatype as index, the direction as value and the name as pointer.
        // The cast is needed only because the pointer parameter is not const.
        EXPECT_EQ(Call(8, datatype, direction, const_cast<char*>(name)), 0) << name;
    }
    // A pin's position among the module's plugs, as the module names it.
    intptr_t Position(const wchar_t* name) const
    {
        return module->GetPlugIndex(module->FindPlugByName(name));
    }

    std::unique_ptr<CUG> document;
    // The same object as document, seen as its real class; document owns it.
    CPlugin2* module = nullptr;
};

// Stands in for a panel control and counts how often the value it is attached to reports a change.
template<class T, class M>
class CountingControl : public control_std<T, M>
{
public:
    void OnValueChanged() override { ++changes; }
    int changes = 0;
};
} // namespace

// The gain module starts with 4 pins and 7 are added, which makes 11. The cases below treat
// datatype 0 as enum, 1 as text, 4 as bool, 6 as float and 8 as int.
TEST_F(Sdk2GuiCallback, PinsTheModuleAddsAreReadAndWrittenInTheirDatatype)
{
    AddPin("Mode", 0, 0);
    AddPin("On", 4, 0);
    AddPin("Level2", 6, 0);
    AddPin("Count", 8, 0);
    AddPin("Label", 1, 0);
    AddPin("Steer", 6, 1);
    AddPin("Quiet", 6, 2);
    EXPECT_EQ(module->GetPlugCount(), 11u);
    const intptr_t mode = Position(L"Mode");
    const intptr_t on = Position(L"On");
    const intptr_t level = Position(L"Level2");
    const intptr_t count = Position(L"Count");
    const intptr_t label = Position(L"Label");
    const intptr_t gainPin = Position(L"Gain");
    ASSERT_GE(std::min({mode, on, level, count, label, gainPin}), 0);
    EXPECT_EQ(module->FindPlugByName(L"Mode")->GetDirection(), kPinOutput) << "0 asks for an output";
    EXPECT_EQ(module->FindPlugByName(L"Steer")->GetDirection(), kPinInput) << "1 asks for an input";
    EXPECT_EQ(module->FindPlugByName(L"Quiet")->GetDirection(), kPinOutput);
    EXPECT_TRUE(module->FindPlugByName(L"Quiet")->IsMinimised()) << "any other value: an output kept aside";

    // An enum keeps 16 bits with their sign: 70000 - 65536 is 4464, and -3 stays -3. The float
    // case passes 99 as its integer value to show that only the float argument counts for that
    // datatype.
    const struct
    {
        const char* what;
        intptr_t pin;
        intptr_t value;
        float option;
        int32_t readWord;
        float readFloat;
    } cases[] = {
        {"enum, sign-extended from 16 bits", mode, -3, 0.0f, -3, 0.0f},
        {"enum cut to 16 bits", mode, 70000, 0.0f, 4464, 0.0f},
        {"bool", on, 5, 0.0f, 1, 0.0f},
        {"float from the float argument", level, 99, 2.5f, 0, 2.5f},
        {"int", count, 123456, 0.0f, 123456, 0.0f},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Call(15, c.pin, c.value, nullptr, c.option), 0) << c.what;
        // Filled with a pattern first, so that a read which answers 0 without writing anything
        // fails the comparison.
        int32_t word = 0x55555555;
        EXPECT_EQ(Call(14, c.pin, 0, &word), 0) << c.what;
        if (module->GetPlug(size_t(c.pin))->GetDatatype() == 6)
        {
            float real = 0.0f;
            // Opcode 14 writes the bits of the float into the same 32-bit word, so they are copied
            // over and not converted.
            std::memcpy(&real, &word, 4);
            EXPECT_FLOAT_EQ(real, c.readFloat) << c.what;
        }
        else
        {
            EXPECT_EQ(word, c.readWord) << c.what;
        }
    }

    int32_t untouched = 0x55555555;
    // The answer is 0 here too, unlike the 1 for a position outside the list, so only the
    // untouched word shows that nothing was read.
    EXPECT_EQ(Call(14, label, 0, &untouched), 0);
    EXPECT_EQ(untouched, 0x55555555) << "a text pin has no fixed-size form";

    // A DSP pin without GUI value is read from its text.
    float gain = 0.0f;
    EXPECT_EQ(Call(14, gainPin, 0, &gain), 0);
    EXPECT_FLOAT_EQ(gain, 1.0f);

    // Texts both ways, narrow on the module's side.
    EXPECT_EQ(Call(6, label, 0, const_cast<char*>("Hello")), 0);
    EXPECT_EQ(module->GetPlug(size_t(label))->GetValueText(), L"Hello");
    EXPECT_EQ(Call(6, count, 0, const_cast<char*>("-17")), 0);
    auto* first = reinterpret_cast<const char*>(Call(7, label));
    EXPECT_STREQ(first, "Hello");
    EXPECT_STREQ(reinterpret_cast<const char*>(Call(7, count)), "-17");

    EXPECT_EQ(Call(16, mode, 0, const_cast<char*>("Slow,Fast")), 0);
    EXPECT_EQ(GuiValueEnumList(module->GetPlug(size_t(mode))->GetGuiValue()), L"Slow,Fast");

    // The name is taken before the removal, because the next pin then moves into this position.
    // Positions after it that were looked up earlier are out of date from here on.
    const std::wstring after = module->GetPlug(size_t(on) + 1)->GetName();
    EXPECT_EQ(Call(26, on), 0);
    EXPECT_EQ(module->GetPlugCount(), 10u);
    EXPECT_EQ(module->FindPlugByName(L"On"), nullptr);
    EXPECT_EQ(module->GetPlug(size_t(on))->GetName(), after) << "the pins after it move up";
}

TEST_F(Sdk2GuiCallback, APinChangeReachesTheModuleAndAnUnchangedWriteNotifiesNobody)
{
    AddPin("Level2", 6, 0);
    const intptr_t level = Position(L"Level2");
    auto* value = dynamic_cast<variable_base<float, MetaData_ranged<float>>*>(
        module->GetPlug(size_t(level))->GetGuiValue());
    ASSERT_NE(value, nullptr);
    CountingControl<float, MetaData_ranged<float>> panel;
    ASSERT_TRUE(panel.Attach(value));
    // Attaching may already have notified the control, so counting starts afresh here.
    panel.changes = 0;
    TakeGuiLog(*type);

    panel.SetValueFromControl(0.25f);
    EXPECT_EQ(TakeGuiLog(*type), (std::vector<int32_t>{7, int32_t(level), 0}))
        << "a panel edit tells the module the pin's position";

    EXPECT_EQ(Call(15, level, 0, nullptr, 0.25f), 0);
    EXPECT_EQ(panel.changes, 0) << "the same value notifies nobody";
    // 0.25 to 0.75 is a real change, so the panel hears of it once, while the module that made it
    // gets no entry in its log.
    EXPECT_EQ(Call(15, level, 0, nullptr, 0.75f), 0);
    EXPECT_EQ(panel.changes, 1);
    EXPECT_FLOAT_EQ(value->GetValue(), 0.75f);
    EXPECT_TRUE(TakeGuiLog(*type).empty()) << "the module's own write is not echoed back";
    // The control is a local that goes before the document does, so the value has to let go of it
    // first or it would keep a dangling pointer.
    value->RemoveControl(&panel);
    panel.Detach();
}

TEST_F(Sdk2GuiCallback, PinPositionsBufferSizesAndPanelObjectsFromTheModuleAreRefused)
{
    // The first position past the end, the nearest one that must be refused.
    const intptr_t pins = intptr_t(module->GetPlugCount());
    int32_t word = 0x55555555;
    char16_t wide[8] = {u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x'};
    // A real visual object, but not one built for this module, so it must be turned away for whose
    // it is and not for being invalid.
    CVisualOb stranger;
    AreaRecord strangerArea{10, 10, &stranger};
    CPoint point{3, 4};
    CRect rect{0, 0, 5, 5};
    // What a refusal looks like depends on the opcode: reading a value gives 1, a name length,
    // capture query, window or font gives 0, and the others give -1.
    const struct
    {
        const char* what;
        int32_t opcode;
        intptr_t index;
        intptr_t value;
        void* pointer;
        intptr_t answer;
    } cases[] = {
        {"set from text, past the end", 6, pins, 0, const_cast<char*>("1"), -1},
        {"set from text, negative", 6, -1, 0, const_cast<char*>("1"), -1},
        {"read, past the end", 14, pins, 0, &word, 1},
        {"read, negative", 14, -1, 0, &word, 1},
        {"write, past the end", 15, pins, 1, nullptr, -1},
        {"list text, past the end", 16, pins, 0, const_cast<char*>("a,b"), -1},
        {"name length, past the end", 17, pins, 0, nullptr, 0},
        {"name, past the end", 17, pins, 8, wide, -1},
        {"name, size below 1", 17, 0, -5, wide, -1},
        {"file name, size 0", 23, 0, 0, wide, -1},
        {"full path, size 0", 24, 0, 0, wide, -1},
        {"remove, past the end", 26, pins, 0, nullptr, -1},
        {"remove, negative", 26, -1, 0, nullptr, -1},
        {"pin property, past the end", 32, pins, 0, nullptr, -1},
        {"add a pin of an audio datatype", 8, 5, 0, const_cast<char*>("Audio"), -1},
        {"add a pin without a name", 8, 6, 0, nullptr, -1},
        {"capture for a panel object not ours", 18, 0, 0, &strangerArea, -1},
        {"release for a panel object not ours", 19, 0, 0, &strangerArea, -1},
        {"capture query for a panel object not ours", 20, 0, 0, &strangerArea, 0},
        {"window of a panel object not ours", 12, reinterpret_cast<intptr_t>(&stranger), 0, nullptr, 0},
        {"map a point from a panel object not ours", 28, reinterpret_cast<intptr_t>(&stranger),
         reinterpret_cast<intptr_t>(&stranger), &point, -1},
        {"screen point of a panel object not ours", 29, reinterpret_cast<intptr_t>(&stranger), 0, &point, -1},
        {"invalidate a panel object not ours", 30, reinterpret_cast<intptr_t>(&stranger), 0, &rect, -1},
        {"font of a panel object not ours", 10, reinterpret_cast<intptr_t>(&stranger),
         reinterpret_cast<intptr_t>("Normal"), &word, 0},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Call(c.opcode, c.index, c.value, c.pointer), c.answer) << c.what;
    }
    EXPECT_EQ(module->GetPlugCount(), size_t(pins)) << "nothing added or removed";
    EXPECT_EQ(word, 0x55555555) << "nothing read into the module's word";
    EXPECT_EQ(wide[0], u'x') << "nothing written into a buffer the module sized below 1";
    EXPECT_EQ(point, (CPoint{3, 4}));
    EXPECT_EQ(CVisualOb::GetCapture(), nullptr);
    EXPECT_EQ(Call(7, pins), Call(7, -1)) << "a refused text is still a readable empty text";
    EXPECT_STREQ(reinterpret_cast<const char*>(Call(7, pins)), "");
}

TEST_F(Sdk2GuiCallback, TextsGoIntoModuleBuffersWithinTheirSizeAndACutIsReported)
{
    // "Gain" (pin 1), the type's file text "TestGain2".
    const struct
    {
        const char* what;
        int32_t opcode;
        intptr_t index;
        intptr_t size;
        std::u16string written;
        intptr_t answer;
    } cases[] = {
        {"name that fits", 17, 1, 8, u"Gain", 0},
        {"name exactly with its terminator", 17, 1, 5, u"Gain", 0},
        {"name cut", 17, 1, 4, u"Gai", -1},
        {"name into one character", 17, 1, 1, u"", -1},
        {"file text that fits", 23, 0, 10, u"TestGain2", 0},
        {"file text cut", 23, 0, 5, u"Test", -1},
    };
    // Sizes count characters with the terminator: "Gain" needs 5, so 5 fits and 4 leaves "Gai",
    // and "TestGain2" needs 10. The buffer of 12 is larger than any size passed, so a write past
    // the size hits an x and shows up.
    for (const auto& c : cases)
    {
        std::u16string buffer(12, u'x');
        EXPECT_EQ(Call(c.opcode, c.index, c.size, buffer.data()), c.answer) << c.what;
        EXPECT_EQ(buffer.substr(0, c.written.size() + 1), c.written + u'\0') << c.what;
        EXPECT_EQ(buffer.substr(c.written.size() + 1), std::u16string(12 - c.written.size() - 1, u'x'))
            << c.what << ": nothing past the terminator";
    }

    // Without a document the name is its own full path; it is read no further than the size.
    std::u16string path = u"C:\\a\\take.wav";
    // The path has 13 characters, so with its terminator it just fills a size of 14; the y
    // characters after that stand for memory that is not part of the text.
    path.push_back(u'\0');
    path.resize(20, u'y');
    EXPECT_EQ(Call(24, 0, 14, path.data()), 0);
    EXPECT_EQ(path.substr(0, 14), std::u16string(u"C:\\a\\take.wav") + u'\0');
    // The buffer is both input and output. With a size of 6 there is no terminator among the
    // characters that may be read, so five are kept and the sixth becomes the terminator.
    EXPECT_EQ(Call(24, 0, 6, path.data()), -1) << "a path longer than the buffer is cut and reported";
    EXPECT_EQ(path.substr(0, 6), std::u16string(u"C:\\a\\") + u'\0');
    EXPECT_EQ(path[13], u'\0') << "nothing written past the size";
}

// Goes from painted to own window and back, so that an area still built by the earlier setting
// would be noticed.
TEST_F(Sdk2GuiCallback, TheModulesAreaTakesTheCaptureAndFollowsTheOwnWindowSwitch)
{
    const struct
    {
        intptr_t switchOn;
        bool ownWindow;
    } cases[] = {{0, false}, {1, true}, {0, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.ownWindow ? "own window" : "painted");
        // The switch decides which class of area is built, so it has to be set before
        // BuildPanelContents.
        EXPECT_EQ(Call(11, c.switchOn), 0);
        CVisualOb view;
        view.SetViewType(kPanelView);
        module->BuildPanelContents(&view, 0);
        ASSERT_EQ(view.Children().size(), 1u);
        CVisualOb* area = view.Children()[0];
        EXPECT_EQ(dynamic_cast<CMyOwnerDrawn*>(area) != nullptr, c.ownWindow);
        EXPECT_EQ(dynamic_cast<CMyOwnerDrawn2*>(area) != nullptr, !c.ownWindow);
        EXPECT_EQ(view.GetFlags() & 0x22, 0x22u) << "panel flag 0x1 asks for the parent's flags";

        // Opcode 20 asks whether the area has the capture, 18 takes it and 19 gives it back; the
        // calls below go through the whole round and end with no capture held.
        AreaRecord record{40, 30, area};
        EXPECT_EQ(Call(20, 0, 0, &record), 0);
        EXPECT_EQ(Call(18, 0, 0, &record), 0);
        EXPECT_EQ(CVisualOb::GetCapture(), area);
        EXPECT_EQ(Call(20, 0, 0, &record), 1);
        EXPECT_EQ(Call(19, 0, 0, &record), 0);
        EXPECT_EQ(CVisualOb::GetCapture(), nullptr);

        // The parent counts as the module's too: points map between them.
        area->SetRect(CRect{5, 6, 45, 36});
        CPoint point{1, 2};
        EXPECT_EQ(Call(28, reinterpret_cast<intptr_t>(area), reinterpret_cast<intptr_t>(&view), &point), 0);
        EXPECT_EQ(point, area->MapPointTo(&view, CPoint{1, 2}));
        if (!c.ownWindow)
        {
            // The area's corner at 5, 6 is added to the point 1, 2. For an area with its own
            // window only the agreement with MapPointTo is checked.
            EXPECT_EQ(point, (CPoint{6, 8}));
        }
        view.DestroyOwnedChildren();
        // The pointer dangles by now, so the call has to recognise by address alone that the area
        // is no longer the module's.
        AreaRecord gone{40, 30, area};
        EXPECT_EQ(Call(18, 0, 0, &gone), -1) << "an area that is gone is no longer the module's";
    }
}

TEST_F(Sdk2GuiCallback, QuestionsAboutItsOwnAreaAndPinsAreAnsweredWithoutAnEngineOrDocument)
{
    CVisualOb view;
    view.SetViewType(kPanelView);
    view.SetRect(CRect{100, 50, 300, 150});
    module->BuildPanelContents(&view, 0);
    ASSERT_EQ(view.Children().size(), 1u);
    CVisualOb* area = view.Children()[0];
    area->SetRect(CRect{5, 6, 45, 36});
    area->SetId(77);
    const intptr_t areaAddress = reinterpret_cast<intptr_t>(area);
    CPoint point{1, 2};
    // A request meant for the host of the audio half, wrapped in a record; with no engine to pass
    // it to, the answer is 0.
    Sdk2HostCall hostCall{24, 0, 0, 0, nullptr, 0.0f};
    const struct
    {
        const char* what;
        int32_t opcode;
        intptr_t index;
        void* pointer;
        intptr_t answer;
    } cases[] = {
        {"the area's id", 27, areaAddress, nullptr, 77},
        {"a point to the screen", 29, areaAddress, &point, 0},
        {"the document is not read", 31, 0, nullptr, 0},
        {"an unwired pin", 32, 1, nullptr, 0},
        {"a host call while no engine runs", 21, 0, &hostCall, 0},
        {"a painted area has no window", 12, areaAddress, nullptr, 0},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Call(c.opcode, c.index, 0, c.pointer), c.answer) << c.what;
    }
    // The point 1, 2 plus the area's corner 5, 6 plus the view's corner 100, 50 gives 106, 58. The
    // view has no parent, so the sum ends there.
    EXPECT_EQ(point, (CPoint{106, 58})) << "offset by the area and the view";
    view.DestroyOwnedChildren();
}

TEST_F(Sdk2GuiCallback, AFontStyleIsAnsweredFromTheSkinOfTheModulesArea)
{
    // A view that hands out a skin of the test's choosing, so that the font must be found by way
    // of the area's parent.
    struct SkinnedView : CVisualOb
    {
        SkinInfo* GetSkin() const override { return skin; }
        SkinInfo* skin = nullptr;
    };
    SkinInfo skin;
    auto font = std::make_unique<SkinFontInfo>(L"title", L"Arial", 14, RGB(1, 2, 3));
    font->m_background = 0x00FFEEDD;
    font->m_flags = SkinFontInfo::kCentred;
    // The plain pointer is taken before the font moves into the skin, which owns it from then on;
    // the comparisons below need it.
    SkinFontInfo* titleFont = font.get();
    skin.AddFont(std::move(font));
    SkinnedView view;
    view.skin = &skin;
    view.SetViewType(kPanelView);
    module->BuildPanelContents(&view, 0);
    ASSERT_EQ(view.Children().size(), 1u);
    const intptr_t area = reinterpret_cast<intptr_t>(view.Children()[0]);

    // Six words although five are written: font size, text colour, background, flags and character
    // height. The sixth shows a write that goes too far.
    int32_t record[6] = {-7, -7, -7, -7, -7, -7};
    // The style is asked for as "Title" while the skin holds "title", so the search must not
    // depend on case.
    const intptr_t handle = Call(10, area, reinterpret_cast<intptr_t>("Title"), record);
    EXPECT_EQ(handle, reinterpret_cast<intptr_t>(titleFont->GetFont()));
    EXPECT_NE(handle, 0);
    EXPECT_EQ(record[0], 14);
    EXPECT_EQ(record[1], int32_t(RGB(1, 2, 3)));
    EXPECT_EQ(record[2], 0x00FFEEDD);
    EXPECT_EQ(record[3], SkinFontInfo::kCentred);
    EXPECT_EQ(record[4], titleFont->GetAverageCharSize().cy);
    EXPECT_EQ(record[5], -7) << "five numbers, nothing past them";
    view.DestroyOwnedChildren();
}
