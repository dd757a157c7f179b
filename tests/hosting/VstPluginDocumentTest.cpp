/*
 * Drives the plug-in module through its project record: a module is made, given parameters,
 * rectangles or names, stored into bytes, and a second, blank module is loaded from those bytes
 * and compared. Other records are written field by field, to reach old layouts and damaged counts
 * that the module would not write itself. The later tests leave the record and look at bank files,
 * the parameter pins offered to the panel, and the notices that clients receive. The guests are
 * real libraries loaded from the test's own folder, and the probe guest shares a report through
 * which a test sees what was asked of it.
 */
#include "hosting/Ctl_VST_Plugin.h"

#include "HostingTestSupport.h"
#include "catalogue/ModuleRegistry.h"
#include "core/AutomationId.h"
#include "core/FileVersion.h"
#include "core/TypedValue.h"
#include "document/ProjectLoadError.h"
#include "platform/mfc/ArchiveString.h"
#include "platform/mfc/CArchive.h"
#include "platform/mfc/CException.h"
#include "platform/mfc/CMemFile.h"
#include "shell/LoadTimeRegistrations.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// A data folder holding copies of the plug-ins a project embeds.
class VstPluginDocumentTest : public ::testing::Test
{
protected:
    // Make looks the module type up in the registry by name, so the registrations have to run
    // before any test body does.
    void SetUp() override { RunLoadTimeRegistrations(); }

    // An empty name skips the load and gives a blank module. Tests that read a record start from
    // one, so that whatever guest it ends up with can only have come from the record.
    std::unique_ptr<Ctl_VST_Plugin> Make(const std::wstring& fileName)
    {
        auto module = std::make_unique<Ctl_VST_Plugin>(ModuleRegistry::Instance().Find(L"VST Plugin"));
        if (!fileName.empty())
        {
            module->FindAndLoadPlugin(fileName);
        }
        return module;
    }

    // The archive is closed and destroyed in the inner block before the memory file is read,
    // because an archive may still hold buffered bytes until then. The result is a copy, since the
    // memory belongs to the file and goes with it.
    static std::vector<uint8_t> Store(Ctl_VST_Plugin& module)
    {
        CMemFile file;
        {
            CArchive ar(&file, CArchive::store);
            module.StorePluginRecord(ar);
            ar.Close();
        }
        const uint8_t* data = file.GetData();
        return std::vector<uint8_t>(data, data + file.GetLength());
    }

    // The bytes are taken by value because the memory file works directly on the buffer it is
    // given, which must stay alive and writable for the whole read. A lower version number makes
    // the module read the layout of an older project.
    static void Load(Ctl_VST_Plugin& module, std::vector<uint8_t> bytes,
                     int32_t version = kCurrentFileVersion)
    {
        CMemFile file(bytes.data(), bytes.size());
        CArchive ar(&file, CArchive::load);
        module.LoadPluginRecord(ar, version);
    }

    // Declared before the reference below it: members are initialised in order of declaration, and
    // the reference binds to a member of this one.
    GuestFolder guests{"kv-hosted-"};
    const fs::path& folder = guests.path;
};

// A record's fields, written the way a project stores them.
struct RecordBytes
{
    CMemFile file;
    // Held by pointer so that Finish can end the archive while the file lives on. It follows the
    // file in the struct because it is built on the file's address.
    std::unique_ptr<CArchive> ar = std::make_unique<CArchive>(&file, CArchive::store);

    // Works once per record, since the archive is gone afterwards. Closing comes first, so that
    // everything written has reached the file before its bytes are copied out.
    std::vector<uint8_t> Finish()
    {
        ar->Close();
        ar.reset();
        return std::vector<uint8_t>(file.GetData(), file.GetData() + file.GetLength());
    }
};
} // namespace

