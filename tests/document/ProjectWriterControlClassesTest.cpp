#include "document/DocumentTestSupport.h"

#include "catalogue/ModuleRegistry.h"
#include "core/FileVersion.h"
#include "document/CContainer.h"
#include "document/CUG.h"
#include "document/writer/ProjectWriter.h"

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
    const wchar_t* typeId;
    const char* className;
    int32_t rectFrom;
};

constexpr ControlCase kControlCases[] = {
    {L"Freq Analyser", "Ctl_FreqAn", 111000},
    {L"Multistage Env", "Ctl_Env_Edit", 111000},
    {L"List Entry", "Ctl_Combo", 0},
    {L"WaveShaper", "Ctl_WaveShape", 95271},
    {L"WaveShaper2", "Ctl_WaveShape2", 95271},
    {L"UiFloatScaler", "ui_float_scaler", -1},
    {L"Bool Splitter", "ui_bool_splitter", -1},
    {L"System Command2", "ui_system_command", -1},
};

// Distinct per module, so a rectangle read from a neighbour's bytes shows.
DocRect RectFor(size_t index)
{
    const int32_t base = int32_t(index) * 100;
    return DocRect{base + 1, base + 2, base + 53, base + 34};
}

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
            EXPECT_EQ(loaded->GetModuleType(), type);
            EXPECT_EQ(loaded->GetPlugCount(), type->GuiPins().size() + type->DspPins().size());
            if (c.rectFrom >= 0)
            {
                const DocRect expected = version >= c.rectFrom ? RectFor(i) : DocRect{};
                EXPECT_EQ(loaded->GetRect(kPanelView), expected);
            }
        }
        // Modules after the controls are read from the right place.
        EXPECT_NE(FindChild(top, L"Before"), nullptr);
        EXPECT_NE(FindChild(top, L"After"), nullptr);
    }
}
