/*
 * Builds projects in memory with the project writer, loads the bytes into a document and checks
 * which classes, panel rectangles and preset parameters come out. One table drives both halves of
 * the first test: a row's index picks the rectangle written and the one expected, and its type id
 * makes the title by which the loaded module is found again. The second test follows parameters
 * instead, from plug defaults and a connection to the preset manager that should hold them. Module
 * types must be registered before a writer or document uses them, so the fixture does that in
 * SetUp.
 */
#include "document/DocumentTestSupport.h"

#include "catalogue/ModuleRegistry.h"
#include "core/FileVersion.h"
#include "document/CContainer.h"
#include "document/CUG.h"
#include "document/writer/ProjectWriter.h"
#include "presets/CPatchManager.h"
#include "presets/PatchParameter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace doctest_types;

namespace
{
// A module type whose document class is not CUG, the class it must come back as, and the first file
// version whose record carries its panel rectangle (-1: never).
struct ControlCase
{
    // Also the source of the module's title, so it has to differ from row to row.
    const wchar_t* typeId;
    // Compared with the runtime class name of the loaded object, so the spelling and case must
    // match exactly.
    const char* className;
    // 0 means the rectangle is expected in both versions tested. With -1 the writer must report
    // that it stores none, and the loaded rectangle is not looked at.
    int32_t rectFrom;
};

// Row order matters only in that writing and checking use the same index. Two rows share Ctl_tty,
// which is why lookups go by type id and not by class name.
constexpr ControlCase kControlCases[] = {
    {L"Freq Analyser", "Ctl_FreqAn", 111000},
    {L"Multistage Env", "Ctl_Env_Edit", 111000},
    {L"List Entry", "Ctl_Combo", 0},
    {L"WaveShaper", "Ctl_WaveShape", 95271},
    {L"WaveShaper2", "Ctl_WaveShape2", 95271},
    {L"UiFloatScaler", "ui_float_scaler", -1},
    {L"Bool Splitter", "ui_bool_splitter", -1},
    {L"System Command2", "ui_system_command", -1},
    // Registered without a document factory: the writer names the class their panel face needs.
    {L"Slider", "Ctl_Slider", 0},
    {L"Text Entry", "Ctl_Text", 0},
    {L"Peak Meter", "Ctl_PeakMeter", 0},
    {L"LED Indicator", "Ctl_LED", 0},
    {L"Volt Meter", "Ctl_VoltMeter", 0},
    {L"KeyBoard", "Ctl_Keyboard2", 0},
    {L"Monitor", "Ctl_tty", 111000},
    {L"MIDI Monitor", "Ctl_tty", 111000},
};

// Distinct per module, so a rectangle read from a neighbour's bytes shows.
DocRect RectFor(size_t index)
{
    // Index 3 gives {301, 302, 353, 334}. The offsets keep even index 0 away from an empty
    // rectangle, so a stored one can't be mistaken for a default one.
    const int32_t base = int32_t(index) * 100;
    return DocRect{base + 1, base + 2, base + 53, base + 34};
}

// Looks at direct children only and stops at the first matching title. Null means either that the
// title is missing or that the child bearing it is not a CUG.
CUG* FindChild(CContainer* container, const std::wstring& title)
{
    for (CDocOb* child : container->GetChildren())
    {
        if (child->GetTitle() == title)
        {
            return dynamic_cast<CUG*>(child);
        }
    }
    return nullptr;
}

// Used when writing and again when looking up, so the two sides can't drift apart.
std::wstring TitleFor(const ControlCase& c)
{
    return std::wstring(L"Ctl ") + c.typeId;
}
} // namespace

class ProjectWriterControlClasses : public ::testing::Test
{
protected:
    void SetUp() override { EnsureTypes(); }

