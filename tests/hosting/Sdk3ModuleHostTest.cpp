/*
 * Runs a module library the way a project uses it and checks what its host does with events, pins,
 * files and damaged input. Extract writes the library into the test's data folder, Make turns the
 * fixture's type into a ug_plugin3 on a bench, and the bench feeds inputs and records outputs and
 * messages. Extract has to come before Make, because the type looks for TestGain.kvm in that
 * folder. The module reports what it saw as sdk messages, which SdkMessages picks out by id. The
 * catalogue test hands files straight to a ModuleRegistry instead.
 */
#include "catalogue/ModuleLibraryLoader.h"
#include "catalogue/ModuleRegistry.h"
#include "catalogue/Module_Info3.h"
#include "core/Datatype.h"
#include "document/imbedded_file.h"
#include "engine/DspEvent.h"
#include "engine/queues/QueueMessageHeader.h"
#include "hosting/ug_plugin3.h"
#include "platform/win32/CodePages.h"
#include "platform/win32/FileSystem.h"
#include "platform/win32/MessageBox.h"
#include "shell/LoadTimeRegistrations.h"
#include "support/FileNameCases.h"
#include "support/ModuleTestBench.h"

#include "ModuleFolderTest.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;

namespace
{
// The L prefix carries over to the macro's literal when the two are joined, so the path comes out
// as wide text.
const std::wstring kLibraryPath = L"" KV_TEST_SDK3_MODULE_PATH;

// The tests rely on these ids: the event logs name Gain as pin 1, and the declaration cases check
// datatype and direction against these entries.
constexpr const char* kDescription = R"(<Plugin id="KvTestSdk3Gain" name="Test Gain" category="Tests">
  <Audio>
    <Pin id="0" name="Signal In" datatype="float" rate="audio" default="0"/>
    <Pin id="1" name="Gain" datatype="float" default="1"/>
    <Pin id="2" name="Signal Out" datatype="float" rate="audio" direction="out"/>
    <Pin id="3" name="Level" datatype="float" direction="out"/>
  </Audio>
</Plugin>)";

class Sdk3ModuleHost : public ModuleFolderTest
{
protected:
    Sdk3ModuleHost() : ModuleFolderTest("kv_sdk3_") {}

    void SetUp() override
    {
        ModuleFolderTest::SetUp();

        TiXmlDocument document;
        document.Parse(kDescription);
        type = std::make_unique<Module_Info3>();
        type->ReadPluginXml(document.RootElement());
        // The recorded folder does not exist here. The library is found by the last part of the
        // path, TestGain.kvm, which is also the name Extract writes.
        type->SetLibraryRecord(L"C:\\Projects\\TestGain.kvm", 0, 0, false, true);
    }
    void TearDown() override
    {
        // The type can hold the loaded library, so it goes before the base fixture tears down.
        type.reset();
        ModuleFolderTest::TearDown();
    }

    // The library as a project carries it, written out as at start-up.
    std::wstring Extract()
    {
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(ReadFileBytes(kLibraryPath, 64 << 20, bytes));
        const imbedded_file file(L"C:\\Projects\\TestGain.kvm", bytes);
        return file.WriteToFolder(folder, int64_t(std::time(nullptr)));
    }

    // Makes a new host from the shared type on every call, so one test can run several benches.
    // The library must already be in the data folder.
    ug_plugin3& Make(ModuleTestBench& bench)
    {
        auto* host = dynamic_cast<ug_plugin3*>(type->CreateDspObject());
        EXPECT_NE(host, nullptr);
        bench.AddModule(host);
        return *host;
    }

    // An sdk payload starts with the module's own message id at byte 0 and a size at byte 4; the
    // values follow from byte 8. The length is tested before IntAt reads the id, so a shorter
    // payload is passed over.
    static std::vector<ModuleTestBench::Message> SdkMessages(const ModuleTestBench& bench, int32_t handle,
                                                             int32_t id)
    {
        std::vector<ModuleTestBench::Message> found;
        for (const auto& m : bench.Messages())
        {
            if (m.handle == handle && m.id == QueueMessageId::sdk && m.payload.size() >= 8 &&
                m.IntAt(0) == id)
            {
                found.push_back(m);
            }
        }
        return found;
    }

    std::unique_ptr<Module_Info3> type;
};
} // namespace