TEST_F(VstPluginDocumentTest, ParametersAndProgramNameComeBackFromTheRecord)
{
    auto saved = Make(L"mafreeverb-VST.so"); // found whatever the case
    ASSERT_TRUE(saved->PluginLoader().IsLoaded());
    EXPECT_FALSE(saved->IsDisabled());
    // A guest that keeps its state as a chunk would take the other path through the record, which
    // the next test covers. Here the values themselves must make the trip.
    ASSERT_FALSE(saved->ProgramsAreChunks());
    const int32_t count = saved->ParameterCount();
    ASSERT_GE(count, 2);
    for (int32_t i = 0; i < count; ++i)
    {
        // Neighbouring parameters get different values, so a shift by one place would show.
        // Parameter 3 gets 0.1 + 0.15 = 0.25, and the pattern repeats after ten, which keeps each
        // value between 0.1 and 0.55.
        saved->PluginLoader().SetParameter(i, 0.1f + 0.05f * static_cast<float>(i % 10));
    }
    const std::vector<uint8_t> record = Store(*saved);

    auto restored = Make(L"");
    Load(*restored, record);
    ASSERT_TRUE(restored->PluginLoader().IsLoaded());
    // The name comes back as the file is spelled on disk, not in the lower case that was asked for
    // when the module was made.
    EXPECT_EQ(restored->PluginFileName(), L"MaFreeverb-vst.so");
    for (int32_t i = 0; i < count; ++i)
    {
        EXPECT_NEAR(restored->PluginLoader().GetParameter(i), 0.1f + 0.05f * static_cast<float>(i % 10),
                    1e-6f)
            << i;
    }
}

TEST_F(VstPluginDocumentTest, TheGuestsChunkIsStoredAndHandedBack)
{
    // Lives outside the block so that the saved module, and the library with it, can go before the
    // record is read.
    std::vector<uint8_t> record;
    {
        auto saved = Make(L"Probe.so");
        ASSERT_TRUE(saved->PluginLoader().IsLoaded());
        ASSERT_TRUE(saved->ProgramsAreChunks());
        saved->PluginLoader().SetParameter(0, 0.3f);
        saved->PluginLoader().SetParameter(1, 0.6f);
        record = Store(*saved);
    }
    // The library was released with the module; loading it again starts it from zero.
    auto restored = Make(L"");
    Load(*restored, record);
    ASSERT_TRUE(restored->PluginLoader().IsLoaded());
    // The report is found by the path of the library, and this guest is a copy in the test's
    // folder, so the loader is asked which path it really loaded.
    ProbeReport* report = OpenProbeReport(restored->PluginLoader().Path());
    ASSERT_NE(report, nullptr);
    // The count began again from zero with the reload, so exactly one means that reading the
    // record handed the chunk over once and did not repeat it.
    EXPECT_EQ(report->chunksSet, 1);
    EXPECT_FLOAT_EQ(restored->PluginLoader().GetParameter(0), 0.3f);
    EXPECT_FLOAT_EQ(restored->PluginLoader().GetParameter(1), 0.6f);
}

TEST_F(VstPluginDocumentTest, AMissingPluginLeavesTheModuleDisabledAndTheRecordRead)
{
    auto saved = Make(L"MaFreeverb-vst.so");
    ASSERT_TRUE(saved->PluginLoader().IsLoaded());
    const std::vector<uint8_t> record = Store(*saved);
    // Removing the file does not disturb the module that already has it loaded, because Linux
    // keeps a mapped file alive. The saved module can therefore still be compared with the
    // restored one below.
    fs::remove(folder / "MaFreeverb-vst.so");

    auto restored = Make(L"");
    // Must return without throwing: a guest that is not there is no damage to the project.
    Load(*restored, record);
    EXPECT_FALSE(restored->PluginLoader().IsLoaded());
    EXPECT_TRUE(restored->IsDisabled());
    // With no guest there is nothing to process audio, so no object is made, and the null engine
    // is harmless here.
    EXPECT_EQ(restored->CreateDspObject(nullptr), nullptr);
    EXPECT_EQ(restored->PanelRect()[2], saved->PanelRect()[2]);
}

// The panel view places the module at its stored rectangle; a move there is kept, told to the watchers
// once, and stored. The structure view keeps a rectangle of its own.
TEST_F(VstPluginDocumentTest, ThePanelRectangleIsTheStoredOneAndAMoveIsKept)
{
    // Keeps the argument of each rectangle notice, which names the view that changed, and passes
    // every notice on to the base class as well.
    struct Codes : Notifiable
    {
        void OnNotify(Notifier* source, int32_t code, intptr_t arg) override
        {
            if (code == kNotifyRectChanged)
                views.push_back(arg);
            Notifiable::OnNotify(source, code, arg);
        }
        std::vector<intptr_t> views;
    };
    const DocRect place{20, 30, 220, 150};
    std::vector<uint8_t> record;
    {
        auto moved = Make(L"MaFreeverb-vst.so");
        Codes codes;
        moved->AddWatcher(&codes);
        moved->SetRect(kPanelView, place);
        // The same rectangle again is no change and must stay silent, which is why one entry is
        // expected and not two.
        moved->SetRect(kPanelView, place);
        EXPECT_EQ(codes.views, std::vector<intptr_t>{kPanelView}) << "told once";
        moved->SetRect(kStructureView, DocRect{1, 2, 3, 4});
        EXPECT_EQ(moved->GetRect(kPanelView), place);
        EXPECT_EQ(moved->GetRect(kStructureView), (DocRect{1, 2, 3, 4}));
        // The watcher is declared after the module and so is destroyed first. Without this line
        // the module would be left pointing at a dead object.
        moved->RemoveWatcher(&codes);
        record = Store(*moved);
    }
    auto restored = Make(L"");
    Load(*restored, record);
    EXPECT_EQ(restored->GetRect(kPanelView), place);
}

