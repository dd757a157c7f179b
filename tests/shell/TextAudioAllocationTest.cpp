#include "support/AllocationCounter.h"

#include "shell/AudioThreadRuns.h"
#include "shell/PluginTestSupport.h"

#include "core/WireText.h"

#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

using namespace plugin_test;

namespace
{
constexpr int32_t kTextFrames = 256;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kTextEventsRecycled = false;
#else
constexpr bool kTextEventsRecycled = true;
#endif

VstIntPtr QuietHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? 2400 : 0;
}

// A "Text Entry" holding `text` feeds the "File Name" of a "MIDI Recorder"; two programs, which a patch
// automator offers the host.
std::vector<uint8_t> RecorderNameProject(const std::wstring& text)
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvTr";
    writer.GetHeader().programCount = 2;
    auto* top = writer.AddContainer(writer.Root(), L"Top");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto midi = writer.PairContainerIo(top, io, 0, DT_MIDI, L"MIDI In");
    auto* entry = writer.AddModule(top, L"Text Entry", L"Name");
    writer.SetPanelRect(entry, 10, 10, 200, 40);
    writer.SetPlugDefault(writer.PlugNamed(entry, L"patchValue", 0), text);
    // The host sees the programs through it.
    auto* automator = writer.AddModule(top, L"KV Patch Automator", L"Programs");
    writer.Connect(midi.second, writer.PlugNamed(automator, L"MIDI In"));
    auto* recorder = writer.AddModule(top, L"MIDI Recorder", L"Recorder");
    writer.Connect(writer.PlugNamed(entry, L"Text Out"), writer.PlugNamed(recorder, L"File Name"));
    writer.Connect(midi.second, writer.PlugNamed(recorder, L"MIDI In"));
    return writer.Write();
}

std::vector<uint8_t> ChunkOf(KvVst& plugin, bool program)
{
    void* data = nullptr;
    AEffect* effect = plugin.getAeffect();
    const VstIntPtr size = effect->dispatcher(effect, effGetChunk, program ? 1 : 0, 0, &data, 0.0f);
    const auto* bytes = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(bytes, bytes + size);
}

VstIntPtr SetChunk(KvVst& plugin, std::vector<uint8_t> chunk, bool program)
{
    AEffect* effect = plugin.getAeffect();
    return effect->dispatcher(effect, effSetChunk, program ? 1 : 0, static_cast<VstIntPtr>(chunk.size()),
                              chunk.data(), 0.0f);
}

// The program chunk of the same patch whose entry holds `text`, as another instance saves it.
std::vector<uint8_t> ProgramChunkWithText(const std::wstring& text)
{
    BoundFile file(RecorderNameProject(text));
    auto plugin = audio_thread::Start(file, &QuietHost, 44100.0f, kTextFrames);
    EXPECT_NE(plugin, nullptr);
    std::vector<uint8_t> chunk = plugin ? ChunkOf(*plugin, true) : std::vector<uint8_t>();
    plugin.reset();
    SetModuleFilePath(L"");
    return chunk;
}

std::wstring TextOfLength(size_t length)
{
    std::wstring text;
    for (size_t i = 0; i < length; ++i)
    {
        text.push_back(static_cast<wchar_t>(L'a' + i % 26));
    }
    return text;
}
} // namespace

