// A "Multistage Env" drawn differently in each program of a bound plug-in ("Midi to CV" gate into the
// envelope, the envelope to the output): whichever road chooses a program (the host on its GUI thread, with
// the editor open or closed, the host on another thread, a MIDI program change), the next note plays that
// program's drawing and the editor shows it; every saved form (host chunks, .fxp, .fxb) and the project
// carry each program's drawing into a new instance; a project stored without the drawings plays the
// default one. Each drawing holds its own level while the note is held, so the level heard names it.

#include "shell/HandTick.h"
#include "shell/PluginFixture.h"

#include "core/WireText.h"
#include "document/CContainer.h"
#include "panel/Ctl_Env_Edit.h"
#include "presets/CPatchManager.h"
#include "support/ModuleSearch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cwchar>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace envelope_programs
{
using namespace plugin_test;

constexpr int32_t kBlock = 256;
constexpr int32_t kPrograms = 3;
// Each rises within 2 ms and holds its own level.
const std::wstring kDrawing[] = {L"(0.001,1)S(0.002,0.2)(0.003,0)", L"(0.001,1)S(0.002,0.6)(0.003,0)",
                                 L"(0.001,1)S(0.002,0.4)(0.003,0)"};
constexpr float kLevel[] = {0.2f, 0.6f, 0.4f};
constexpr float kDefaultSustain = 0.8f;

// Top container with a patch automator fed from the MIDI input (programs by MIDI), "Midi to CV" gate into
// the envelope "Env", the envelope to the first output. `values` gives program p's drawing in the project.
std::vector<uint8_t> EnvelopeProject(const std::vector<std::pair<int32_t, std::wstring>>& values = {},
                                     bool storedBefore = false)
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvEp";
    writer.GetHeader().pluginFlags = 1;
    writer.GetHeader().editorWidth = 300;
    writer.GetHeader().editorHeight = 200;
    writer.GetHeader().programCount = kPrograms;
    auto* top = writer.AddContainer(writer.Root(), L"Top");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto midiIn = writer.PairContainerIo(top, io, 0, DT_MIDI, L"MIDI In");
    auto audioOut = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Left");
    auto* automator = writer.AddModule(top, L"KV Patch Automator", L"Automator");
    writer.Connect(midiIn.second, writer.PlugNamed(automator, L"MIDI In"));
    auto* keys = writer.AddModule(top, L"Midi to CV", L"Keys");
    writer.Connect(midiIn.second, writer.PlugNamed(keys, L"MIDI In"));
    auto* env = writer.AddModule(top, L"Multistage Env", L"Env");
    writer.SetPanelRect(env, 10, 10, 110, 60);
    writer.Connect(writer.PlugNamed(keys, L"Gate"), writer.PlugNamed(env, L"Gate"));
    writer.Connect(writer.PlugNamed(env, L"Signal Out"), audioOut.second);
    for (const auto& [program, text] : values)
        writer.SetParameterValue(env, ug_envelope_ms::kDrawingParameter, program, text);
    if (storedBefore)
        writer.StoreWithoutParameters(env);
    return writer.Write();
}

enum class Road
{
    BankChunk,
    ProgramChunk,
    ProgramFile,
    BankFile,
};

struct NamedRoad
{
    Road road;
    const char* name;
};
constexpr NamedRoad kRoads[] = {{Road::BankChunk, "bank chunk"},
                                {Road::ProgramChunk, "program chunk"},
                                {Road::ProgramFile, "fxp"},
                                {Road::BankFile, "fxb"}};

class EnvelopePrograms : public PluginFixture<>
{
protected:
    void TearDown() override
    {
        second.reset();
        secondFile.reset();
        PluginFixture<>::TearDown();
        ThawGuiTimer();
        std::error_code ignored;
        if (!folder.empty())
            std::filesystem::remove_all(folder, ignored);
    }

    // A running instance of the project and its envelope's document module.
    void Start(std::vector<uint8_t> project)
    {
        LoadPlugin(std::move(project));
        if (HasFatalFailure())
            return;
        Resume(*plugin);
        env = EnvOf(*plugin);
        ASSERT_NE(env, nullptr);
    }
    static void Resume(PluginUnderTest& p)
    {
        p->setSampleRate(44100.0f);
        p->setBlockSize(kBlock);
        p->resume();
        p.Block(kBlock);
    }
    static Ctl_Env_Edit* EnvOf(PluginUnderTest& p)
    {
        return dynamic_cast<Ctl_Env_Edit*>(FindTitled(p->App().GetDocument()->GetTopContainer(), L"Env"));
    }
    // Another instance of the same project, as a host opens a saved session.
    PluginUnderTest& Second(std::vector<uint8_t> project)
    {
        secondFile = std::make_unique<BoundFile>(std::move(project));
        second = std::make_unique<PluginUnderTest>(*secondFile);
        Resume(*second);
        return *second;
    }