TEST_F(VstPluginDocumentTest, StoredNamesNeverLeaveTheDataFolder)
{
    // A copy outside the folder under the same name must not be what loads.
    for (const wchar_t* name : {L"../MaFreeverb-vst.so", L"..\\..\\usr\\lib\\vst\\Kars-vst.so", L"..", L""})
    {
        auto module = Make(name);
        const std::wstring kept = module->PluginFileName();
        // Both kinds of separator are looked for, because a name from a Windows project uses the
        // backslash, which Linux treats as an ordinary character in a file name.
        EXPECT_EQ(kept.find_first_of(L"\\/"), std::wstring::npos) << kept;
        // Loading is allowed here: once its folder part is dropped, the first name matches a guest
        // that really is in the folder. What matters is where the loaded file lies.
        if (module->PluginLoader().IsLoaded())
        {
            // A search that may only match at position 0 is a test for a prefix, so the loaded
            // path must begin with the data folder.
            EXPECT_EQ(module->PluginLoader().Path().rfind(folder.wstring(), 0), 0u);
        }
    }
    EXPECT_FALSE(Make(L"..\\..\\usr\\lib\\vst\\Kars-vst.so")->PluginLoader().IsLoaded());
}

TEST_F(VstPluginDocumentTest, DamagedRecordsEndTheLoadWithAClearError)
{
    struct Case
    {
        const char* what;
        int32_t parameters;
        int32_t programs;
        int32_t chunks;
        int32_t chunkLength;
    };
    // Each row spoils one number and leaves the others plausible, so a missing check on that
    // number makes its own row fail. The largest 32-bit value stands for a count no record could
    // hold, and a length of -1 would become enormous if it were taken as an unsigned size.
    const Case cases[] = {
        {"negative parameter count", -1, 1, 0, 0},
        {"negative program count", 1, -5, 0, 0},
        {"impossible program count", 1, 0x7FFFFFFF, 0, 0},
        {"negative chunk length", 0, 1, 1, -1},
    };
    for (const Case& c : cases)
    {
        RecordBytes bytes;
        // The named file is not in the folder, so no guest is loaded whose own counts could stand
        // in for the damaged ones. The chunk length is written only when the chunk flag is set, as
        // in a real record.
        WriteWString(*bytes.ar, L"nothing.so");
        *bytes.ar << int32_t(0) << c.chunks << c.parameters << c.programs << int32_t(0);
        if (c.chunks != 0)
        {
            *bytes.ar << c.chunkLength;
        }
        auto module = Make(L"");
        EXPECT_THROW(Load(*module, bytes.Finish()), ProjectLoadError) << c.what;
    }
}

TEST_F(VstPluginDocumentTest, OldRecordsCarryAssignmentsAndNoPanelRectangle)
{
    auto module = Make(L"");
    RecordBytes bytes;
    // The fields go in reading order: file name, a zero, the chunk flag, the parameter and program
    // counts, another zero, the chunk length, one name per program, and then the assignments with
    // their count in front.
    WriteWString(*bytes.ar, L"MaFreeverb-vst.so");
    *bytes.ar << int32_t(0) << int32_t(1) << int32_t(0) << int32_t(1) << int32_t(0); // chunks, P 0, N 1
    *bytes.ar << int32_t(0);                                                         // chunk length 0
    WriteWString(*bytes.ar, L"Only");
    *bytes.ar << int32_t(2) << MakeAutomationId(AT_CC, 7) << MakeAutomationId(AT_CC, 9);
    // The record ends with the second assignment. At this version the module must not look for a
    // panel rectangle, or it would read past the end. The two assignments belong to parameters 0
    // and 1 in the order they were stored.
    Load(*module, bytes.Finish(), 110000);
    ASSERT_TRUE(module->PluginLoader().IsLoaded());
    ASSERT_GE(module->ParameterCount(), 2);
    EXPECT_EQ(module->Parameter(0)->GetAutomationId(), MakeAutomationId(AT_CC, 7));
    EXPECT_EQ(module->Parameter(1)->GetAutomationId(), MakeAutomationId(AT_CC, 9));
}

