/*
 * Checks what becomes of the files a project carries inside it. Module files and DLLs go to a
 * folder named after the plug-in file, while samples, sound fonts and MIDI files stay in memory,
 * where the engine can open them. The first tests hand a list of files to a store, then look at
 * three places: the folder on disk, the store's in-memory files and the module registry. Files
 * still in the list after that call belong to the caller. The later tests run a whole load, with
 * an embedded guest plug-in and an embedded wave file, and the engine's own way of opening files.
 */
#include "document/DocumentTestSupport.h"

#include "core/StringHelpers.h"
#include "document/writer/ProjectWriter.h"
#include "engine/KvAudioMaster.h"
#include "hosting/Ctl_VST_Plugin.h"
#include "modules/samples_io/WaveTestFiles.h"
#include "platform/mfc/CException.h"
#include "platform/mfc/CFile.h"
#include "platform/win32/FileSystem.h"
#include "shell/CKorvaneAppBase.h"
#include "shell/EmbeddedFiles.h"
#include "shell/PluginTestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace doctest_types;

namespace
{
// Gives a braced list a type, so that it can stand in macro arguments and in a conditional
// expression, where bare braces do not compile.
std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> list)
{
    return list;
}

// Uses plain new because ownership splits later: what the store keeps leaves the list, and the
// caller must delete the rest, here through TakeLeftovers.
std::vector<imbedded_file*> Files(std::initializer_list<std::pair<const wchar_t*, std::vector<uint8_t>>> list)
{
    std::vector<imbedded_file*> files;
    for (const auto& [name, bytes] : list)
    {
        files.push_back(new imbedded_file(name, bytes));
    }
    return files;
}

// The names of the files the store left with the caller, which deletes them.
std::vector<std::wstring> TakeLeftovers(std::vector<imbedded_file*>& files)
{
    std::vector<std::wstring> names;
    for (imbedded_file* file : files)
    {
        // The name is copied out before the delete that ends the file's life.
        names.push_back(file->GetName());
        delete file;
    }
    // Clearing drops the pointers just deleted, so a second call on the same list is harmless.
    files.clear();
    return names;
}