    static void Note(PluginUnderTest& p, uint8_t status)
    {
        HostEvents events({MidiEvent(0, status, 60, status == 0x90 ? 100 : 0)});
        p->processEvents(events.Get());
    }
    // The level of a held note once its drawing holds: the last sample after `blocks` blocks. The note is
    // then let go and given time to end.
    static float HeldLevel(PluginUnderTest& p, int blocks = 4)
    {
        Note(p, 0x90);
        float level = 0.0f;
        for (int b = 0; b < blocks; ++b)
            level = p.Block(kBlock, 0.0f)[0].back();
        Note(p, 0x80);
        // The release ends before the next note, so that no tail adds to that note's level.
        for (int b = 0; b < 4000 && std::fabs(p.Block(kBlock, 0.0f)[0].back()) > 1e-6f; ++b)
        {
        }
        return level;
    }
    void SetProgram(PluginUnderTest& p, int32_t program)
    {
        p->getAeffect()->dispatcher(p->getAeffect(), effSetProgram, 0, program, nullptr, 0.0f);
    }
    // Program p drawn in the editor of the running instance.
    void Draw(int32_t program)
    {
        SetProgram(*plugin, program);
        env->SetValueFromText(-1, kDrawing[program]);
    }
    // The sustain level the editor shows.
    static float Shown(Ctl_Env_Edit* e)
    {
        return e->GetSustain() >= 0 ? e->Points()[size_t(e->GetSustain())].level : -1.0f;
    }
    void ExpectProgram(PluginUnderTest& p, int32_t program, const char* how)
    {
        SCOPED_TRACE(how);
        SCOPED_TRACE("program " + std::to_string(program));
        EXPECT_NEAR(HeldLevel(p), kLevel[program], 0.01f) << "what plays";
        EXPECT_FLOAT_EQ(Shown(EnvOf(p)), kLevel[program]) << "what the editor shows";
    }
    std::filesystem::path Folder()
    {
        if (folder.empty())
        {
            folder = std::filesystem::temp_directory_path() / ("kv-envelope-" + std::to_string(::getpid()));
            std::filesystem::create_directories(folder);
        }
        return folder;
    }

    // The running instance's state saved by one road and restored into a new instance of the same project;
    // a program form goes into program `program` there, as the host chose it.
    PluginUnderTest& Carried(Road road, int32_t program)
    {
        const bool preset = road == Road::ProgramChunk || road == Road::ProgramFile;
        const std::filesystem::path path = Folder() / (preset ? "state.fxp" : "state.fxb");
        std::vector<uint8_t> chunk;
        if (road == Road::BankChunk || road == Road::ProgramChunk)
        {
            void* data = nullptr;
            const auto size = effect->dispatcher(effect, effGetChunk, preset ? 1 : 0, 0, &data, 0.0f);
            EXPECT_GT(size, 0);
            chunk.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        }
        else
        {
            EXPECT_TRUE((*plugin)->TopContainer()->SaveFxFile(preset, path.wstring()));
        }
        PluginUnderTest& restored = Second(EnvelopeProject());
        AEffect* other = restored->getAeffect();
        if (preset)
            SetProgram(restored, program);
        if (chunk.empty())
        {
            EXPECT_TRUE(restored->TopContainer()->LoadFxFile(preset, path.wstring()));
        }
        else
        {
            EXPECT_EQ(other->dispatcher(other, effSetChunk, preset ? 1 : 0, VstIntPtr(chunk.size()),
                                        chunk.data(), 0.0f),
                      1);
        }
        return restored;
    }

    Ctl_Env_Edit* env = nullptr;
    std::unique_ptr<BoundFile> secondFile;
    std::unique_ptr<PluginUnderTest> second;
    std::filesystem::path folder;
};

TEST_F(EnvelopePrograms, EachProgramPlaysAndShowsItsOwnDrawingWithTheEditorOpenOrClosed)
{
    Start(EnvelopeProject());
    Draw(0);
    SetProgram(*plugin, 1);
    EXPECT_NEAR(HeldLevel(*plugin, 80), kDefaultSustain, 0.01f) << "a program never drawn plays the default";
    EXPECT_FLOAT_EQ(Shown(env), kDefaultSustain);
    Draw(1);
    Draw(2);
    for (bool open : {false, true})
    {
        SCOPED_TRACE(open ? "editor open" : "editor closed");
        if (open)
        {
            ASSERT_EQ(effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0), 1);
            effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
        }
        for (int32_t program : {1, 0, 2, 0})
        {
            SetProgram(*plugin, program);
            ExpectProgram(*plugin, program, "the host's program");
        }
        if (open)
            effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
    }
    EXPECT_EQ(env->GetValueText(1), kDrawing[1]) << "each program's text is its own";
}

