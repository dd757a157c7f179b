// Program (fxp) and bank (fxb) files of a module with programs, in their opaque-chunk form.

#include "document/DocumentTestSupport.h"

#include "core/FourCC.h"
#include "core/HostControls.h"
#include "presets/CPatchManager.h"
#include "presets/PatchParameter_base.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace doctest_types;

namespace
{
// A file that cannot be opened gives an empty vector and no error, so callers assert the save or
// the size before they index into the result.
std::vector<uint8_t> ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Opening truncates, so the damaged-file cases can reuse one name without bytes left from a longer
// predecessor. The stream closes on return, before the loader opens the file.
void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Reads four bytes with the highest first: 00 00 00 80 gives 128. Each byte is widened to uint32_t
// before the shift, so a first byte of 0x80 or more does not shift into the sign bit of an int.
// The vector must reach at least to at + 3.
int32_t Word(const std::vector<uint8_t>& bytes, size_t at)
{
    return int32_t(uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 |
                   uint32_t(bytes[at + 3]));
}

// The inverse of Word. It overwrites in place, so the four bytes must already exist. Negative
// values keep their bit pattern: -5 becomes FF FF FF FB.
void PutWord(std::vector<uint8_t>& bytes, size_t at, int32_t value)
{
    bytes[at] = uint8_t(uint32_t(value) >> 24);
    bytes[at + 1] = uint8_t(uint32_t(value) >> 16);
    bytes[at + 2] = uint8_t(uint32_t(value) >> 8);
    bytes[at + 3] = uint8_t(value);
}

// A host whose file dialog answers with a scripted path and which resolves names into one folder.
class DialogHost : public RecordingHost
{
public:
    bool ShowFileDialog(bool forReading, const std::wstring& extension, std::wstring& path) override
    {
        // Recorded before the answer is looked at, so cancelled dialogs are logged too. It must
        // also come before path is overwritten, because path arrives holding the name offered to
        // the user.
        asked.push_back({forReading, extension, path});
        // An empty answer plays the user cancelling: false is returned and path stays as it came.
        if (answer.empty())
        {
            return false;
        }
        path = answer;
        return true;
    }
    // Absolute paths, such as those from PathOf, pass through unchanged. A bare name gets the
    // folder and extension: "saved" with "fxb" becomes folder/saved.fxb.
    std::wstring ResolveFilePath(const std::wstring& path, const std::wstring& extension) override
    {
        if (!path.empty() && path[0] == L'/')
        {
            return path;
        }
        return folder + L"/" + path + L"." + extension;
    }
    struct Asked
    {
        bool forReading;
        std::wstring extension;
        std::wstring offered;
    };
    std::vector<Asked> asked;
    std::wstring answer;
    std::wstring folder;
};

// One project document: the root container owns the preset manager; the host control "Polyphony" of
// the top container is the parameter whose per-program values the files carry.
struct Instance
{
    static constexpr int64_t kHandleTime = 1'700'000'000;