// A "Text Entry" feeding a "MIDI Recorder" its file name: from block 0, and in the blocks where texts
// arrive from program chunks (up to the longest a wire carries, and one past it, which is kept whole and
// whose beginning the wire carries, with a message) and from program changes, the audio thread allocates,
// frees and locks nothing.
TEST(TextAudioAllocation, TextsOnTheirWayToAFileNameAllocateNothingOnTheAudioThread)
{
    ASSERT_TRUE(AllocationScope::IsCounting());
    const std::wstring longest = TextOfLength(kMaxWireTextLength);
    struct Row
    {
        const char* what;
        std::wstring text;
    };
    const Row rows[] = {{"8 characters", TextOfLength(8)},
                        {"100 characters", TextOfLength(100)},
                        {"4000 characters", TextOfLength(4000)},
                        {"the longest a wire carries", longest},
                        {"past the longest", TextOfLength(kMaxWireTextLength + 500)},
                        {"back to 8", TextOfLength(8)}};
    std::vector<std::vector<uint8_t>> chunks;
    for (const Row& row : rows)
    {
        chunks.push_back(ProgramChunkWithText(row.text));
        ASSERT_FALSE(chunks.back().empty()) << row.what;
    }
    MessageBoxSink::Clear();

    BoundFile file(RecorderNameProject(L"Take0001"));
    auto plugin = audio_thread::Start(file, &QuietHost, 44100.0f, kTextFrames);
    ASSERT_NE(plugin, nullptr);
    const auto blocks = [&](int32_t count)
    { return audio_thread::RunBlocks(*plugin, kTextFrames, count, [](int32_t) { return true; }); };
    const auto expectNone = [](const audio_thread::Counted& run)
    {
        if (kTextEventsRecycled)
        {
            EXPECT_EQ(run.allocations, 0);
            EXPECT_EQ(run.frees, 0);
        }
        if (AllocationScope::CountsLocks())
        {
            EXPECT_EQ(run.locks, 0);
        }
    };
    {
        SCOPED_TRACE("from block 0");
        expectNone(blocks(4));
    }
    for (size_t i = 0; i < std::size(rows); ++i)
    {
        SCOPED_TRACE(rows[i].what);
        ASSERT_EQ(SetChunk(*plugin, chunks[i], true), 1);
        expectNone(blocks(3));
        // What the instance now saves is the text it was given, whole.
        EXPECT_EQ(ChunkOf(*plugin, true), chunks[i]);
    }
    EXPECT_EQ(MessageBoxSink::Count(), 1u) << "the text past the longest was told";

    // Program 1 takes a text past the longest, program 0 a short one; changing between them allocates
    // nothing.
    AEffect* effect = plugin->getAeffect();
    effect->dispatcher(effect, effSetProgram, 0, 1, nullptr, 0.0f);
    ASSERT_EQ(SetChunk(*plugin, chunks[4], true), 1);
    effect->dispatcher(effect, effSetProgram, 0, 0, nullptr, 0.0f);
    ASSERT_EQ(SetChunk(*plugin, chunks[0], true), 1);
    blocks(2);
    for (int32_t program : {1, 0, 1})
    {
        SCOPED_TRACE("program " + std::to_string(program));
        effect->dispatcher(effect, effSetProgram, 0, program, nullptr, 0.0f);
        expectNone(blocks(3));
    }
    plugin.reset();
    SetModuleFilePath(L"");
}

#include "document/CUG_with_patches.h"
#include "engine/KvAudioMaster.h"
#include "engine/PatchStorageBase.h"
#include "engine/dsp_patch_parameter_base.h"
#include "presets/CPatchManager.h"
#include "presets/PatchParameter_base.h"
#include "support/ModuleSearch.h"

#include <filesystem>
#include <thread>

#include <unistd.h>

namespace
{
// The audio side's store of the text entry's value.
const PatchStorageVariableSize* TextStoreOf(KvVst& plugin, PatchParameter_base*& parameter)
{
    CUG* entry = FindTitled(plugin.TopContainer(), L"Name");
    parameter = entry != nullptr && plugin.PatchManager() != nullptr
                    ? plugin.PatchManager()->FindParameter(entry, 0)
                    : nullptr;
    KvAudioMaster* engine = plugin.App().Engine();
    auto* twin = parameter != nullptr && engine != nullptr
                     ? dynamic_cast<dsp_patch_parameter_base*>(engine->HandleToObject(parameter->Handle()))
                     : nullptr;
    return twin != nullptr ? dynamic_cast<const PatchStorageVariableSize*>(twin->GetStore(0)) : nullptr;
}
} // namespace