// The audio side takes a program before the GUI side hears of it: the next note plays the new program's
// drawing already, and the editor follows at the GUI's next tick.
TEST_F(EnvelopePrograms, AMidiProgramChangeOrAHostChoiceOnAnotherThreadPlaysAtOnceAndTheEditorFollows)
{
    Start(EnvelopeProject());
    for (int32_t p = 0; p < kPrograms; ++p)
        Draw(p);
    SetProgram(*plugin, 0);
    FreezeGuiTimer();
    const struct
    {
        const char* road;
        int32_t program;
    } changes[] = {{"MIDI", 1}, {"host thread", 2}, {"MIDI", 0}, {"host thread", 1}};
    for (const auto& change : changes)
    {
        SCOPED_TRACE(change.road);
        std::thread audio(
            [&]
            {
                if (std::string(change.road) == "MIDI")
                {
                    HostEvents events({MidiEvent(0, 0xC0, uint8_t(change.program), 0)});
                    (*plugin)->processEvents(events.Get());
                }
                else
                {
                    SetProgram(*plugin, change.program);
                }
                plugin->Block(kBlock, 0.0f);
            });
        audio.join();
        EXPECT_NEAR(HeldLevel(*plugin), kLevel[change.program], 0.01f) << "before the GUI side heard of it";
        ASSERT_TRUE(TickByHand());
        EXPECT_EQ((*plugin)->PatchManager()->GetCurrentProgram(), change.program);
        EXPECT_FLOAT_EQ(Shown(env), kLevel[change.program]) << "the editor after the tick";
        EXPECT_NEAR(HeldLevel(*plugin), kLevel[change.program], 0.01f);
    }
}

// Saved from one instance, restored into a new instance of the same project.
TEST_F(EnvelopePrograms, EverySavedFormCarriesTheDrawingsIntoANewInstance)
{
    Start(EnvelopeProject());
    for (int32_t p = 0; p < kPrograms; ++p)
        Draw(p);
    SetProgram(*plugin, 1);
    for (const auto& r : kRoads)
    {
        SCOPED_TRACE(r.name);
        const bool program = r.road == Road::ProgramChunk || r.road == Road::ProgramFile;
        PluginUnderTest& restored = Carried(r.road, 1);
        if (HasFatalFailure())
            return;
        // A program form holds the current program's drawing; a bank every program's.
        for (int32_t p : program ? std::vector<int32_t>{1} : std::vector<int32_t>{1, 0, 2})
        {
            SetProgram(restored, p);
            ExpectProgram(restored, p, "restored");
        }
        if (program)
        {
            SetProgram(restored, 0);
            EXPECT_NEAR(HeldLevel(restored, 80), kDefaultSustain, 0.01f) << "other programs as they were";
        }
    }
}

// A drawing of a thousand points (a text many times longer than a wire carries, which no wire carries) comes
// back whole from every saved form: every point, the sustain point and the level it holds, with no message.
TEST_F(EnvelopePrograms, ALongDrawingComesBackWholeFromEverySavedForm)
{
    constexpr size_t kPoints = 1000;
    constexpr size_t kSustainPoint = 20;
    std::wstring drawing;
    for (size_t i = 0; i < kPoints; ++i)
    {
        // Quick wiggles up to the sustain point at 4.5 ms, then a slow fall to 0.
        const double seconds = i < kSustainPoint    ? 0.0002 * double(i + 1)
                               : i == kSustainPoint ? 0.0045
                                                    : 0.005 + 0.0005 * double(i - kSustainPoint);
        const double level = i < kSustainPoint ? (i % 2 != 0 ? 0.9 : 1.0)
                             : i == kSustainPoint
                                 ? 0.6
                                 : 0.5 * double(kPoints - 1 - i) / double(kPoints - kSustainPoint);
        wchar_t point[64];
        std::swprintf(point, std::size(point), L"%s(%.5f,%.4f)", i == kSustainPoint ? L"S" : L"", seconds,
                      level);
        drawing += point;
    }
    ASSERT_GT(drawing.size(), 3 * kMaxWireTextLength);
    MessageBoxSink::Clear();
    Start(EnvelopeProject());
    Draw(0);
    SetProgram(*plugin, 1);
    env->SetValueFromText(-1, drawing);
    ASSERT_EQ(env->Points().size(), kPoints);
    EXPECT_NEAR(HeldLevel(*plugin), 0.6f, 0.01f) << "the drawing as made";

    for (const auto& r : kRoads)
    {
        SCOPED_TRACE(r.name);
        PluginUnderTest& restored = Carried(r.road, 1);
        if (HasFatalFailure())
            return;
        SetProgram(restored, 1);
        Ctl_Env_Edit* shown = EnvOf(restored);
        ASSERT_NE(shown, nullptr);
        EXPECT_TRUE(shown->GetValueText(1) == drawing) << "the text, whole";
        ASSERT_EQ(shown->Points().size(), kPoints);
        EXPECT_EQ(shown->GetSustain(), int32_t(kSustainPoint));
        EXPECT_FLOAT_EQ(Shown(shown), 0.6f) << "what the editor shows";
        EXPECT_NEAR(HeldLevel(restored), 0.6f, 0.01f) << "what plays";
    }
    EXPECT_EQ(MessageBoxSink::Count(), 0u) << "a drawing is no text a wire carries";
}