TEST_F(Sdk3ModuleHost, AnExtractedLibraryIsWrittenOnceAndItsModuleProcessesItsEventsInOrder)
{
    const std::wstring target = Extract();
    ASSERT_EQ(target, folder + L"TestGain.kvm");
    // The inode number tells a file left in place from one replaced by a new file, which the same
    // name and contents would not show.
    struct stat first
    {
    };
    ::stat(ToNativePath(target).c_str(), &first);
    EXPECT_EQ(Extract(), target);
    struct stat second
    {
    };
    ::stat(ToNativePath(target).c_str(), &second);
    EXPECT_EQ(first.st_ino, second.st_ino) << "the same bytes are not written again";

    ModuleTestBench bench(44100.0f, 512);
    ug_plugin3& host = Make(bench);
    ASSERT_TRUE(type->HoldsLoadedDll());
    bench.SetInput(host, L"Signal In", 0.5f, 0);
    bench.SetInput(host, L"Gain", 2.0f, 100);
    bench.SetInput(host, L"Gain", 3.0f, 256); // due exactly at the end of the first run
    bench.Record(host, L"Signal Out");
    bench.Run(256);

    const std::vector<float> out = bench.Output(host, L"Signal Out");
    ASSERT_EQ(out.size(), 256u);
    // The input 0.5 times the default gain 1 gives 0.5. Gain 2 takes over exactly at sample 100
    // and gives 1.0 up to sample 255, the last of this run.
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_FLOAT_EQ(out[99], 0.5f);
    EXPECT_FLOAT_EQ(out[100], 1.0f);
    EXPECT_FLOAT_EQ(out[255], 1.0f);

    const auto chains = SdkMessages(bench, host.handle, 1);
    ASSERT_FALSE(chains.empty());
    // After the eight header bytes the log is a row of triples: the event's time, its type and,
    // for a pin event, the pin id. The loops step by three and stop before an incomplete triple.
    const std::vector<int32_t> log = Ints(chains[0].payload, 8);
    bool graphStart = false;
    bool gainAt100 = false;
    for (size_t i = 0; i + 2 < log.size(); i += 3)
    {
        // The first triple has none before it to compare with.
        if (i >= 3)
        {
            EXPECT_GE(log[i], log[i - 3]) << "events arrive in time order";
        }
        graphStart |= log[i] == 0 && log[i + 1] == UET_GRAPH_START;
        gainAt100 |= log[i] == 100 && log[i + 1] == UET_EVENT_SETPIN && log[i + 2] == 1;
    }
    EXPECT_TRUE(graphStart) << "the first chain holds the graph start";
    EXPECT_TRUE(gainAt100);
    for (size_t i = 0; i + 2 < log.size(); i += 3)
    {
        EXPECT_LT(log[i], 256) << "an event due at the end waits for the next call";
    }

    // Clearing here leaves just the messages of the next run to be counted.
    bench.ClearMessages();
    bench.Run(64);
    const auto next = SdkMessages(bench, host.handle, 1);
    ASSERT_EQ(next.size(), 1u);
    // Times in a chain count from the start of the call. The gain set for sample 256 therefore
    // arrives at time 0 of the second run.
    EXPECT_EQ(Ints(next[0].payload, 8), (std::vector<int32_t>{0, UET_EVENT_SETPIN, 1}));
    // The recording goes on across runs, so index 256 is the first sample of the second one: 0.5
    // times gain 3 is 1.5.
    EXPECT_FLOAT_EQ(bench.Output(host, L"Signal Out").at(256), 1.5f);
}

TEST_F(Sdk3ModuleHost, WhatAModulePassesInIsCheckedAndLateValuesAreDueAtOnce)
{
    Extract();
    ModuleTestBench bench(44100.0f, 512);
    ug_plugin3& host = Make(bench);
    bench.Record(host, L"Level");
    // Moves the module's clock on to 256, which the check of the late value at the end depends on.
    bench.Run(256);

    // GUI message 2 makes the module try bad pin ids, short text buffers and a value stamped long ago.
    std::vector<uint8_t> bytes(8, 0);
    // Only the id is filled in. The size after it stays 0, so the message has no body.
    const int32_t id = 2;
    std::memcpy(bytes.data(), &id, 4);
    BytesInputStream stream(bytes);
    host.OnGuiMessage(QueueMessageId::sdk, stream);
    bench.Run(64);

    const auto answers = SdkMessages(bench, host.handle, 3);
    ASSERT_EQ(answers.size(), 1u);
    const std::vector<int32_t> results = Ints(answers[0].payload, 8);
    const std::vector<int32_t> expected = {
        -1,     // value for pin 99
        -1,     // value for pin -1
        -1,     // value for an input pin
        -1,     // streaming for pin 42
        0,      // host name into 8 characters
        1,      //   reads "Korvane"
        -1,     // host name into 4 characters: cut and reported
        1,      //   "Kor", terminated, nothing written past the buffer
        120540, // host version
        0,      // a value stamped 100000 samples ago
        1,      // shared table: the first caller must fill it
        0,      //   the second need not
        1,      //   and both get the same data
        1,      // clone iterator: the module itself
        0,      //   then nothing, answered 0
        1,      //   leaving the caller's pointer as it was
    };
    // Comparing the whole list also fails on a missing, extra or misplaced answer, which would
    // shift those after it.
    EXPECT_EQ(results, expected);

    const auto levels = bench.Events(host, L"Level");
    ASSERT_FALSE(levels.empty());
    // A stamp 100000 samples before a clock of about 256 would lie near -99744. The recorded event
    // has to carry a time from the second run instead.
    EXPECT_GE(levels.back().time, 256) << "a value in the past goes out at the module's clock";
    EXPECT_FLOAT_EQ(levels.back().AsFloat(), 0.25f);
}

