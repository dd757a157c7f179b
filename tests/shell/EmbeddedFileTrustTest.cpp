/*
 * Checks when a file already on disk may stand in for the one stored in a project, and which paths
 * a module library may be loaded from, using real files and permission bits. The fixture gives
 * each test its own folder tree, in which the test lays out files, modes, times and links before
 * it calls the code under test. Three tests write through imbedded_file and read back what is on
 * disk. The last names the data folder with SetModuleDataFolder and then tries paths inside and
 * around it.
 */
#include "catalogue/ModuleLibraryLoader.h"
#include "document/imbedded_file.h"
#include "platform/win32/CodePages.h"
#include "platform/win32/FileSecurity.h"
#include "platform/win32/FileSystem.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace
{
std::vector<uint8_t> ReadAll(const fs::path& path)
{
    // A file that can't be opened reads as no bytes, so a missing target shows up as a failed
    // comparison.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    // The temporary stream closes at the end of this statement, so the bytes are on disk before a
    // caller sets the file's mode or time.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::wstring W(const fs::path& path)
{
    return Utf8ToWString(path.string());
}

class EmbeddedFileTrust : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id and the test's name keep test programs running side by side out of each
        // other's folders.
        root = fs::path(::testing::TempDir()) /
               ("kv_trust_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        // The mode is set explicitly afterwards because the umask decides what a new folder gets,
        // and the cases depend on exact write bits.
        fs::create_directories(root / "data");
        ::chmod((root / "data").c_str(), 0755);
        // The closing slash lets the tests build an expected path by plain appending, as in folder
        // + L"Filter.kvm".
        folder = W(root / "data") + L"/";
    }
    void TearDown() override
    {
        // This setting outlives the fixture, so it is changed before the folder it may name is
        // deleted.
        SetModuleDataFolder(L"");
        fs::remove_all(root);
    }

    static constexpr int64_t kPluginTime = 1700000000;
    fs::path root;
    std::wstring folder;
};
} // namespace

TEST_F(EmbeddedFileTrust, AFileThatDiffersFromTheProjectIsKeptOnlyWhenNewerAndPrivate)
{
    const std::vector<uint8_t> embedded = {1, 2, 3};
    const std::vector<uint8_t> onDisk = {9, 9};
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        int64_t time;
        mode_t fileMode;
        mode_t folderMode;
        bool kept;
    };
    // A differing file stays only if it is at least as new as the plug-in and neither it nor its
    // folder is writable by others. At kPluginTime - 10 the bytes {9, 9} give way to {1, 2, 3}. In
    // the last row the bytes already match, so age and folder mode don't matter.
    const Case cases[] = {
        {"newer, private", onDisk, kPluginTime + 10, 0644, 0755, true},
        {"same time, private", onDisk, kPluginTime, 0644, 0755, true},
        {"older than the plug-in", onDisk, kPluginTime - 10, 0644, 0755, false},
        {"newer, folder writable by the group", onDisk, kPluginTime + 10, 0644, 0775, false},
        {"newer, folder writable by anyone", onDisk, kPluginTime + 10, 0644, 0777, false},
        {"newer, file writable by others", onDisk, kPluginTime + 10, 0646, 0755, false},
        {"older but the same bytes", embedded, kPluginTime - 10, 0644, 0777, true},
    };
    for (const Case& c : cases)
    {
        const fs::path target = root / "data" / "Filter.kvm";
        // Starts each row with a new file, so no mode or time is left from the row before.
        fs::remove(target);
        WriteAll(target, c.bytes);
        ::chmod(target.c_str(), c.fileMode);
        // Must follow the write, which stamps the file with the present time and would make every
        // row look newer than the plug-in.
        SetFileLastWriteTime(W(target), c.time);
        ::chmod((root / "data").c_str(), c.folderMode);

        const imbedded_file file(L"C:\\work\\Filter.kvm", embedded);
        EXPECT_EQ(file.WriteToFolder(folder, kPluginTime), W(target)) << c.what;
        EXPECT_EQ(ReadAll(target), c.kept ? c.bytes : embedded) << c.what;
        // An unchanged time shows that the file was not rewritten. In the row with equal bytes
        // this is the only check that can tell.
        if (c.kept)
        {
            EXPECT_EQ(GetFileLastWriteTime(W(target)), c.time) << c.what;
        }
        ::chmod((root / "data").c_str(), 0755);
    }
}