    // Every case in one container between two plain modules, each with its own panel rectangle.
    std::vector<uint8_t> WriteProject(int32_t fileVersion)
    {
        ProjectWriter writer(registry);
        ProjectWriter::Container* top = writer.AddContainer(writer.Root(), L"Synth");
        writer.AddModule(top, L"KvTest Osc", L"Before");
        for (size_t i = 0; i < std::size(kControlCases); ++i)
        {
            ProjectWriter::Module* m =
                writer.AddModule(top, kControlCases[i].typeId, TitleFor(kControlCases[i]));
            const DocRect r = RectFor(i);
            writer.SetPanelRect(m, r.left, r.top, r.right, r.bottom);
            // The rectangle is set on the -1 rows too; what is checked is that the writer still
            // says such a module stores none.
            EXPECT_EQ(ProjectWriter::StoresPanelRect(m), kControlCases[i].rectFrom >= 0)
                << kControlCases[i].className;
        }
        writer.AddModule(top, L"KvTest Osc", L"After");
        return writer.Write(fileVersion);
    }

    ModuleRegistry& registry = ModuleRegistry::Instance();
    MessageCapture messages;
};

TEST_F(ProjectWriterControlClasses, ControlModulesLoadBackAsTheirDocumentClassWithTheirPanelRect)
{
    // 110500 sits between the wave shapers' gate and the drawn editors'.
    for (const int32_t version : {kCurrentFileVersion, 110500})
    {
        SCOPED_TRACE(version);
        // Declared before the document, so it is destroyed after the document that was given its
        // address.
        RecordingHost host;
        CKorvaneDocVST document(&host);
        ASSERT_EQ(LoadArchive(document, WriteProject(version)), 1);
        EXPECT_TRUE(messages.Messages().empty());
        CContainer* top = document.GetTopContainer();
        ASSERT_NE(top, nullptr);
        for (size_t i = 0; i < std::size(kControlCases); ++i)
        {
            const ControlCase& c = kControlCases[i];
            SCOPED_TRACE(c.className);
            CUG* loaded = FindChild(top, TitleFor(c));
            ASSERT_NE(loaded, nullptr);
            EXPECT_STREQ(loaded->GetRuntimeClass()->m_lpszClassName, c.className);
            Module_Info* type = registry.Find(c.typeId);
            // Pointer equality: the loaded module must refer to the registry's own entry, not to
            // an equal copy.
            EXPECT_EQ(loaded->GetModuleType(), type);
            // GUI and DSP pins are counted together, so a plug lost or added while loading shows
            // here.
            EXPECT_EQ(loaded->GetPlugCount(), type->GuiPins().size() + type->DspPins().size());
            if (c.rectFrom >= 0)
            {
                // At 110500 the Freq Analyser row, gated at 111000, expects an empty rectangle,
                // while WaveShaper, gated at 95271, expects {301, 302, 353, 334}.
                const DocRect expected = version >= c.rectFrom ? RectFor(i) : DocRect{};
                EXPECT_EQ(loaded->GetRect(kPanelView), expected);
            }
        }
        // Modules after the controls are read from the right place.
        EXPECT_NE(FindChild(top, L"Before"), nullptr);
        EXPECT_NE(FindChild(top, L"After"), nullptr);
    }
}