    explicit Instance(const std::wstring& id = L"KvT1")
    {
        EnsureTypes();
        // The files carry this id as the four bytes at offset 16, and loading compares it.
        // Instances made with the default id therefore accept each other's files.
        document.Head().uniqueIdText = id;
        document.OnNewDocument();
        document.SetHost(&host);
        root = document.GetRoot();
        // Handles are drawn from the clock's second: every instance draws them as if made at one time,
        // so that instances made across a second's turn still give the parameter the same handle.
        document.Handles().Reseed(kHandleTime);
        top = dynamic_cast<CContainer*>(ModuleRegistry::Instance().CreateDocumentObject(L"Container"));
        top->SetTitle(L"Top");
        root->AddChild(top);
        top->Initialise(false);
        // Made up front, so that every instance gives it the same handle, as a loaded project does.
        Manager()->FindOrCreateHostControlParameter(HC_POLYPHONY, true, top);
    }
    CPatchManager* Manager() const { return dynamic_cast<CPatchManager*>(root->GetOwnPatchManager()); }
    // The last argument of SetField picks the program, so a value can be stored for a program that
    // is not the current one.
    void SetPolyphony(int32_t program, int32_t voices)
    {
        PatchParameter_base* parameter = Manager()->FindOrCreateHostControlParameter(HC_POLYPHONY, true, top);
        parameter->SetField(FT_VALUE, &voices, 4, 0, program);
    }
    int32_t Polyphony(int32_t program)
    {
        PatchParameter_base* parameter = Manager()->FindOrCreateHostControlParameter(HC_POLYPHONY, true, top);
        return parameter->GetValueAsInt(FT_VALUE, 0, program);
    }
    // Copies the bytes GetChunk points to, so the result can still be compared after the module
    // has changed. Passing false asks for the whole bank, true for one program. A null pointer
    // gives an empty vector.
    std::vector<uint8_t> Bank()
    {
        const uint8_t* data = nullptr;
        const int32_t size = root->GetChunk(&data, false);
        return data ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>();
    }
    // Four names are enough to cover programs 0, 2 and 3, which are the ones these tests rename or
    // load into.
    std::vector<std::wstring> Names()
    {
        std::vector<std::wstring> names;
        for (int32_t p = 0; p < 4; ++p)
        {
            names.push_back(root->GetProgramNameIndexed(p));
        }
        return names;
    }

    // Declared before document so that it is destroyed after it, since the document was given its
    // address.
    DialogHost host;
    CKorvaneDocBase document;
    // Plain pointers into the document's tree; nothing in this struct deletes them.
    CContainer* root = nullptr;
    CContainer* top = nullptr;
};

class PresetFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id keeps test runs in parallel processes from removing each other's files at
        // tear-down.
        folder = std::filesystem::temp_directory_path() / ("kv-fx-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        // SetProgramName has no program argument and acts on the current program, so the program
        // is selected first.
        source.root->SetCurrentProgram(0);
        source.root->SetProgramName(L"Lead");
        source.SetPolyphony(0, 11);
        // Program 2 stays current after set-up. Saves of a single program rely on this: they write
        // "Pad", and the dialog offers it as part of the file name.
        source.root->SetCurrentProgram(2);
        source.root->SetProgramName(L"Pad");
        source.SetPolyphony(2, 7);
    }
    void TearDown() override
    {
        // The overload with an error code does not throw, so a folder that cannot be removed does
        // not fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::wstring PathOf(const char* name) const { return (folder / name).wstring(); }

    MessageCapture messages;
    std::filesystem::path folder;
    Instance source;
};
} // namespace

TEST_F(PresetFiles, ProgramFileHasTheChunkLayoutAndTheNameCutTo27Characters)
{
    source.root->SetProgramName(L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn"); // 40 characters
    ASSERT_TRUE(source.root->SaveFxFile(true, PathOf("one.fxp")));
    const std::vector<uint8_t> file = ReadFile(folder / "one.fxp");
    const uint8_t* chunk = nullptr;
    // Nothing changes between the save and this call, so the chunk has to equal the bytes in the
    // file.
    const int32_t chunkSize = source.root->GetChunk(&chunk, true);
    ASSERT_GT(chunkSize, 0);
    // The 60 bytes are seven header words (28), the name field (28) and the chunk size (4).
    ASSERT_EQ(file.size(), 60u + size_t(chunkSize));
    EXPECT_EQ(Word(file, 0), MakeFourCC('C', 'c', 'n', 'K'));
    // This size word is written as 0, not as the real byte count. The loader takes a file with the
    // real count as well, as the hand-built bank below shows.
    EXPECT_EQ(Word(file, 4), 0);
    EXPECT_EQ(Word(file, 8), MakeFourCC('F', 'P', 'C', 'h'));
    EXPECT_EQ(Word(file, 12), 1);
    EXPECT_EQ(Word(file, 16), MakeFourCC('K', 'v', 'T', '1'));
    EXPECT_EQ(Word(file, 20), 0);
    EXPECT_EQ(Word(file, 24), 1);
    // The name field covers bytes 28 to 55. The 27 kept characters fill 28 to 54, which leaves
    // byte 55 as the terminating zero.
    EXPECT_EQ(std::string(file.begin() + 28, file.begin() + 55), "ABCDEFGHIJKLMNOPQRSTUVWXYZa");
    EXPECT_EQ(file[55], 0);
    EXPECT_EQ(Word(file, 56), chunkSize);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 60, file.end()),
              std::vector<uint8_t>(chunk, chunk + chunkSize));
}