// A missing file gives an empty result, just as an empty file does. Tests that must tell the two
// apart also ask FileIsReadable.
std::vector<uint8_t> ReadAll(const std::wstring& path)
{
    std::ifstream in(ToNativePath(path), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
} // namespace

// Gives each test a fresh directory holding a dummy plug-in file of known age. The folder for
// extracted files is only named here, not made, so a test can check whether the store made it.
class ProjectLoadEmbeddedFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureTypes();
        // The process id and the test's name keep test processes running side by side out of each
        // other's directories.
        root = std::filesystem::path(::testing::TempDir()) /
               ("kv_extract_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        plugin = Utf8ToWString((root / "synth.so").string());
        // The temporary stream closes at the end of this statement, so no late write can change
        // the file time set next.
        std::ofstream(ToNativePath(plugin)) << "plug-in";
        SetFileLastWriteTime(plugin, kPluginTime);
        // The plug-in path without its extension, so synth.so gives synth/. The trailing slash
        // lets tests append a bare file name.
        folder = Utf8ToWString((root / "synth").string()) + L"/";
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    // Copies in the folder are judged against this time: ten less counts as older than the
    // plug-in, the same value does not.
    static constexpr int64_t kPluginTime = 1700000000;
    std::filesystem::path root;
    std::wstring plugin;
    std::wstring folder;
    MessageCapture messages;
};

TEST_F(ProjectLoadEmbeddedFiles, ModuleFilesAreWrittenAndMediaStaysInMemory)
{
    ModuleRegistry registry;
    EmbeddedFileStore store(plugin);
    // The names mix both kinds of slash, upper and lower case and an empty file, so sorting by
    // extension must ignore case: .kvm, .DLL and .kvp are written, .SF2, .mid and .WAV are kept.
    std::vector<imbedded_file*> files = Files({
        {L"C:\\modules\\Filter.kvm", Bytes({1, 2, 3})},
        {L"Drums.SF2", Bytes({4})},
        {L"song.mid", Bytes({5})},
        {L"take.WAV", Bytes({6})},
        {L"helpers/lib.DLL", Bytes({7, 8})},
        {L"empty.kvp", Bytes({})},
    });
    store.ExtractEmbeddedFiles(files, registry);
    EXPECT_EQ(TakeLeftovers(files),
              (std::vector<std::wstring>{L"C:\\modules\\Filter.kvm", L"helpers/lib.DLL", L"empty.kvp"}))
        << "written files go back to the caller";
    EXPECT_TRUE(messages.Messages().empty());

    EXPECT_EQ(ReadAll(folder + L"Filter.kvm"), Bytes({1, 2, 3}));
    EXPECT_EQ(ReadAll(folder + L"lib.DLL"), Bytes({7, 8}));
    EXPECT_TRUE(FileIsReadable(folder + L"empty.kvp"));
    // Means something only after the readable check above, since a missing file would read as
    // empty too.
    EXPECT_TRUE(ReadAll(folder + L"empty.kvp").empty());
    EXPECT_FALSE(FileIsReadable(folder + L"Drums.SF2"));

    ASSERT_EQ(store.Files().size(), 3u);
    // Lookup goes by the last part of the name in any case: drums.sf2 finds Drums.SF2, and a path
    // in another folder finds song.mid.
    EXPECT_NE(store.FindInMemory(L"drums.sf2"), nullptr);
    EXPECT_NE(store.FindInMemory(L"C:\\songs\\song.mid"), nullptr);
    EXPECT_EQ(store.FindInMemory(L"Filter.kvm"), nullptr);

    // Only the DLL is offered as a candidate, under its bare name with a leading backslash. The
    // count of two below matches the written .kvm and .kvp files.
    ASSERT_EQ(registry.CandidateFiles().size(), 1u);
    EXPECT_EQ(registry.CandidateFiles()[0], L"\\lib.DLL");
    EXPECT_EQ(registry.UnavailableModuleFiles().size(), 2u);

    // Only the first project's files are kept.
    std::vector<imbedded_file*> more = Files({{L"other.kvm", Bytes({9})}});
    store.ExtractEmbeddedFiles(more, registry);
    EXPECT_EQ(TakeLeftovers(more), std::vector<std::wstring>{L"other.kvm"});
    EXPECT_FALSE(FileIsReadable(folder + L"other.kvm"));
}

// Three stores on one folder stand for three starts of the plug-in, as a store handles only the
// first list it is given. The byte in each file tells which start wrote it.
TEST_F(ProjectLoadEmbeddedFiles, AFileIsRewrittenOnlyWhenMissingOrOlderThanThePlugIn)
{
    ModuleRegistry registry;
    {
        EmbeddedFileStore first(plugin);
        std::vector<imbedded_file*> files = Files({{L"a.kvm", Bytes({1})}, {L"b.kvm", Bytes({1})}});
        first.ExtractEmbeddedFiles(files, registry);
        TakeLeftovers(files);
    }
    const struct
    {
        const wchar_t* name;
        int64_t time; // of the copy in the folder
        bool rewritten;
    } cases[] = {
        {L"a.kvm", kPluginTime - 10, true},
        {L"b.kvm", kPluginTime, false},
    };
    for (const auto& c : cases)
    {
        // Set after the first store has written, because writing gives the copies the current
        // time.
        SetFileLastWriteTime(folder + c.name, c.time);
    }
    // Nothing has written c.kvm yet, and remove accepts a missing file, so this line just makes
    // the missing case certain.
    std::filesystem::remove(root / "synth" / "c.kvm");
    EmbeddedFileStore second(plugin);
    std::vector<imbedded_file*> files =
        Files({{L"a.kvm", Bytes({2})}, {L"b.kvm", Bytes({2})}, {L"c.kvm", Bytes({2})}});
    second.ExtractEmbeddedFiles(files, registry);
    TakeLeftovers(files);
    for (const auto& c : cases)
    {
        EXPECT_EQ(ReadAll(folder + c.name), c.rewritten ? Bytes({2}) : Bytes({1})) << ToNativePath(c.name);
    }
    EXPECT_EQ(ReadAll(folder + L"c.kvm"), Bytes({2}));

    // A start later than the plug-in file's change leaves what it wrote alone.
    EmbeddedFileStore third(plugin);
    // The copy of c.kvm was written a moment ago and so is newer than the plug-in file. Byte 3
    // must not reach the disk.
    std::vector<imbedded_file*> again = Files({{L"c.kvm", Bytes({3})}});
    third.ExtractEmbeddedFiles(again, registry);
    TakeLeftovers(again);
    EXPECT_EQ(ReadAll(folder + L"c.kvm"), Bytes({2}));
}

TEST_F(ProjectLoadEmbeddedFiles, NamesNeverLeaveTheFolder)
{
    ModuleRegistry registry;
    EmbeddedFileStore store(plugin);
    // Only what follows the last slash of either kind counts, so ..\..\evil.kvm becomes evil.kvm.
    // The last four names leave "..", "." or nothing, none of which can name a file.
    std::vector<imbedded_file*> files = Files({
        {L"..\\..\\evil.kvm", Bytes({1})},
        {L"../up.dll", Bytes({2})},
        {L"..", Bytes({3})},
        {L"sub\\.", Bytes({4})},
        {L"trailing\\", Bytes({5})},
        {L"", Bytes({6})},
    });
    store.ExtractEmbeddedFiles(files, registry);
    EXPECT_EQ(ReadAll(folder + L"evil.kvm"), Bytes({1}));
    EXPECT_EQ(ReadAll(folder + L"up.dll"), Bytes({2}));
    EXPECT_FALSE(std::filesystem::exists(root / "evil.kvm"));
    EXPECT_FALSE(std::filesystem::exists(root.parent_path() / "up.dll"));
    // The refused names wrote nothing and were not offered.
    size_t entries = 0;
    // Counting every entry also catches a file written under a name the test did not foresee.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(root / "synth"))
    {
        ++entries;
    }
    EXPECT_EQ(entries, 2u);
    EXPECT_EQ(registry.CandidateFiles(), std::vector<std::wstring>{L"\\up.dll"});
    EXPECT_TRUE(store.Files().empty());
    // All six come back to the caller, the four refused ones included, and are deleted here.
    EXPECT_EQ(TakeLeftovers(files).size(), 6u);
}

TEST_F(ProjectLoadEmbeddedFiles, AFolderThatCannotBeMadeIsReportedOnceAndTheFilesStayInMemory)
{
    ModuleRegistry registry;
    // The directory that would hold synth.so does not exist, nor does the one above it.
    const std::wstring unreachable = Utf8ToWString((root / "missing" / "deeper" / "synth.so").string());
    EmbeddedFileStore store(unreachable);
    std::vector<imbedded_file*> files = Files({{L"a.kvm", Bytes({1})}, {L"b.kvm", Bytes({2})}});
    store.ExtractEmbeddedFiles(files, registry);
    const auto shown = messages.Messages();
    // Two files fail to be written, yet one message is shown for the whole call.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text,
              L"Unable to write to VST Plugin Folder. Ensure folder's Write and Modify permissions are "
              L"enabled . Folder: " +
                  DefaultFolderFor(unreachable) + L".");
    EXPECT_EQ(shown[0].icon, MessageBoxIcon::Error);
    EXPECT_EQ(store.Files().size(), 2u);
    // Files that never reached the disk must not be listed by the registry as module files.
    EXPECT_TRUE(registry.UnavailableModuleFiles().empty());
}