// The editor names a panel module's parameter after the module and configures it from its plugs; the
// writer stores it so, in the preset manager the module finds: a container holding a patch automator
// has its own, others use the root's.
TEST_F(ProjectWriterControlClasses, PanelModuleParametersAreNamedAfterTheirModulesInTheirPresetManager)
{
    ProjectWriter writer(registry);
    ProjectWriter::Container* top = writer.AddContainer(writer.Root(), L"Synth");
    writer.AddModule(top, L"KV Patch Automator", L"Patch Automator");
    ProjectWriter::Module* cutoff = writer.AddModule(top, L"Slider", L"Filter Cutoff Frequency");
    // The three defaults differ so that a mix-up shows: 7.5 must come back as the value, 2 as the
    // minimum and 9 as the maximum.
    writer.SetPlugDefault(writer.PlugNamed(cutoff, L"patchValue", 0), L"7.5");
    writer.SetPlugDefault(writer.PlugNamed(cutoff, L"Lo Value"), L"2");
    writer.SetPlugDefault(writer.PlugNamed(cutoff, L"Hi Value"), L"9");
    ProjectWriter::Container* inner = writer.AddContainer(top, L"Voice");
    ProjectWriter::Module* wave = writer.AddModule(inner, L"List Entry", L"Oscillator Waveform");
    ProjectWriter::Module* osc = writer.AddModule(inner, L"Oscillator", L"Osc");
    // The list entry is given no choices here, only this connection; the choices expected after
    // loading are those of the oscillator's Waveform plug.
    writer.Connect(writer.PlugNamed(wave, L"Choice"), writer.PlugNamed(osc, L"Waveform"));
    ProjectWriter::Container* plain = writer.AddContainer(writer.Root(), L"Other");
    ProjectWriter::Module* level = writer.AddModule(plain, L"Slider", L"Level");

    RecordingHost host;
    CKorvaneDocVST document(&host);
    ASSERT_EQ(LoadArchive(document, writer.Write()), 1);
    EXPECT_TRUE(messages.Messages().empty());
    ASSERT_NE(document.GetTopContainer(), nullptr);
    // Synth and Other both hang directly under the root, so the parent of the top container is
    // where both are looked up.
    CContainer* root = document.GetTopContainer()->GetParent();
    ASSERT_NE(root, nullptr);
    // A dynamic_cast of null yields null, so a missing child and one that is not a container both
    // stop at the assertion below.
    auto* loadedTop = dynamic_cast<CContainer*>(FindChild(root, L"Synth"));
    ASSERT_NE(loadedTop, nullptr);
    auto* topManager = dynamic_cast<CPatchManager*>(loadedTop->GetPatchManager());
    ASSERT_NE(topManager, nullptr);
    ASSERT_NE(root->GetPatchManager(), loadedTop->GetPatchManager())
        << "the automator's container has its own";

    CUG* loadedCutoff = FindChild(loadedTop, L"Filter Cutoff Frequency");
    ASSERT_NE(loadedCutoff, nullptr);
    // The cast checks the parameter's kind as well: a slider has to come back with a float
    // parameter, the list entry further down with an enum one.
    auto* cutoffParameter = dynamic_cast<PatchParameter_float*>(topManager->FindParameter(loadedCutoff, 0));
    ASSERT_NE(cutoffParameter, nullptr);
    EXPECT_EQ(cutoffParameter->name, L"Filter Cutoff Frequency");
    EXPECT_FLOAT_EQ(cutoffParameter->GetMinimum(), 2.0f);
    EXPECT_FLOAT_EQ(cutoffParameter->GetMaximum(), 9.0f);
    EXPECT_DOUBLE_EQ(cutoffParameter->GetValueAsDouble(FT_VALUE, 0, 0), 7.5);
    // Program 127 was given no value of its own, so it must hold the plug's default just as
    // program 0 does.
    EXPECT_DOUBLE_EQ(cutoffParameter->GetValueAsDouble(FT_VALUE, 0, 127), 7.5);

    auto* loadedInner = dynamic_cast<CContainer*>(FindChild(loadedTop, L"Voice"));
    ASSERT_NE(loadedInner, nullptr);
    auto* waveParameter = dynamic_cast<PatchParameter_enum*>(
        topManager->FindParameter(FindChild(loadedInner, L"Oscillator Waveform"), 0));
    ASSERT_NE(waveParameter, nullptr) << "a container without an automator uses the one above";
    EXPECT_EQ(waveParameter->name, L"Oscillator Waveform");
    // An exact comparison, uneven spaces after the commas included.
    EXPECT_EQ(waveParameter->GetText(), L"Sine, Saw, Ramp, Triangle, Pulse,White Noise,Pink Noise");

    auto* loadedPlain = dynamic_cast<CContainer*>(FindChild(root, L"Other"));
    ASSERT_NE(loadedPlain, nullptr);
    auto* rootManager = dynamic_cast<CPatchManager*>(root->GetPatchManager());
    ASSERT_NE(rootManager, nullptr);
    // The base type is enough, since only the name is checked and not the range or value.
    PatchParameter_base* levelParameter = rootManager->FindParameter(FindChild(loadedPlain, L"Level"), 0);
    ASSERT_NE(levelParameter, nullptr);
    EXPECT_EQ(levelParameter->name, L"Level");
    (void)level;
}
