// A "Curve" list selector driving a VCA's "Response Curve" with container boundaries between them (or a
// container around both), in a loaded project whose sub-containers show their controls on the parent's
// panel: the selector offers the VCA's curves on every face and shows the chosen one.

#include "shell/GainPatch.h"
#include "shell/PluginTestSupport.h"
#include "shell/VisualSearch.h"

#include "catalogue/IPlug.h"
#include "document/CContainer.h"
#include "gui/Skins.h"
#include "panel/CMyBmpCtrl.h"
#include "panel/CMyComboBox3.h"
#include "panel/CMyTextLabel.h"
#include "panel/Ctl_Combo.h"
#include "panel/ui_entry3.h"
#include "shell/KvEditor.h"
#include "support/ModuleSearch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace plugin_test;

namespace
{
// Builds project bytes in memory, or reads a stored one, loads them in a plug-in, opens the editor
// and compares the visuals found on its panel with one expected curve list. CurveProject writes
// the modules and wires for one placement; OpenCurveProject takes those bytes and holds the
// plug-in, the editor and the selector module for as long as a test case runs. The tests then look
// from both ends: the list held by the Ctl_Combo module and what the panel's visuals show.
// SkinManager and MessageBoxSink are shared by the whole process, so tests clear the skins before
// opening a project, and clear the sink where messages matter.
const std::wstring kCurves = L"Exponential=1,Linear,Decibel,Decibel (old)=0";
// The same curves in list order, which is row order and not value order. Numbering restarts at
// each "=", so the values are Exponential 1, Linear 2, Decibel 3 and Decibel (old) 0: the last
// row, index 3, holds value 0.
const std::vector<std::wstring> kCurveNames = {L"Exponential", L"Linear", L"Decibel", L"Decibel (old)"};

template<class T>
std::vector<T*> AllOnPanel(kv_vst_editor* editor)
{
    return FindVisuals<T>(&editor->View());
}

// Placements are named by what sits in the sub-container "Sub"; whatever is not named there stays
// beside it in the top container.
enum class Where
{
    SelectorInside,
    VcaInside,
    BothInside,
    SelectorInsideWithOwnPrograms, // the sub-container has a patch automator, so programs of its own
    SelectorTwoDeep,
};

// Setting "Controls on Parent" to 1 puts the container's controls on its parent's panel. Each
// level needs it: a selector two deep reaches the top panel only because both "Deeper" and "Sub"
// are made here.
ProjectWriter::Container* ShownSub(ProjectWriter& writer, ProjectWriter::Container* parent,
                                   const wchar_t* title)
{
    auto* sub = writer.AddContainer(parent, title);
    writer.SetPlugDefault(writer.PlugNamed(ProjectWriter::AsModule(sub), L"Controls on Parent", 0), L"1");
    return sub;
}

// The Gain patch's VCA (in "Gain") or one of its own in "Sub"; a "List Entry" titled "Curve" of the
// given appearance whose "Choice" reaches the VCA's "Response Curve".
std::vector<uint8_t> CurveProject(Where where, int32_t appearance = Ctl_Combo::kComboBox)
{
    // The writer works from the module registry, so the module types are registered before it is
    // built.
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvLc";
    const GainPatch patch = AddGainPatch(writer);
    // "Sub" and its IO module are made for every placement, even where no wire ends up crossing
    // them (BothInside).
    auto* sub = ShownSub(writer, patch.top, L"Sub");
    auto* subIo = writer.AddModule(sub, L"IO Mod", L"IO");
    if (where == Where::SelectorInsideWithOwnPrograms)
    {
        writer.AddModule(sub, L"KV Patch Automator", L"Programs");
    }
    // Only VcaInside keeps the selector in the top container. SelectorTwoDeep starts from "Sub"
    // here and is moved into "Deeper" below.
    ProjectWriter::Container* home = where == Where::VcaInside ? patch.top : sub;
    ProjectWriter::Container* deeper = nullptr;
    if (where == Where::SelectorTwoDeep)
    {
        deeper = ShownSub(writer, sub, L"Deeper");
        home = deeper;
    }
    auto* list = writer.AddModule(home, L"List Entry", L"Curve");
    writer.SetPanelRect(list, 10, 10, 110, 30);
    writer.SetPlugDefault(writer.PlugNamed(list, L"Appearance"), std::to_wstring(appearance));
    ProjectWriter::Plug* choice = writer.PlugNamed(list, L"Choice", 1);
    // This plug is the end of the wire only when the VCA stays outside. For VcaInside and
    // BothInside it is left unwired and the "Inner Amp" takes the choice instead.
    ProjectWriter::Plug* curve = writer.PlugNamed(patch.vca, L"Response Curve");
    switch (where)
    {
        case Where::SelectorInside:
        case Where::SelectorInsideWithOwnPrograms:
        {
            // A pair joins the two faces of one container boundary: first is the plug on the
            // container's outside, second the one on its IO module inside. With direction 1 the
            // signal leaves, so the selector feeds second and the VCA is fed from first.
            auto across = writer.PairContainerIo(sub, subIo, 1, DT_ENUM, L"Curve");
            writer.Connect(choice, across.second);
            writer.Connect(across.first, curve);
            break;
        }
        case Where::SelectorTwoDeep:
        {
            auto* deeperIo = writer.AddModule(deeper, L"IO Mod", L"IO");
            auto inner = writer.PairContainerIo(deeper, deeperIo, 1, DT_ENUM, L"Curve");
            auto outer = writer.PairContainerIo(sub, subIo, 1, DT_ENUM, L"Curve");
            writer.Connect(choice, inner.second);
            // The wire crosses two boundaries, innermost first: Choice, Deeper's IO, Deeper's
            // outside, Sub's IO, Sub's outside, Response Curve. The outside plug of "Deeper" lies
            // within "Sub", so it connects to Sub's inner plug.
            writer.Connect(inner.first, outer.second);
            writer.Connect(outer.first, curve);
            break;
        }
        case Where::VcaInside:
        case Where::BothInside:
        {
            auto* vca = writer.AddModule(sub, L"VCA", L"Inner Amp");
            if (where == Where::BothInside)
            {
                // Both modules share a container, so the wire is direct and no boundary pair is
                // made.
                writer.Connect(choice, writer.PlugNamed(vca, L"Response Curve"));
                break;
            }
            // Direction 0 brings the signal in, so the ends swap: the selector outside feeds
            // first, and second feeds the VCA inside.
            auto across = writer.PairContainerIo(sub, subIo, 0, DT_ENUM, L"Curve");
            writer.Connect(choice, across.first);
            writer.Connect(across.second, writer.PlugNamed(vca, L"Response Curve"));
            break;
        }
    }
    return writer.Write();
}

// A file that cannot be opened gives an empty vector, not an error, so the caller has to check for
// that.
std::vector<uint8_t> ReadData(const std::string& name)
{
    std::ifstream in(std::filesystem::path(KV_TESTS_DIR) / "shell" / "data" / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The project loaded in a plug-in with its editor open.
class OpenCurveProject
{
public:
    // If the plug-in fails to load, opened stays false and both pointers stay null; tests assert
    // on these before using them.
    explicit OpenCurveProject(std::vector<uint8_t> project) : file(std::move(project)), plugin(file)
    {
        if (plugin.Get() == nullptr)
        {
            return;
        }
        AEffect* effect = plugin->getAeffect();
        opened = effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0) == 1;
        effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
        editor = dynamic_cast<kv_vst_editor*>(plugin->getEditor());
        // Null also when the module titled "Curve" is not a Ctl_Combo, so a test's null check
        // covers the wrong type as well.
        combo =
            dynamic_cast<Ctl_Combo*>(FindTitled(plugin->App().GetDocument()->GetTopContainer(), L"Curve"));
    }
    // The body runs before the members are destroyed, so the editor is closed while the plug-in
    // still exists. An editor that never opened is not closed.
    ~OpenCurveProject()
    {
        if (opened)
        {
            AEffect* effect = plugin->getAeffect();
            effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
        }
    }

    // Declaration order matters: plugin is constructed from file, so file must come first, and it
    // is then destroyed last.
    BoundFile file;
    PluginUnderTest plugin;
    bool opened = false;
    kv_vst_editor* editor = nullptr;
    Ctl_Combo* combo = nullptr;
};
} // namespace

TEST(NestedListSelector, ADropDownOffersAndShowsTheCurvesOfAVcaAcrossContainerBoundaries)
{
    const struct
    {
        const char* what;
        Where where;
    } cases[] = {
        {"selector inside, VCA outside", Where::SelectorInside},
        {"VCA inside, selector outside", Where::VcaInside},
        {"both inside", Where::BothInside},
        {"selector inside a container with programs of its own", Where::SelectorInsideWithOwnPrograms},
        {"selector two containers deep", Where::SelectorTwoDeep},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        SkinManager::Instance().DeleteAll();
        MessageBoxSink::Clear();
        OpenCurveProject open(CurveProject(c.where));
        ASSERT_TRUE(open.opened);
        ASSERT_NE(open.editor, nullptr);
        ASSERT_NE(open.combo, nullptr);
        // The module itself must have received the list over the wire; the checks on the box below
        // show that it also reached the panel.
        EXPECT_EQ(open.combo->GetEnumList(), kCurves);
        std::vector<CMyComboBox3*> boxes = AllOnPanel<CMyComboBox3>(open.editor);
        ASSERT_EQ(boxes.size(), 1u) << "the selector shows on the top panel";
        CMyComboBox3* box = boxes[0];
        EXPECT_EQ(box->m_list.GetValue(), kCurves);
        ASSERT_EQ(box->GetCount(), 4);
        for (int32_t i = 0; i < 4; ++i)
        {
            EXPECT_EQ(box->GetText(i), kCurveNames[size_t(i)]);
        }
        ASSERT_GE(box->GetCurSel(), 0);
        EXPECT_EQ(box->GetText(box->GetCurSel()), L"Decibel (old)") << "the stored choice, 0";
        // From module to box: value 2 is Linear, which stands in row 1, so a box that took the
        // value for a row would show Decibel.
        open.combo->SetIntValue(0, 2);
        EXPECT_EQ(box->GetText(box->GetCurSel()), L"Linear");
        // The other way, from box to module: 3 is again a value (Decibel, row 2), not a row.
        box->m_value.SetValueFromControl(3);
        EXPECT_EQ(open.combo->GetIntValue(0), 3) << "a choice in the box reaches the selector";
        EXPECT_EQ(MessageBoxSink::Count(), 0u);
    }
    SkinManager::Instance().DeleteAll();
}

TEST(NestedListSelector, EveryFaceOfASelectorInsideAContainerShowsTheCurves)
{
    const struct
    {
        int32_t appearance;
        // Both counts are compared for every face, so a zero is a check too: a button stack must
        // draw four entries and no separate labels.
        size_t entries;    // labels drawn as entries (the labelled stacks)
        size_t textLabels; // labels of their own (rotary switch, selector, up/down), besides the titles
    } cases[] = {
        {Ctl_Combo::kLabeledLedStack, 4, 0}, {Ctl_Combo::kButtonStack, 4, 0},
        {Ctl_Combo::kRotarySwitch, 0, 4},    {Ctl_Combo::kSelector, 0, 1},
        {Ctl_Combo::kUpDownSelect, 0, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.appearance);
        SkinManager::Instance().DeleteAll();
        OpenCurveProject open(CurveProject(Where::SelectorInside, c.appearance));
        ASSERT_TRUE(open.opened);
        ASSERT_NE(open.editor, nullptr);
        std::vector<std::wstring> entries;
        for (ui_text_entry3* entry : AllOnPanel<ui_text_entry3>(open.editor))
        {
            entries.push_back(entry->m_text.GetValue());
        }
        std::vector<std::wstring> labels;
        for (CMyTextLabel* label : AllOnPanel<CMyTextLabel>(open.editor))
        {
            // The module titles ("Curve", the Gain patch's "Level") are not the selector's own.
            if (label->GetText() != L"Curve" && label->GetText() != L"Level")
            {
                labels.push_back(label->GetText());
            }
        }
        EXPECT_EQ(entries.size(), c.entries);
        EXPECT_EQ(labels.size(), c.textLabels);
        // Comparing whole vectors checks the order of the names as well as their text.
        if (c.entries == 4)
        {
            EXPECT_EQ(entries, kCurveNames);
        }
        if (c.textLabels == 4)
        {
            EXPECT_EQ(labels, kCurveNames);
        }
        // A face with a single label shows just the current choice. The project sets no choice, so
        // this is value 0, the last name in the list.
        if (c.textLabels == 1)
        {
            EXPECT_EQ(labels[0], L"Decibel (old)") << "the chosen curve";
        }
    }
    SkinManager::Instance().DeleteAll();
}

// Written by the project writer before it stored panel modules' parameters: the selector's parameter is
// made at load and takes its list from the "Choice" wire, as today's projects store it.
TEST(NestedListSelector, AProjectWrittenWithoutTheSelectorsParameterShowsTheCurves)
{
    SkinManager::Instance().DeleteAll();
    MessageBoxSink::Clear();
    std::vector<uint8_t> project = ReadData("panel_project_older_writer.kv1");
    ASSERT_FALSE(project.empty());
    OpenCurveProject open(std::move(project));
    ASSERT_TRUE(open.opened);
    ASSERT_NE(open.combo, nullptr);
    std::vector<CMyComboBox3*> boxes = AllOnPanel<CMyComboBox3>(open.editor);
    ASSERT_EQ(boxes.size(), 1u);
    // The expected list is the one used for freshly written projects, so the stored project must
    // load to the same result.
    EXPECT_EQ(boxes[0]->m_list.GetValue(), kCurves);
    ASSERT_EQ(boxes[0]->GetCount(), 4);
    for (int32_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(boxes[0]->GetText(i), kCurveNames[size_t(i)]);
    }
    MessageBoxSink::Clear(); // the skin's images are not beside the test's plug-in file
    SkinManager::Instance().DeleteAll();
}