TEST_F(ProjectLoadEmbeddedFiles, AfterTheModuleScanFilesStayInMemory)
{
    ModuleRegistry registry;
    // Must come before the extraction. With the scan done, even a .kvm file is kept in memory and
    // the folder is not made.
    registry.SetModuleScanDone();
    EmbeddedFileStore store(plugin);
    std::vector<imbedded_file*> files = Files({{L"a.kvm", Bytes({1})}});
    store.ExtractEmbeddedFiles(files, registry);
    EXPECT_EQ(store.Files().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(root / "synth"));
}

namespace
{
// The plug-in's side of a load: embedded files go to a store writing beside the plug-in file.
class ExtractingHost : public IDocumentHost
{
public:
    explicit ExtractingHost(const std::wstring& pluginPath) : store(pluginPath) {}
    void ExtractEmbeddedFiles(std::vector<imbedded_file*>& files) override
    {
        store.ExtractEmbeddedFiles(files, registry);
    }
    // A registry of its own receives what the store reports, so the shared instance used by the
    // writer gets none of it.
    ModuleRegistry registry;
    EmbeddedFileStore store;
};
} // namespace

// Modules find what the project carries while the patch is read: a hosted plug-in embedded in the
// project is loaded on the first start, with nothing on disk before it.
TEST_F(ProjectLoadEmbeddedFiles, EmbeddedFilesAreWrittenBeforeThePatchSoAnEmbeddedGuestLoadsOnTheFirstStart)
{
    // The test needs this library installed: a missing file reads as no bytes, and no guest could
    // load from that.
    const std::filesystem::path library = "/usr/lib/vst/MaFreeverb-vst.so";
    std::ifstream in(library, std::ios::binary);
    ProjectWriter writer(ModuleRegistry::Instance());
    auto* top = writer.AddContainer(writer.Root(), L"Top");
    auto* guest = writer.AddModule(top, L"VST Plugin", L"Guest");
    // The module asks for the bare file name while the embedded file has a full path. They meet
    // because extraction keeps only the last part of the name.
    writer.HostedPlugin(guest).fileName = L"MaFreeverb-vst.so";
    writer.AddEmbeddedFile(L"C:\\plugins\\MaFreeverb-vst.so",
                           std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
    ASSERT_FALSE(std::filesystem::exists(root / "synth"));

    ExtractingHost host(plugin);
    // Must precede the load, because the guest is looked up while the patch is read.
    SetHostedPluginFolder(host.store.DefaultFolder());
    {
        // The inner block ends the document, and with it the module that holds the guest, before
        // the folder setting changes and TearDown deletes the library.
        CKorvaneDocVST document(&host);
        ASSERT_EQ(LoadArchive(document, writer.Write()), 1);
        auto* module = dynamic_cast<Ctl_VST_Plugin*>(document.GetTopContainer()->GetChildren().front());
        ASSERT_NE(module, nullptr);
        EXPECT_TRUE(module->PluginLoader().IsLoaded());
        EXPECT_FALSE(module->IsDisabled());
        EXPECT_TRUE(messages.Messages().empty());
    }
    SetHostedPluginFolder(L"");
    EXPECT_TRUE(std::filesystem::is_regular_file(root / "synth" / "MaFreeverb-vst.so"));
}

namespace
{
// The default folder as a user who is not root sees it (root may write anywhere, which would hide the
// case): worked out in a child process under user 65534 when the tests run as root.
std::string DefaultFolderAsUser(const std::filesystem::path& plugin, const std::filesystem::path& dataHome)
{
    int fds[2];
    if (::pipe(fds) != 0)
    {
        return "pipe failed";
    }
    // User and environment belong to the whole process and a dropped user cannot be regained, so
    // the change is made in a child.
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close(fds[0]);
        // The group goes first: once the user is no longer root, the process may not change its
        // group.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
        {
            ::_exit(2);
        }
        ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
        const std::string answer = WStringToUtf8(DefaultFolderFor(Utf8ToWString(plugin.string())));
        // A short write counts as failure. The child leaves by _exit so that it does not run the
        // exit handlers it shares with the test process.
        const bool written = ::write(fds[1], answer.data(), answer.size()) == ssize_t(answer.size());
        ::_exit(written ? 0 : 3);
    }
    ::close(fds[1]);
    std::string answer;
    char buffer[256];
    // The loop ends at end of file, which comes only because the parent closed its own write end
    // above. Reading before waitpid also keeps the child from blocking on a full pipe.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    {
        answer.append(buffer, size_t(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A failure comes back as text that is no path, so the caller's comparison fails and prints
    // it.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? answer : "child failed";
}

std::filesystem::perms PermsOf(const std::filesystem::path& path)
{
    // The mask keeps the read, write and execute bits and drops the rest, such as a set-group-ID
    // bit inherited from the parent directory.
    return std::filesystem::status(path).permissions() & std::filesystem::perms::all;
}
} // namespace

TEST_F(ProjectLoadEmbeddedFiles, APluginFolderTheUserCannotWriteGivesAPrivateFolderInTheUsersDataHome)
{
    namespace fs = std::filesystem;
    const fs::path home = root / "home";
    fs::create_directories(home);
    // The child may run as another user, who has to pass through root and create the data home
    // inside home.
    fs::permissions(root, fs::perms::all);
    fs::permissions(home, fs::perms::all);
    // Not created here: the child has to make it, and its permissions are checked at the end.
    const fs::path dataHome = home / "share";
    const struct
    {
        const char* what;
        fs::perms folderMode;
        bool local;
    } cases[] = {
        {"writable plug-in folder", fs::perms::all, true},
        {"read-only plug-in folder",
         fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec |
             fs::perms::others_read | fs::perms::others_exec,
         false},
    };
    for (const auto& c : cases)
    {
        const fs::path installed = root / (c.local ? "open" : "closed");
        fs::create_directories(installed);
        fs::permissions(installed, c.folderMode);
        const std::string answer = DefaultFolderAsUser(installed / "synth.so", dataHome);
        // The writable case gives root/open/synth/, the read-only one root/home/share/synth/.
        const std::string expected = ((c.local ? installed : dataHome) / "synth").string() + "/";
        EXPECT_EQ(answer, expected) << c.what;
    }
    // Both folders the user's side made are private to the user.
    EXPECT_EQ(PermsOf(dataHome), fs::perms::owner_all);
    EXPECT_EQ(PermsOf(dataHome / "synth"), fs::perms::owner_all);
    // Restores write access before TearDown removes the tree.
    fs::permissions(root / "closed", fs::perms::owner_all);
}

// A sample the project carries stays in memory and still plays: the engine's file service serves it when
// no file of its name is on disk.
TEST(ProjectLoadEmbeddedFilesPlay, AWavePlayerPlaysAWaveFileEmbeddedInTheProject)
{
    using namespace plugin_test;
    // A rising ramp: each sample one step above the last, so the played run can be followed exactly.
    std::vector<float> values;
    // Starting at 1 keeps the first sample apart from silence. Dividing by 4096, a power of two,
    // makes each value and its half exact in a float, so the samples can be compared with
    // equality.
    for (int i = 1; i <= 2000; ++i)
    {
        values.push_back(float(i) / 4096.0f);
    }
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvEw";
    auto* top = writer.AddContainer(writer.Root(), L"Player");
    auto* player = writer.AddModule(top, L"Wave Player", L"Player");
    writer.SetPlugDefault(writer.PlugNamed(player, L"File Name"), L"C:\\samples\\emb.wav");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto out = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Audio Out");
    writer.Connect(writer.PlugNamed(player, L"Left Out"), out.second);
    writer.AddEmbeddedFile(L"emb.wav", wavetest::WaveFile(values, 1, 44100, 1, 16));

    // The sink is shared between tests, and any message found in it after playing fails this one.
    MessageBoxSink::Clear();
    BoundFile file(writer.Write());
    PluginUnderTest plugin(file);
    ASSERT_NE(plugin.Get(), nullptr);
    plugin->setSampleRate(44100.0f);
    plugin->setBlockSize(64);
    plugin->resume();
    // The player reads its file on a thread of its own and is silent until the data is there; the guard
    // only keeps a file that never plays from hanging the test.
    std::vector<float> played;
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The deadline counts only until the first sound. After that each block adds 64 samples, so
    // the loop ends by itself once 4000 are collected.
    while (played.size() < 2 * values.size() && (!played.empty() || std::chrono::steady_clock::now() < guard))
    {
        const std::vector<float> samples = plugin.Block(64)[0];
        // Silent blocks are dropped only before the first sound; later ones are kept, so positions
        // in played stay continuous.
        if (played.empty() && std::all_of(samples.begin(), samples.end(), [](float s) { return s == 0.0f; }))
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        played.insert(played.end(), samples.begin(), samples.end());
    }
    plugin->suspend();
    for (const MessageBoxRecord& shown : MessageBoxSink::Messages())
    {
        ADD_FAILURE() << WStringToUtf8(shown.text);
    }
    ASSERT_FALSE(played.empty()) << "the embedded file never played";
    // From its first sound the player runs through the file at half level, sample by sample, to its end.
    const auto first = std::find_if(played.begin(), played.end(), [](float s) { return s != 0.0f; });
    // Undoes the half level and the scale to find which file sample was heard first: 5/8192 gives
    // 5, hence index 4.
    const auto start = size_t(std::lround(*first * 2.0f * 4096.0f)) - 1;
    // Also catches a first value that rounds to 0, since subtracting 1 then wraps to a huge
    // number.
    ASSERT_LT(start, values.size());
    const auto at = size_t(first - played.begin());
    // Stays inside played: its first block holds a sound, so at is below 64 and the highest index
    // is 63 + 1999, well under 4000.
    for (size_t i = start; i < values.size(); ++i)
    {
        ASSERT_EQ(played[at + i - start], 0.5f * values[i]) << "sample " << i;
    }
}

namespace
{
// The shell as the engine sees it, for a plug-in file of the given path.
class FileServiceApp : public CKorvaneAppBase
{
public:
    explicit FileServiceApp(std::wstring pluginPath) : path(std::move(pluginPath)) {}
    // No document stands behind this shell; the test hands it the files directly.
    CKorvaneDocBase* GetDocument() const override { return nullptr; }

protected:
    std::wstring PluginFilePath() const override { return path; }

private:
    std::wstring path;
};
} // namespace

// The engine's file service: a file on disk wins; else one the project carries in memory is served
// read-only, by its name's last component in any case; nothing is served for writing.
TEST_F(ProjectLoadEmbeddedFiles, TheEnginesFileServiceOpensFilesCarriedInMemory)
{
    FileServiceApp app(plugin);
    std::vector<imbedded_file*> files = Files({{L"C:\\take\\Loop.WAV", Bytes({1, 2, 3, 4, 5})}});
    app.ExtractEmbeddedFiles(files);
    ASSERT_TRUE(files.empty());
    // The engine is given a pointer to the app, which is declared first and so outlives it.
    KvAudioMaster engine(44100.0f, &app);

    const struct
    {
        const char* what;
        const wchar_t* name;
        unsigned mode;
        bool opened;
    } cases[] = {
        {"by another folder and case", L"D:\\elsewhere\\loop.wav", CFile::modeRead, true},
        {"by its plain name", L"Loop.wav", CFile::modeRead | CFile::typeBinary, true},
        {"another name", L"other.wav", CFile::modeRead, false},
        {"for writing", L"loop.wav", CFile::modeWrite | CFile::modeCreate, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CFile file;
        ASSERT_EQ(engine.OpenProtectedFile(file, c.name, L"wav", c.mode), c.opened);
        if (!c.opened)
        {
            continue;
        }
        EXPECT_EQ(file.GetLength(), 5u);
        uint8_t bytes[8] = {};
        file.Seek(2, CFile::begin);
        // Eight bytes are asked for, but from position 2 of 5 only three remain, the first of them
        // 3.
        EXPECT_EQ(file.Read(bytes, sizeof bytes), 3u);
        EXPECT_EQ(bytes[0], 3);
        EXPECT_THROW(file.Write(bytes, 1), CFileException) << "the copy is read-only";
    }
    EXPECT_FALSE(std::filesystem::exists(folder + L"Loop.WAV")) << "samples stay in memory";

    // A file on disk wins.
    std::filesystem::create_directories(std::filesystem::path(folder));
    std::ofstream(std::filesystem::path(folder + L"loop.wav"), std::ios::binary) << "disk!!";
    CFile disk;
    ASSERT_TRUE(engine.OpenProtectedFile(disk, L"loop.wav", L"wav", CFile::modeRead));
    // The length tells the source: six bytes on disk, five in memory.
    EXPECT_EQ(disk.GetLength(), 6u);
}