TEST_F(EmbeddedFileTrust, ALinkAtTheTargetIsReplacedNotWrittenThrough)
{
    const fs::path elsewhere = root / "elsewhere.kvm";
    WriteAll(elsewhere, {7});
    fs::create_symlink(elsewhere, root / "data" / "Filter.kvm");
    // The linked file is newer than the plug-in, so a check that followed the link could take it
    // for a file worth keeping.
    SetFileLastWriteTime(W(elsewhere), kPluginTime + 100);

    const imbedded_file file(L"Filter.kvm", {1, 2});
    EXPECT_EQ(file.WriteToFolder(folder, kPluginTime), folder + L"Filter.kvm");
    EXPECT_FALSE(fs::is_symlink(root / "data" / "Filter.kvm"));
    EXPECT_EQ(ReadAll(root / "data" / "Filter.kvm"), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(ReadAll(elsewhere), (std::vector<uint8_t>{7}));
}

TEST_F(EmbeddedFileTrust, StoredNamesAreCutToTheirLastComponent)
{
    struct Case
    {
        const wchar_t* stored;
        const wchar_t* written; // empty: refused
    };
    const Case cases[] = {
        {L"..\\..\\evil.kvm", L"evil.kvm"},
        {L"/etc/evil.kvm", L"evil.kvm"},
        {L"sub/dir\\mod.kvm", L"mod.kvm"},
        {L"..", L""},
        {L"a/.", L""},
        {L"dir/", L""},
    };
    for (const Case& c : cases)
    {
        const imbedded_file file(c.stored, {5});
        const std::wstring written = c.written;
        EXPECT_EQ(file.WriteToFolder(folder, kPluginTime), written.empty() ? L"" : folder + written)
            << WStringToUtf8(c.stored);
        // Both functions must refuse the same names, though only the first writes a file.
        EXPECT_EQ(ResolveModuleFileName(c.stored, L"kvm").empty(), written.empty())
            << WStringToUtf8(c.stored);
    }
    EXPECT_FALSE(fs::exists(root / "evil.kvm"));
    EXPECT_TRUE(fs::exists(root / "data" / "evil.kvm"));
}

TEST_F(EmbeddedFileTrust, LibrariesLoadOnlyByAbsolutePathFromTheDataFolder)
{
    SetModuleDataFolder(folder);
    WriteAll(root / "data" / "inside.kvm", {0});
    WriteAll(root / "outside.kvm", {0});
    fs::create_directories(root / "data" / "sub");
    WriteAll(root / "data" / "sub" / "nested.kvm", {0});
    // By its name this entry lies directly in the data folder, but it leads to a file outside.
    fs::create_symlink(root / "outside.kvm", root / "data" / "link.kvm");

    struct Case
    {
        std::wstring path;
        bool accepted;
    };
    const Case cases[] = {
        {folder + L"inside.kvm", true},
        {folder + L"sub/../inside.kvm", false}, // not directly in the folder by name
        {L"inside.kvm", false},                 // bare name: the system would search for it
        {L"libm.so.6", false},
        {W(root / "outside.kvm"), false},
        {folder + L"../outside.kvm", false},
        {folder + L"sub/nested.kvm", false},
        {folder + L"link.kvm", false},
        {folder + L"missing.kvm", false},
    };
    for (const Case& c : cases)
    {
        DynamicLibrary library;
        std::wstring error;
        // Asked separately because loading fails for every row, so its result can't show whether
        // the place was accepted.
        const bool refusedByPlace = !IsFileDirectlyInFolder(folder, c.path);
        EXPECT_EQ(!refusedByPlace, c.accepted) << WStringToUtf8(c.path);
        // Even an accepted file only loads when it is a library; these are not.
        EXPECT_FALSE(LoadModuleLibrary(library, c.path, error)) << WStringToUtf8(c.path);
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(library.IsLoaded());
    }

    // The given extension is added only to a name without one: Echo becomes Echo.kvm, while
    // Echo.KVP keeps its own, capitals included.
    EXPECT_EQ(ResolveModuleFileName(L"C:\\Modules\\Echo", L"kvm"), folder + L"Echo.kvm");
    EXPECT_EQ(ResolveModuleFileName(L"Echo.KVP", L"kvm"), folder + L"Echo.KVP");
}