TEST_F(Sdk3ModuleHost, TheAudioHostChecksADeclaredPinAgainstTheDescription)
{
    Extract();
    ModuleTestBench bench(44100.0f, 64);
    ug_plugin3& host = Make(bench);
    struct Case
    {
        const char* what;
        int32_t pinId;
        int32_t direction;
        int32_t datatype;
        bool matches;
    };
    // Direction 0 is an input and 1 an output. A float pin with audio rate counts as DT_AUDIO and
    // a plain float as DT_FLOAT. Each failing row has one thing wrong: pin 1 is a float declared
    // as an integer, pin 2 an output declared as an input, and ids 9 and -1 have no entry.
    const Case cases[] = {
        {"audio input", 0, 0, DT_AUDIO, true},
        {"value output", 3, 1, DT_FLOAT, true},
        {"another datatype", 1, 0, DT_INT, false},
        {"another direction", 2, 0, DT_AUDIO, false},
        {"an id the description lacks", 9, 0, DT_FLOAT, false},
        {"a negative id", -1, 0, DT_FLOAT, false},
    };
    for (const Case& c : cases)
    {
        // Cleared for each case, so that the count below belongs to this declaration alone.
        MessageBoxSink::Clear();
        EXPECT_EQ(host.CheckPinDeclaration(c.pinId, c.direction, c.datatype),
                  c.matches ? gmpi::kResultOk : gmpi::kResultFail)
            << c.what;
        const auto messages = MessageBoxSink::Messages();
        if (c.matches)
        {
            EXPECT_TRUE(messages.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(messages.size(), 1u) << c.what;
        // The text takes the module's name from the XML and the id as it was asked for, even where
        // no such pin exists.
        EXPECT_EQ(messages[0].text, L"SDK3 Module 'Test Gain'. pin " + std::to_wstring(c.pinId) +
                                        L" : XML file don't match InitPin()")
            << c.what;
        EXPECT_EQ(messages[0].icon, MessageBoxIcon::Error);
    }
    MessageBoxSink::Clear();
}

TEST_F(Sdk3ModuleHost, AMissingLibraryIsReportedAndMakesNoModule)
{
    struct Case
    {
        const wchar_t* what;
        std::wstring fileName;
    };
    // Extract is not called in this test, so the folder holds no library. The last row names the
    // library file the other tests extract from, so it is refused for where it lies and not for
    // what it contains.
    const Case cases[] = {
        {L"not extracted", L"TestGain.kvm"},
        {L"a bare system library name", L"libm.so.6"},
        {L"a path outside the data folder", L"" KV_TEST_SDK3_MODULE_PATH},
    };
    for (const Case& c : cases)
    {
        MessageBoxSink::Clear();
        // Replaces the record on the same type, so a case starts from a type that earlier failures
        // have left without a library.
        type->SetLibraryRecord(c.fileName, 0, 0, false, true);
        if (c.fileName == L"libm.so.6")
        {
            // Even a file of that name in another folder on the search path is not found by name.
            EXPECT_EQ(ResolveModuleFileName(c.fileName, L"KVM"), folder + L"libm.so.6");
        }
        EXPECT_EQ(type->CreateDspObject(), nullptr) << WStringToUtf8(c.what);
        EXPECT_FALSE(type->HoldsLoadedDll());
        const auto messages = MessageBoxSink::Messages();
        ASSERT_EQ(messages.size(), 1u) << WStringToUtf8(c.what);
        // A search that may match only at position 0 is a test for the start of the text; what
        // follows the prefix is left open.
        EXPECT_EQ(messages[0].text.rfind(L"Can't load Module:", 0), 0u) << WStringToUtf8(messages[0].text);
        EXPECT_EQ(messages[0].icon, MessageBoxIcon::Error);
    }
}

// A module's OpenDataFile follows the players' name rule: a relative name never leads out of the data
// folder, whatever the shell would find for it, and every refusal says why.
TEST_F(Sdk3ModuleHost, DataFileNamesFollowTheDataFolderRuleAndEveryRefusalSaysWhy)
{
    Extract();
    const fs::path file = fs::path(folder) / "data.bin";
    const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5};
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 5);
    for (const auto& c : file_name_cases::Cases(file, L"Carried.WAV"))
    {
        SCOPED_TRACE(c.what);
        if (c.name.find(L'\0') != std::wstring::npos)
            continue; // a module's text ends at its first NUL
        // A fresh bench for each name keeps the files and reports of one case out of the next.
        ModuleTestBench bench(44100.0f, 512);
        // The bench can find the file under this very name, so a refusal comes from the name rule
        // and not from a missing file.
        bench.files.emplace_back(c.name, file.wstring()); // what a shell without the rule would open
        // The embedded file has the same five bytes as data.bin, so the size check below holds
        // whichever of the two is opened.
        bench.embedded.emplace_back(L"carried.wav", bytes);
        ug_plugin3& host = Make(bench);
        bench.Run(64);
        // Messages from start-up are dropped, so any message box found later was caused by
        // OpenDataFile.
        bench.ClearMessages();
        const std::u16string name = WStringToUtf16(c.name);
        gmpi::IProtectedFile* opened = nullptr;
        const int32_t result = host.OpenDataFile(name.c_str(), &opened);
        // The result code and the pointer have to agree: a refused name must leave the pointer
        // null as well.
        EXPECT_EQ(result == gmpi::kResultOk, c.opens);
        EXPECT_EQ(opened != nullptr, c.opens);
        std::vector<std::wstring> reports;
        for (const auto& m : bench.Messages())
            if (m.id == QueueMessageId::mbox)
                reports.push_back(m.Text());
        if (opened != nullptr)
        {
            int32_t size = 0;
            EXPECT_EQ(opened->GetSize(&size), gmpi::kResultOk);
            EXPECT_EQ(size, 5);
            opened->Close();
        }
        // An empty report means that the case expects silence. Otherwise exactly one message box
        // is due, and it has to contain the given words.
        if (c.report.empty())
        {
            EXPECT_TRUE(reports.empty());
            continue;
        }
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(reports[0].find(c.report), std::wstring::npos) << WStringToUtf8(reports[0]);
    }
}