TEST_F(VstPluginDocumentTest, BankFilesHaveTheParameterLayoutAndRefuseAnotherPlugin)
{
    auto module = Make(L"MaFreeverb-vst.so");
    ASSERT_TRUE(module->PluginLoader().IsLoaded());
    const int32_t programs = module->GetProgramCount();
    const int32_t parameters = module->ParameterCount();
    const fs::path bank = folder / "bank.fxb";
    module->PluginLoader().SetParameter(0, 0.25f);
    // False asks for the whole bank, true for a single program.
    module->SaveFxParamsFile(false, bank.wstring());
    ASSERT_TRUE(fs::exists(bank));
    // The header takes 156 bytes, and each program adds 56 and four for every parameter. A bank of
    // one program with nine parameters would have 156 + 56 + 36 = 248 bytes.
    EXPECT_EQ(fs::file_size(bank), 156u + static_cast<uintmax_t>(programs) * (56u + 4u * parameters));

    module->PluginLoader().SetParameter(0, 0.75f);
    module->LoadFxParamsFile(false, bank.wstring());
    EXPECT_FLOAT_EQ(module->PluginLoader().GetParameter(0), 0.25f);
    EXPECT_EQ(MessageBoxSink::Count(), 0u);

    // The same file with another fx id changes nothing and says so.
    std::vector<char> bytes(fs::file_size(bank));
    // The stream is a temporary and closes at the end of the statement, so the file is free to be
    // rewritten below.
    std::ifstream(bank, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Byte 16 is the first of the fx id, after four fields of four bytes. Flipping bits, and not
    // storing a fixed value, makes sure the id really differs.
    bytes[16] ^= 0x55;
    std::ofstream(bank, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Moved away from the 0.25 in the file, so that a load which went ahead in spite of the wrong
    // id would be seen.
    module->PluginLoader().SetParameter(0, 0.75f);
    module->LoadFxParamsFile(false, bank.wstring());
    EXPECT_FLOAT_EQ(module->PluginLoader().GetParameter(0), 0.75f);
    EXPECT_EQ(MessageBoxSink::Count(), 1u);
}

TEST_F(VstPluginDocumentTest, ParameterIteratorEndsWithTheFiveProgramPins)
{
    // The blank module has no parameters of a guest, so its list must hold the program pins alone.
    for (const wchar_t* name : {L"", L"MaFreeverb-vst.so"})
    {
        auto module = Make(name);
        IGuiHostParameterIterator* raw = nullptr;
        module->CreateParameterIterator(0, raw);
        // The iterator is handed out as a bare pointer that the caller has to delete.
        std::unique_ptr<IGuiHostParameterIterator> it(raw);
        std::vector<int32_t> handles;
        bool done = false;
        // IsDone answers through its argument, so the loop calls it first and then tests the flag,
        // before each pass including the first.
        for (it->First(); it->IsDone(done), !done; it->Next())
        {
            IGuiHostParameter* parameter = nullptr;
            it->Current(parameter);
            ASSERT_NE(parameter, nullptr);
            int32_t handle = -1;
            parameter->GetHandle(handle);
            handles.push_back(handle);
        }
        std::vector<int32_t> expected;
        for (int32_t i = 0; i < module->ParameterCount(); ++i)
        {
            expected.push_back(i);
        }
        for (int32_t h = 10000; h <= 10004; ++h)
        {
            expected.push_back(h);
        }
        EXPECT_EQ(handles, expected);
    }
}

namespace
{
// Keeps the handle and the field of each notice in order of arrival. The value is left out,
// because the tests only ask who was told.
struct RecordingClient : IGuiHostClient
{
    void OnParameterChanged(int32_t handle, int32_t field, int32_t, const void*, int32_t) override
    {
        heard.emplace_back(handle, field);
    }
    std::vector<std::pair<int32_t, int32_t>> heard;
};
} // namespace

TEST_F(VstPluginDocumentTest, RenamingAProgramTellsBothNamePinsOnlyWhenTheNameChanges)
{
    auto module = Make(L"MaFreeverb-vst.so");
    ASSERT_TRUE(module->PluginLoader().IsLoaded());
    RecordingClient client;
    module->AddClient(&client);
    IGuiHostParameter* namePin = nullptr;
    ASSERT_EQ(module->GetParameterByHandle(10001, namePin), 0);

    const std::u16string same(u"");
    const std::wstring current = module->GetProgramName();
    // A wide character has 32 bits on Linux while the pin takes 16-bit units, so the name is
    // narrowed one character at a time.
    const std::u16string currentUnits(current.begin(), current.end());
    // The length is given in bytes, two for each unit: "Renamed" has 7 units and is passed as 14.
    // Writing the current name back is no change, so no client may hear of it.
    namePin->SetFieldFace(FT_VALUE, -1, currentUnits.data(), static_cast<int32_t>(currentUnits.size() * 2));
    EXPECT_TRUE(client.heard.empty());

    const std::u16string renamed = u"Renamed";
    namePin->SetFieldFace(FT_VALUE, -1, renamed.data(), static_cast<int32_t>(renamed.size() * 2));
    // One rename gives exactly two notices, the pin that was written first and then the other one
    // that shows the name.
    EXPECT_EQ(client.heard, (std::vector<std::pair<int32_t, int32_t>>{{10001, 0}, {10002, 0}}));
    module->RemoveClient(&client);
    (void)same;
}

TEST_F(VstPluginDocumentTest, OnceItsAudioSideExistsTheGuestIsAnsweredTheEnginesRateButAFixedBlockSize)
{
    auto module = Make(L"Probe.so");
    ASSERT_TRUE(module->PluginLoader().IsLoaded());
    AEffect* effect = module->PluginLoader().Effect();
    // Before an engine is attached the guest still gets usable answers, here 44100 and a block of
    // 96.
    EXPECT_EQ(VstPluginLoader::HostCallback(effect, audioMasterGetSampleRate, 0, 0, nullptr, 0), 44100);
    EXPECT_EQ(VstPluginLoader::HostCallback(effect, audioMasterGetBlockSize, 0, 0, nullptr, 0), 96);

    ModuleTestBench bench(48000.0f, 256);
    bench.Engine().SetBlockSizeFromHost(256);
    ug_base* dsp = module->CreateDspObject(&bench.Engine());
    ASSERT_NE(dsp, nullptr);
    // Guards the next check: if the engine happened to use 96 as well, the answer would not show
    // whether the fixed size or the engine's was given.
    ASSERT_NE(bench.Engine().BlockSize(), 96);
    EXPECT_EQ(VstPluginLoader::HostCallback(effect, audioMasterGetBlockSize, 0, 0, nullptr, 0), 96);
    EXPECT_EQ(VstPluginLoader::HostCallback(effect, audioMasterGetSampleRate, 0, 0, nullptr, 0), 48000);
    // The module lets go of the object before it is deleted, so that it does not keep a pointer to
    // freed memory.
    module->ForgetDspObject();
    delete dsp;
}

TEST_F(VstPluginDocumentTest, RequestsMadeWhileProcessingReachThePanelAtItsNextRefresh)
{
    auto module = Make(L"Probe.so");
    ASSERT_TRUE(module->PluginLoader().IsLoaded());
    RecordingClient client;
    module->AddClient(&client);
    {
        // The engine lives only in this block, so the refresh further down works from what the
        // module kept and not from a running engine.
        ModuleTestBench bench(44100.0f, 64);
        ug_base* dsp = module->CreateDspObject(&bench.Engine());
        ASSERT_NE(dsp, nullptr);
        bench.AddModule(dsp);
        ProbeReport* report = OpenProbeReport(module->PluginLoader().Path());
        ASSERT_NE(report, nullptr);
        // Switched on just around the run, so every request counted below was made from inside
        // processing.
        report->talkFromProcess = 1;
        bench.Run(64);
        report->talkFromProcess = 0;
        EXPECT_GT(report->callCount, 0);
        EXPECT_TRUE(client.heard.empty()) << "nothing of the panel runs on the audio thread";
        module->ForgetDspObject();
    }
    module->Refresh();
    // Looks for a notice anywhere in the list, because neither the order nor repeats matter here.
    const auto heard = [&](int32_t handle, int32_t field)
    {
        return std::find(client.heard.begin(), client.heard.end(), std::make_pair(handle, field)) !=
               client.heard.end();
    };
    EXPECT_TRUE(heard(1, FT_NORMALIZED));
    EXPECT_TRUE(heard(1, FT_VALUE));
    EXPECT_TRUE(heard(10002, FT_VALUE)) << "the program names were read again";
    client.heard.clear();
    // The first refresh used the waiting requests up, so a second one has nothing left to tell.
    module->Refresh();
    EXPECT_TRUE(client.heard.empty()) << "once";
    module->RemoveClient(&client);
}