TEST_F(PresetFiles, BankFileHas160BytesBeforeTheChunkAndReadsBackIntoAFreshInstance)
{
    ASSERT_TRUE(source.root->SaveFxFile(false, PathOf("all.fxb")));
    const std::vector<uint8_t> file = ReadFile(folder / "all.fxb");
    const std::vector<uint8_t> bank = source.Bank();
    ASSERT_EQ(file.size(), 160u + bank.size());
    EXPECT_EQ(Word(file, 0), MakeFourCC('C', 'c', 'n', 'K'));
    EXPECT_EQ(Word(file, 8), MakeFourCC('F', 'B', 'C', 'h'));
    EXPECT_EQ(Word(file, 12), 1);
    EXPECT_EQ(Word(file, 16), MakeFourCC('K', 'v', 'T', '1'));
    EXPECT_EQ(Word(file, 24), 128);
    EXPECT_TRUE(std::all_of(file.begin() + 28, file.begin() + 156, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(Word(file, 156), int32_t(bank.size()));

    Instance fresh;
    ASSERT_TRUE(fresh.root->LoadFxFile(false, PathOf("all.fxb")));
    // Equality byte for byte depends on both instances having given the parameter the same handle
    // in their constructors.
    EXPECT_EQ(fresh.Bank(), bank);
    EXPECT_EQ(fresh.Names(), source.Names());
    EXPECT_EQ(fresh.Polyphony(2), source.Polyphony(2));
    EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(PresetFiles, ProgramFileLoadsIntoTheCurrentProgramOfAFreshInstance)
{
    ASSERT_TRUE(source.root->SaveFxFile(true, PathOf("pad.fxp")));
    Instance fresh;
    const std::wstring firstName = fresh.root->GetProgramNameIndexed(0);
    // The file was saved from program 2, while 3 is current here. The name must arrive in 3, which
    // shows that the target's current program decides and not the number it was saved from.
    fresh.root->SetCurrentProgram(3);
    ASSERT_TRUE(fresh.root->LoadFxFile(true, PathOf("pad.fxp")));
    EXPECT_EQ(fresh.root->GetProgramNameIndexed(3), L"Pad");
    EXPECT_EQ(fresh.root->GetProgramNameIndexed(0), firstName);
}

TEST_F(PresetFiles, BankWrittenFromThePublishedLayoutLoadsWithAnyIdOrTheEditorId)
{
    const std::vector<uint8_t> bank = source.Bank();
    for (int32_t id : {MakeFourCC(' ', ' ', ' ', ' '), MakeFourCC('K', 'V', 'd', 't')})
    {
        // fxBank: seven header words, 128 reserved bytes, the chunk size at 156, then the chunk.
        std::vector<uint8_t> file(160, 0);
        PutWord(file, 0, MakeFourCC('C', 'c', 'n', 'K'));
        // Counts the bytes after the first two words: the remaining 152 of the 160 header bytes
        // plus the chunk.
        PutWord(file, 4, int32_t(152 + bank.size()));
        PutWord(file, 8, MakeFourCC('F', 'B', 'C', 'h'));
        PutWord(file, 12, 1);
        PutWord(file, 16, id);
        PutWord(file, 20, 3);
        // Claims two programs where SaveFxFile writes 128. "Pad" sits in program 2, beyond that
        // count, and must still arrive, so the chunk decides what is loaded and not this number.
        PutWord(file, 24, 2);
        PutWord(file, 156, int32_t(bank.size()));
        file.insert(file.end(), bank.begin(), bank.end());
        WriteFile(folder / "other.fxb", file);

        // An id unlike either of the two in the file, so neither is accepted merely because it
        // matches the instance.
        Instance fresh(L"Zzzz");
        ASSERT_TRUE(fresh.root->LoadFxFile(false, PathOf("other.fxb"))) << FourCCToWString(id).size();
        EXPECT_EQ(fresh.Names(), source.Names());
        EXPECT_EQ(fresh.Bank(), bank);
    }
}

TEST_F(PresetFiles, ShortDamagedOrForeignFilesChangeNothingAndSaySo)
{
    ASSERT_TRUE(source.root->SaveFxFile(false, PathOf("all.fxb")));
    ASSERT_TRUE(source.root->SaveFxFile(true, PathOf("one.fxp")));
    const std::vector<uint8_t> bank = ReadFile(folder / "all.fxb");
    const std::vector<uint8_t> program = ReadFile(folder / "one.fxp");

    struct Case
    {
        const char* what;
        bool program;
        std::vector<uint8_t> bytes;
        std::wstring message; // the start of the message shown
    };
    // Takes the bytes by value, so each case patches its own copy and the original file stays
    // whole for the next one.
    auto with = [](std::vector<uint8_t> bytes, size_t at, int32_t value)
    {
        PutWord(bytes, at, value);
        return bytes;
    };
    std::vector<uint8_t> garbled = bank;
    // The header and the chunk size remain valid, so the damage only shows once the chunk itself
    // is read.
    std::fill(garbled.begin() + 160, garbled.end(), 0xEE);
    const std::wstring damaged = L"This file is damaged or incomplete";
    // The cuts fall in different parts: 59 bytes is one short of a program header, 120 ends inside
    // the bank's 160, and the others lose the tail of the chunk. The size 0x7FFFFFFF is the
    // largest int32_t, so adding an offset to it in 32 bits would overflow. For a foreign id the
    // message ends with the id's four characters.
    const std::vector<Case> cases = {
        {"empty file", false, {}, damaged},
        {"header cut", false, std::vector<uint8_t>(bank.begin(), bank.begin() + 59), damaged},
        {"bank block cut", false, std::vector<uint8_t>(bank.begin(), bank.begin() + 120), damaged},
        {"chunk cut", false, std::vector<uint8_t>(bank.begin(), bank.end() - 1), damaged},
        {"program chunk cut", true, std::vector<uint8_t>(program.begin(), program.end() - 3), damaged},
        {"negative chunk size", false, with(bank, 156, -5), damaged},
        {"chunk size past the file", true, with(program, 56, 0x7FFFFFFF), damaged},
        {"zero chunk size", true, with(program, 56, 0), damaged},
        {"wrong chunk magic", false, with(bank, 0, 0x12345678), damaged},
        {"a program file loaded as a bank", false, program, damaged},
        {"a parameter-form bank", false, with(bank, 8, MakeFourCC('F', 'x', 'B', 'k')), damaged},
        {"chunk contents garbled", false, garbled, damaged},
        {"another plug-in's id", false, with(bank, 16, MakeFourCC('A', 'b', 'c', 'd')),
         L"This file not compatible - Abcd"},
        {"another plug-in's program", true, with(program, 16, MakeFourCC('Q', 'r', 's', 't')),
         L"This file not compatible - Qrst"},
    };
    // One target takes all the cases in turn. Its name and polyphony differ from the source's, so
    // data that slipped in from a rejected file would show, in that case and in the ones after it.
    Instance target;
    target.root->SetProgramName(L"Keep");
    target.SetPolyphony(0, 3);
    const std::vector<uint8_t> before = target.Bank();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Messages pile up between cases, and the check below expects exactly one, so the store is
        // emptied first.
        MessageBoxSink::Clear();
        WriteFile(folder / "bad.fx", c.bytes);
        EXPECT_FALSE(target.root->LoadFxFile(c.program, PathOf("bad.fx")));
        EXPECT_EQ(target.Bank(), before);
        EXPECT_EQ(target.root->GetProgramNameIndexed(0), L"Keep");
        EXPECT_EQ(target.Polyphony(0), 3);
        const auto shown = messages.Messages();
        ASSERT_EQ(shown.size(), 1u);
        // Searching backwards from position 0 can only match at the start, so this tests for a
        // prefix and allows further text after it.
        EXPECT_EQ(shown[0].text.rfind(c.message, 0), 0u)
            << std::string(shown[0].text.begin(), shown[0].text.end());
    }
}

TEST_F(PresetFiles, OpeningAndSavingFailuresAreShown)
{
    EXPECT_FALSE(source.root->LoadFxFile(true, PathOf("missing.fxp")));
    ASSERT_EQ(messages.Messages().size(), 1u);
    EXPECT_EQ(messages.Messages()[0].text, L"Couldn't open file: No such file or directory");
    EXPECT_EQ(messages.Messages()[0].icon, MessageBoxIcon::Exclamation);

    // A module with programs but no state to give: the file is made and stays empty.
    MessageBoxSink::Clear();
    CUG_with_patches plain;
    EXPECT_FALSE(plain.SaveFxFile(true, PathOf("plain.fxp")));
    ASSERT_EQ(messages.Messages().size(), 1u);
    EXPECT_EQ(messages.Messages()[0].text, L"Save Disabled by plugin");
    EXPECT_TRUE(std::filesystem::exists(folder / "plain.fxp"));
    // The file is opened before the state is asked for, so a refused save still leaves an empty
    // file behind.
    EXPECT_EQ(std::filesystem::file_size(folder / "plain.fxp"), 0u);

    // No dialog: nothing is opened and nothing is said.
    MessageBoxSink::Clear();
    EXPECT_FALSE(source.root->SaveFxFile(true, L""));
    EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(PresetFiles, PatchAndMenuCommandsGoThroughTheApplicationsFileDialog)
{
    source.host.folder = folder.wstring();
    source.root->SetTitle(L"Synth");
    // Save program: the dialog offers title - program name; a cancelled dialog saves nothing.
    source.root->OnPatchCommand(3);
    ASSERT_EQ(source.host.asked.size(), 1u);
    EXPECT_FALSE(source.host.asked[0].forReading);
    EXPECT_EQ(source.host.asked[0].extension, L"fxp");
    EXPECT_EQ(source.host.asked[0].offered, L"Synth - Pad");
    // The dialog was asked, but host.answer is still empty, so it counted as cancelled and no file
    // may appear.
    EXPECT_TRUE(std::filesystem::is_empty(folder));

    // A bare name: the host's ResolveFilePath adds the folder and the extension, which gives the
    // saved.fxb checked below.
    source.host.answer = L"saved";
    source.root->OnPatchCommand(5);
    // The requests accumulate over the test, so the latest one is at the back.
    EXPECT_EQ(source.host.asked.back().offered, L"Synth");
    EXPECT_EQ(source.host.asked.back().extension, L"fxb");
    EXPECT_TRUE(std::filesystem::exists(folder / "saved.fxb"));

    Instance fresh;
    // The same folder and answer as the source's host, so "saved" resolves to the bank written
    // above.
    fresh.host.folder = folder.wstring();
    fresh.host.answer = L"saved";
    fresh.root->OnMenuCommand(34909); // load bank
    EXPECT_TRUE(fresh.host.asked.back().forReading);
    EXPECT_EQ(fresh.Names(), source.Names());

    // The offset from 34927 is the program number, so 34929 selects program 2.
    fresh.root->OnMenuCommand(34927 + 2);
    EXPECT_EQ(fresh.root->GetCurrentProgram(), 2);
}

TEST(ProgramNameList, EveryNameIsFollowedByAComma)
{
    // Overriding the count and the name lookup is enough: the list is built from these two calls,
    // with no document or preset manager behind the module.
    struct TwoPrograms : CUG_with_patches
    {
        int32_t GetProgramCount() override { return 2; }
        std::wstring GetProgramNameIndexed(int32_t index) override { return index == 0 ? L"A" : L"B"; }
    } module;
    // The last name gets its comma too, so code that splits the list at commas finds an empty
    // piece at the end.
    EXPECT_EQ(module.GetProgramNameList(), L"A,B,");
}