// A text parameter's audio side holds what its programs' texts need and no reserve for texts it may never
// get: a few kilobytes, growing by a longer text only when one is sent (room made off the audio thread),
// and the text arrives whole.
TEST(TextAudioAllocation, ATextParameterHoldsWhatItsTextsNeed)
{
    BoundFile file(RecorderNameProject(L"Take0001"));
    auto plugin = audio_thread::Start(file, &QuietHost, 44100.0f, kTextFrames);
    ASSERT_NE(plugin, nullptr);
    audio_thread::RunBlocks(*plugin, kTextFrames, 2, [](int32_t) { return true; });
    PatchParameter_base* parameter = nullptr;
    const PatchStorageVariableSize* store = TextStoreOf(*plugin, parameter);
    ASSERT_NE(store, nullptr);
    const size_t programs = static_cast<size_t>(store->GetCount());
    // The bytes held for every program's text, used or not.
    auto reserved = [&]
    {
        size_t bytes = 0;
        for (int32_t program = 0; program < store->GetCount(); ++program)
            bytes += store->Capacity(program);
        return bytes;
    };
    const size_t atStart = reserved();
    // Every program's text: nothing like a reserve per program.
    EXPECT_LE(atStart, programs * 2 * 8) << programs << " programs";
    EXPECT_LT(atStart, size_t{8 * 1024});

    const std::wstring longer = TextOfLength(3000);
    const RawBytes bytes = WStringRawCopy(longer);
    parameter->SetField(FT_VALUE, bytes.data(), static_cast<int32_t>(bytes.size()), 0, 1);
    const audio_thread::Counted run =
        audio_thread::RunBlocks(*plugin, kTextFrames, 2, [](int32_t) { return true; });
    if (kTextEventsRecycled)
    {
        EXPECT_EQ(run.allocations, 0);
    }
    ASSERT_EQ(store->GetSize(1), static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(std::memcmp(store->GetData(1), bytes.data(), bytes.size()), 0) << "the text arrived whole";
    EXPECT_GE(store->Capacity(1), bytes.size());
    EXPECT_LE(reserved(), atStart + bytes.size() + 64) << "grown by that text alone";
    plugin.reset();
    SetModuleFilePath(L"");
}

// A "Text Entry" of 20,000 characters, written into programs 1 and 0 as the editor writes it, comes back
// whole from every saved form into a new instance: the document's text, the audio side's store and the state
// saved again. The blocks after the restore allocate nothing on the audio thread; the wire carries the text's
// beginning, which the user is told of once as the text is made and once for each restore.
TEST(TextAudioAllocation, ATextEntryOfTwentyThousandCharactersComesBackWholeFromEverySavedForm)
{
    const std::wstring text = TextOfLength(20000);
    const RawBytes bytes = WStringRawCopy(text);
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kv-long-text-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    BoundFile file(RecorderNameProject(L"Take0001"));
    MessageBoxSink::Clear();
    auto made = audio_thread::Start(file, &QuietHost, 44100.0f, kTextFrames);
    ASSERT_NE(made, nullptr);
    AEffect* effect = made->getAeffect();
    effect->dispatcher(effect, effSetProgram, 0, 1, nullptr, 0.0f);
    PatchParameter_base* parameter = nullptr;
    ASSERT_NE(TextStoreOf(*made, parameter), nullptr);
    AsTheUser([&] { parameter->SetField(FT_VALUE, bytes.data(), static_cast<int32_t>(bytes.size()), 0, 1); });
    audio_thread::RunBlocks(*made, kTextFrames, 2, [](int32_t) { return true; });
    EXPECT_EQ(MessageBoxSink::Count(), 1u) << "told that the wire carries the beginning";
    AsTheUser([&] { parameter->SetField(FT_VALUE, bytes.data(), static_cast<int32_t>(bytes.size()), 0, 0); });

    const struct
    {
        const char* name;
        bool program;
        bool file;
        bool otherThread = false;
    } roads[] = {{"bank chunk", false, false},
                 {"program chunk", true, false},
                 {"fxp", true, true},
                 {"fxb", false, true},
                 {"bank chunk on a thread of the host's", false, false, true}};
    for (const auto& road : roads)
    {
        SCOPED_TRACE(road.name);
        const std::filesystem::path path = folder / (road.program ? "state.fxp" : "state.fxb");
        std::vector<uint8_t> chunk;
        if (road.file)
            ASSERT_TRUE(made->TopContainer()->SaveFxFile(road.program, path.wstring()));
        else
            chunk = ChunkOf(*made, road.program);

        auto restored = audio_thread::Start(file, &QuietHost, 44100.0f, kTextFrames);
        ASSERT_NE(restored, nullptr);
        AEffect* other = restored->getAeffect();
        other->dispatcher(other, effSetProgram, 0, 1, nullptr, 0.0f);
        MessageBoxSink::Clear();
        if (road.file)
            ASSERT_TRUE(restored->TopContainer()->LoadFxFile(road.program, path.wstring()));
        else if (road.otherThread)
        {
            VstIntPtr taken = 0;
            std::thread host([&] { taken = SetChunk(*restored, chunk, road.program); });
            host.join();
            ASSERT_EQ(taken, 1);
        }
        else
            ASSERT_EQ(SetChunk(*restored, chunk, road.program), 1);
        EXPECT_EQ(MessageBoxSink::Count(), 1u) << "told once, however many programs hold a long text";
        const audio_thread::Counted run =
            audio_thread::RunBlocks(*restored, kTextFrames, 3, [](int32_t) { return true; });
        if (kTextEventsRecycled)
        {
            EXPECT_EQ(run.allocations, 0);
            EXPECT_EQ(run.frees, 0);
        }
        PatchParameter_base* restoredParameter = nullptr;
        const PatchStorageVariableSize* store = TextStoreOf(*restored, restoredParameter);
        ASSERT_NE(store, nullptr);
        EXPECT_TRUE(restoredParameter->GetFieldAsWideText(FT_VALUE, 0, 1) == text) << "the document's text";
        ASSERT_EQ(store->GetSize(1), static_cast<int32_t>(bytes.size()));
        EXPECT_EQ(std::memcmp(store->GetData(1), bytes.data(), bytes.size()), 0) << "the audio side's text";
        if (!road.file)
        {
            EXPECT_EQ(ChunkOf(*restored, road.program), chunk) << "saved again, the same state";
        }
        restored.reset();
    }
    made.reset();
    SetModuleFilePath(L"");
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

#include "platform/mfc/ArchiveString.h"
#include "platform/mfc/CArchive.h"
#include "platform/mfc/CMemFile.h"
#include "presets/CPatchManager.h"

#include <algorithm>

namespace
{
// A text in the form a chunk stores it: its length, then its units.
std::vector<uint8_t> StoredText(const std::wstring& text)
{
    CMemFile file(64);
    {
        CArchive ar(&file, CArchive::store, 4096);
        WriteWString(ar, text);
        ar.Close();
    }
    return std::vector<uint8_t>(file.GetData(), file.GetData() + file.GetLength());
}

// The chunk with the stored `marker` replaced by `text`, as a chunk saved elsewhere would hold it.
std::vector<uint8_t> WithText(std::vector<uint8_t> chunk, const std::wstring& marker,
                              const std::wstring& text)
{
    const std::vector<uint8_t> from = StoredText(marker);
    const std::vector<uint8_t> to = StoredText(text);
    auto at = std::search(chunk.begin(), chunk.end(), from.begin(), from.end());
    EXPECT_NE(at, chunk.end()) << "the marker is in the chunk";
    if (at == chunk.end())
        return chunk;
    at = chunk.erase(at, at + std::ptrdiff_t(from.size()));
    chunk.insert(at, to.begin(), to.end());
    return chunk;
}

bool CutTold()
{
    const std::vector<MessageBoxRecord> boxes = MessageBoxSink::Messages();
    return std::any_of(boxes.begin(), boxes.end(),
                       [](const MessageBoxRecord& box) {
                           return box.text.find(L"Only the beginning of each is kept") != std::wstring::npos;
                       });
}
} // namespace

// A bank chunk whose program 1 holds a text and a name up to what a patch keeps (a name as long as the
// editor's text boxes allow, 4,096 characters; any other text, a parameter's automation SysEx template
// too, 1,048,576 UTF-16 units) comes back whole. One beyond any is cut to its beginning (never half a
// pair), with one message for all the restore cut; the rest of the state (program 0's text and name)
// comes back as saved, and the audio side holds what the document does.
TEST(TextAudioAllocation, ARestoredTextOrNameBeyondWhatAPatchKeepsIsCutToItsBeginningWithOneMessage)
{
    const size_t kText = CPatchManager::kMaxRestoredTextUnits;
    const size_t kName = CPatchManager::kMaxProgramNameLength;
    BoundFile file(RecorderNameProject(L"Take0001"));
    std::vector<uint8_t> bank;
    {
        auto made = audio_thread::Start(file, &QuietHost, 44100.0f, kTextFrames);
        ASSERT_NE(made, nullptr);
        AEffect* effect = made->getAeffect();
        made->TopContainer()->SetProgramName(L"Kept");
        effect->dispatcher(effect, effSetProgram, 0, 1, nullptr, 0.0f);
        made->TopContainer()->SetProgramName(L"@name@");
        PatchParameter_base* parameter = nullptr;
        ASSERT_NE(TextStoreOf(*made, parameter), nullptr);
        const RawBytes marker = WStringRawCopy(L"@text@");
        const RawBytes sysexMarker = WStringRawCopy(L"@sysex@");
        AsTheUser(
            [&]
            {
                parameter->SetField(FT_VALUE, marker.data(), static_cast<int32_t>(marker.size()), 0, 1);
                parameter->SetField(FT_AUTOMATION_SYSEX, sysexMarker.data(),
                                    static_cast<int32_t>(sysexMarker.size()), 0, 1);
            });
        bank = ChunkOf(*made, false);
    }
    const std::wstring pair = L"\U0001F600"; // two UTF-16 units
    const struct
    {
        const char* name;
        std::wstring text;
        std::wstring programName;
        size_t keptUnits; // of the text
        bool cut;
        // A text kept whole is longer than a wire carries, which is told apart.
        size_t messages;
        std::wstring sysex = L"F07D00vF7";
        size_t keptSysex = 9;
    } cases[] = {
        {"both at the bound", TextOfLength(kText), TextOfLength(kName), kText, false, 1},
        {"a text one unit beyond", TextOfLength(kText + 1), TextOfLength(kName), kText, true, 1},
        {"a name one character beyond", TextOfLength(kText), TextOfLength(kName + 1), kText, true, 2},
        {"a pair across the bound", TextOfLength(kText - 1) + pair, L"Short", kText - 1, true, 1},
        {"both far beyond", TextOfLength(3 * kText), TextOfLength(10 * kName), kText, true, 1},
        {"a SysEx template at the bound", L"Short", L"Short", 5, false, 0, TextOfLength(kText), kText},
        {"a SysEx template of 10,000,000 units", L"Short", L"Short", 5, true, 1, TextOfLength(10'000'000),
         kText},
        {"a template with a pair across the bound", L"Short", L"Short", 5, true, 1,
         TextOfLength(kText - 1) + pair, kText - 1},
        {"a template and a text beyond", TextOfLength(kText + 1), L"Short", kText, true, 1,
         TextOfLength(kText + 1), kText},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> chunk = WithText(
            WithText(WithText(bank, L"@name@", c.programName), L"@text@", c.text), L"@sysex@", c.sysex);
        auto restored = audio_thread::Start(file, &QuietHost, 44100.0f, kTextFrames);
        ASSERT_NE(restored, nullptr);
        MessageBoxSink::Clear();
        ASSERT_EQ(SetChunk(*restored, chunk, false), 1);
        EXPECT_EQ(MessageBoxSink::Count(), c.messages) << "one message for what the restore cut";
        EXPECT_EQ(CutTold(), c.cut);
        audio_thread::RunBlocks(*restored, kTextFrames, 2, [](int32_t) { return true; });

        PatchParameter_base* parameter = nullptr;
        const PatchStorageVariableSize* store = TextStoreOf(*restored, parameter);
        ASSERT_NE(store, nullptr);
        const RawBytes whole = WStringRawCopy(c.text);
        const RawBytes kept(whole.begin(), whole.begin() + std::ptrdiff_t(2 * c.keptUnits));
        EXPECT_TRUE(parameter->GetField(FT_VALUE, 0, 1) == kept) << "the document's text";
        ASSERT_EQ(store->GetSize(1), static_cast<int32_t>(kept.size()));
        EXPECT_EQ(std::memcmp(store->GetData(1), kept.data(), kept.size()), 0) << "the audio side's text";
        EXPECT_TRUE(restored->TopContainer()->GetProgramNameIndexed(1) ==
                    c.programName.substr(0, std::min(c.programName.size(), kName)));
        EXPECT_TRUE(restored->TopContainer()->GetProgramNameIndexed(0) == L"Kept") << "the rest as saved";
        EXPECT_TRUE(parameter->GetFieldAsWideText(FT_VALUE, 0, 0) == L"Take0001");
        EXPECT_TRUE(parameter->GetFieldAsWideText(FT_AUTOMATION_SYSEX, 0, 0) ==
                    c.sysex.substr(0, c.keptSysex))
            << "the template kept";
        restored.reset();
    }
    SetModuleFilePath(L"");
}