TEST_F(Sdk3ModuleHost, TheCatalogueSortsExtractedLibrariesByWhatTheyExport)
{
    const std::wstring target = Extract();
    // The same library under a second ending, to show that it is recognised by its contents and
    // not by its name.
    fs::copy_file(ToNativePath(target), root / "Gain.so");
    // The copy lies beside the data folder and its name begins with the folder's own name. For a
    // folder /tmp/a it is /tmp/a_outside.kvm, so comparing the start of the two paths without a
    // separator would wrongly place it inside.
    fs::copy_file(ToNativePath(kLibraryPath),
                  root.parent_path() / (root.filename().string() + "_outside.kvm"),
                  fs::copy_options::overwrite_existing);
    const std::wstring outside = Utf8ToWString(root.string()) + L"_outside.kvm";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // file is registered.
    std::ofstream(root / "broken.kvm") << "not a library";

    // A registry of its own, so the lists checked below hold just the files registered here.
    ModuleRegistry registry;
    EXPECT_EQ(registry.RegisterPluginFile(L"", L"TestGain.kvm", target), PluginFileKind::Sdk3Library);
    EXPECT_EQ(registry.RegisterPluginFile(L"", L"Gain.so", folder + L"Gain.so"), PluginFileKind::Sdk3Library);
    EXPECT_EQ(registry.RegisterPluginFile(L"", L"broken.kvm", folder + L"broken.kvm"),
              PluginFileKind::ModuleUnavailable);
    // The same library outside the data folder is never opened.
    EXPECT_EQ(registry.RegisterPluginFile(L"", L"x_outside.kvm", outside), PluginFileKind::ModuleUnavailable);
    EXPECT_EQ(registry.UnavailableModuleFiles(),
              (std::vector<std::wstring>{folder + L"broken.kvm", outside}));
    // Gain.so is recognised as a module library and so does not count as a candidate, despite its
    // ending.
    EXPECT_TRUE(registry.CandidateFiles().empty());
    // This copy is outside the data folder, so clearing that folder would leave it behind.
    fs::remove(outside);

    // A VST 2 plug-in for Linux exports "main", as old module libraries do; as a ".so" it stays a
    // plug-in a hosted-plug-in module may name and is never called as a module library.
    if (fs::exists("/usr/lib/vst/MaFreeverb-vst.so"))
    {
        fs::copy_file("/usr/lib/vst/MaFreeverb-vst.so", root / "Reverb.so");
        EXPECT_EQ(registry.RegisterPluginFile(L"", L"Reverb.so", folder + L"Reverb.so"),
                  PluginFileKind::Candidate);
        // A candidate is kept relative to the data folder with a leading backslash, not under its
        // full path.
        EXPECT_EQ(registry.CandidateFiles(), std::vector<std::wstring>{L"\\Reverb.so"});
        EXPECT_TRUE(MessageBoxSink::Messages().empty());
    }
}