// The restored bank is at hand for a program chosen on the audio side before the GUI side had a tick.
TEST_F(EnvelopePrograms, ARestoredBankPlaysAtOnceInAProgramTakenByMidi)
{
    Start(EnvelopeProject());
    for (int32_t p = 0; p < kPrograms; ++p)
        Draw(p);
    SetProgram(*plugin, 0);
    void* data = nullptr;
    const auto size = effect->dispatcher(effect, effGetChunk, 0, 0, &data, 0.0f);
    ASSERT_GT(size, 0);
    const std::vector<uint8_t> chunk(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);

    PluginUnderTest& restored = Second(EnvelopeProject());
    FreezeGuiTimer();
    AEffect* other = restored->getAeffect();
    ASSERT_EQ(other->dispatcher(other, effSetChunk, 0, VstIntPtr(chunk.size()),
                                const_cast<uint8_t*>(chunk.data()), 0.0f),
              1);
    HostEvents change({MidiEvent(0, 0xC0, 2, 0)});
    restored->processEvents(change.Get());
    restored.Block(kBlock, 0.0f);
    EXPECT_NEAR(HeldLevel(restored), kLevel[2], 0.01f);
}

// Programs copied from the current one (the patch manager's copy command) play its drawing, also when
// the audio side takes one of them first.
TEST_F(EnvelopePrograms, CopiedProgramsPlayTheCopiedDrawingAtOnce)
{
    Start(EnvelopeProject());
    Draw(1);
    (*plugin)->TopContainer()->CopyPrograms(2, 2);
    FreezeGuiTimer();
    HostEvents change({MidiEvent(0, 0xC0, 2, 0)});
    (*plugin)->processEvents(change.Get());
    plugin->Block(kBlock, 0.0f);
    EXPECT_NEAR(HeldLevel(*plugin), kLevel[1], 0.01f);
    ASSERT_TRUE(TickByHand());
    EXPECT_EQ(env->GetValueText(-1), kDrawing[1]);
}

TEST_F(EnvelopePrograms, TheProjectCarriesEachProgramsDrawing)
{
    Start(EnvelopeProject({{0, kDrawing[0]}, {1, kDrawing[1]}, {2, kDrawing[2]}}));
    for (int32_t p : {0, 2, 1})
    {
        SetProgram(*plugin, p);
        ExpectProgram(*plugin, p, "from the project");
    }
}

// A project written before the drawings were stored holds none: every program plays and shows the
// default drawing, and takes a drawing as any other project does.
TEST_F(EnvelopePrograms, AProjectStoredWithoutDrawingsPlaysTheDefault)
{
    Start(EnvelopeProject({}, true));
    for (int32_t p : {0, 2})
    {
        SetProgram(*plugin, p);
        EXPECT_NEAR(HeldLevel(*plugin, 80), kDefaultSustain, 0.01f) << "program " << p;
        EXPECT_EQ(env->GetValueText(-1), Ctl_Env_Edit::kDefaultText);
    }
    Draw(1);
    ExpectProgram(*plugin, 1, "drawn after the load");
}

// An empty value is the default drawing, offered as the program's value.
TEST_F(EnvelopePrograms, AnEmptyValueGivesTheDefaultDrawing)
{
    Start(EnvelopeProject({{1, L""}}));
    SetProgram(*plugin, 1);
    EXPECT_EQ(env->GetValueText(-1), Ctl_Env_Edit::kDefaultText);
    EXPECT_NEAR(HeldLevel(*plugin, 80), kDefaultSustain, 0.01f);
    env->SetValueFromText(-1, L"");
    EXPECT_EQ(env->GetValueText(-1), Ctl_Env_Edit::kDefaultText);
    EXPECT_FLOAT_EQ(Shown(env), kDefaultSustain);
}
} // namespace envelope_programs