TEST_F(Sdk3ModuleHost, AGuiMessageWithADamagedSizeIsDropped)
{
    // The message's id and size, then bytes without end: a live queue reader cannot tell what is left.
    class DamagedMessage : public my_input_stream
    {
    public:
        DamagedMessage(int32_t id, int32_t size) : header{id, size} {}
        // Gives the eight header bytes first and zeros from then on, so it never runs dry. The
        // position is kept between calls: two reads of four bytes yield the id and then the size.
        void Read(void* data, int32_t count) override
        {
            auto* out = static_cast<uint8_t*>(data);
            for (int32_t i = 0; i < count; ++i, ++position)
            {
                out[i] = position < 8 ? reinterpret_cast<const uint8_t*>(header)[position] : 0;
            }
        }
        int32_t Remaining() const override { return -1; }

    private:
        int32_t header[2];
        size_t position = 0;
    };
    Extract();
    ModuleTestBench bench(44100.0f, 512);
    ug_plugin3& host = Make(bench);
    bench.Run(64);
    // One size is negative and the other is 1073741824 bytes, far more than a message would carry.
    for (const int32_t size : {-4, 1 << 30})
    {
        // Id 2 is the request the module answers with message 3, so the absence of that answer
        // shows that the request was dropped.
        DamagedMessage message(2, size);
        host.OnGuiMessage(QueueMessageId::sdk, message);
    }
    EXPECT_TRUE(SdkMessages(bench, host.handle, 3).empty()) << "the module never saw the message";
}

// The library's gain is built on the module-side base: with a static input it writes one block of
// output and sleeps; an event wakes it at its time; a streaming input keeps it awake.
TEST_F(Sdk3ModuleHost, AModuleOnTheBaseClassSleepsWhileNothingStreamsAndWakesForItsEvents)
{
    Extract();
    ModuleTestBench bench(44100.0f, 512);
    ug_plugin3& host = Make(bench);
    bench.SetInput(host, L"Signal In", 0.5f, 0);
    // Sample 300 falls in the second run, 44 samples in, when the module is already asleep.
    bench.SetInput(host, L"Gain", 4.0f, 300);
    bench.Record(host, L"Signal Out");
    bench.Run(256);
    EXPECT_TRUE(host.asleep) << "static input, static output: asleep after its block";
    bench.Run(256);
    const std::vector<float> out = bench.Output(host, L"Signal Out");
    ASSERT_EQ(out.size(), 512u);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    // The output keeps the value written before the module went to sleep, right up to the sample
    // before the event.
    EXPECT_FLOAT_EQ(out[299], 0.5f);
    // The input 0.5 times the new gain 4 is 2, with no delay from waking up.
    EXPECT_FLOAT_EQ(out[300], 2.0f) << "woken at the gain's time";
    EXPECT_FLOAT_EQ(out[427], 2.0f);
    // The event woke the module just for a while; with the input still static it has gone back to
    // sleep by the end of the run.
    EXPECT_TRUE(host.asleep);

    ModuleTestBench streaming(44100.0f, 512);
    ug_plugin3& awake = Make(streaming);
    streaming.StreamInput(awake, L"Signal In", [](int64_t i) { return float(i % 7); });
    streaming.Record(awake, L"Signal Out");
    streaming.Run(512);
    EXPECT_FALSE(awake.asleep);
    const std::vector<float> streamed = streaming.Output(awake, L"Signal Out");
    ASSERT_EQ(streamed.size(), 512u);
    // The gain is left at its default of 1, so the output repeats the input ramp: 509 is 72 times
    // 7 plus 5, and sample 509 reads 5.
    EXPECT_FLOAT_EQ(streamed[509], float(509 % 7));
}
