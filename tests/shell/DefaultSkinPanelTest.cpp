// The default skin the build installs against what the catalogue's panel modules ask of it, in the
// editor of the plug-in as a host loads it: every image name a module type defaults to is in the skin;
// one of every panel module type shows without a missing image; and every value of every list that
// chooses a control's widget draws a widget, not only the title and the readout.

#include "shell/PluginFixture.h"
#include "shell/PluginTestSupport.h"
#include "shell/VisualSearch.h"

#include "catalogue/InterfaceObject.h"
#include "core/EnumList.h"
#include "core/PinFlags.h"
#include "gui/Skins.h"
#include "panel/CMyBmpCtrl.h"
#include "panel/CMyBmpCtrl3.h"
#include "panel/CMyButton.h"
#include "panel/CMyComboBox3.h"
#include "panel/CMySliderCtrl.h"
#include "panel/Ctl_Combo.h"
#include "platform/windows/Window.h"
#include "shell/KvEditor.h"
#include "shell/LoadTimeRegistrations.h"
#include "support/ModuleSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace plugin_test;

namespace
{
std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

std::string MessagesText()
{
    std::string text;
    for (const MessageBoxRecord& m : MessageBoxSink::Messages())
        text += "\n  " + Narrow(m.text);
    return text;
}

// The product's own module types (a test's types registered beside them are left out).
std::vector<Module_Info*> ProductTypes()
{
    EnsureRegistered();
    ModuleRegistry product;
    RegisterBuiltInModules(product);
    std::vector<Module_Info*> types;
    for (const auto& [id, type] : ModuleRegistry::Instance().Modules())
    {
        if (type != nullptr && product.Find(id) != nullptr)
            types.push_back(type);
    }
    return types;
}

// Every pin of the type, DSP and GUI halves.
std::vector<InterfaceObject*> PinsOf(const Module_Info& type)
{
    std::vector<InterfaceObject*> pins;
    for (const auto& [id, pin] : type.DspPins())
        pins.push_back(pin);
    for (const auto& [id, pin] : type.GuiPins())
        pins.push_back(pin);
    return pins;
}

class DefaultSkinPanel : public WithInstalledSkins<PluginFixture<>>
{
protected:
    void OpenEditor()
    {
        ASSERT_EQ(effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0), 1);
        effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
        editor = dynamic_cast<kv_vst_editor*>((*plugin)->getEditor());
        ASSERT_NE(editor, nullptr);
    }
};
} // namespace

TEST_F(DefaultSkinPanel, EveryImageNameAModuleTypeDefaultsToIsInTheSkin)
{
    SkinInfo* skin = SkinManager::Instance().FindSkinOrShippedDefault();
    ASSERT_NE(skin, nullptr);
    std::set<std::wstring> names;
    for (Module_Info* type : ProductTypes())
    {
        for (InterfaceObject* pin : PinsOf(*type))
        {
            // An image name: a file name of the image kind ("bmp" takes PNG files too).
            if (!pin->IsFilename(nullptr) || pin->GetListText() != L"bmp" || pin->GetDefault().empty())
                continue;
            names.insert(pin->GetDefault());
            SCOPED_TRACE(Narrow(type->GetUniqueId()) + " \"" + Narrow(pin->GetName()) + "\"");
            EXPECT_TRUE(skin->GetImage(pin->GetDefault(), CSkinBitmap::kColour))
                << "no image " << Narrow(pin->GetDefault());
        }
    }
    EXPECT_EQ(names.count(L"joystick_knob"), 1u) << "the walk finds the joystick's default";
    EXPECT_EQ(names.count(L"knob_sm"), 1u);
    EXPECT_EQ(MessageBoxSink::Count(), 0u) << MessagesText();
}

namespace
{
// One of every product type with a panel view, each in a cell of its own.
std::vector<uint8_t> EveryPanelModuleProject(std::vector<std::wstring>& placed)
{
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvEp";
    writer.GetHeader().editorWidth = 1200;
    writer.GetHeader().editorHeight = 900;
    auto* top = writer.AddContainer(writer.Root(), L"Every Panel Module");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Audio Out");
    int32_t cell = 0;
    for (Module_Info* type : ProductTypes())
    {
        if ((type->GetFlags() & kModuleFlagPanelView) == 0)
            continue;
        auto* module = writer.AddModule(top, type->GetUniqueId(), type->GetUniqueId());
        const int32_t left = 10 + (cell % 8) * 148;
        const int32_t topEdge = 10 + (cell / 8) * 110;
        writer.SetPanelRect(module, left, topEdge, left + 140, topEdge + 100);
        placed.push_back(type->GetUniqueId());
        ++cell;
    }
    return writer.Write();
}
} // namespace

TEST_F(DefaultSkinPanel, OneOfEveryPanelModuleShowsWithoutAMissingImage)
{
    std::vector<std::wstring> placed;
    LoadPlugin(EveryPanelModuleProject(placed));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_GT(placed.size(), 20u);
    for (const wchar_t* id :
         {L"ImageJoystick", L"Image2", L"ImageTinted", L"Panel Group2", L"Slider", L"List Entry"})
        EXPECT_NE(std::find(placed.begin(), placed.end(), id), placed.end()) << Narrow(id);
    MessageBoxSink::Clear();
    OpenEditor();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(MessageBoxSink::Count(), 0u) << MessagesText();
    // Every skinned widget found its image.
    for (CMyBmpCtrl3* bitmap : FindVisuals<CMyBmpCtrl3>(&editor->View()))
        EXPECT_TRUE(bitmap->GetImage()) << Narrow(bitmap->FilenamePin().GetValue());
}

namespace
{
// A list pin that chooses the widget a control type draws, and the values of the list that draw none.
struct ChoosingList
{
    const wchar_t* typeId;
    const wchar_t* pin;
    std::set<int32_t> drawNothing;
};
const ChoosingList kChoosingLists[] = {
    {L"Slider", L"Appearance", {-1}},
    {L"List Entry", L"Appearance", {}},
};

struct ListValue
{
    const wchar_t* typeId;
    const wchar_t* pin;
    int32_t value;
    std::wstring label;
    bool drawsWidget;
};
void PrintTo(const ListValue& v, std::ostream* out)
{
    *out << Narrow(v.typeId) << " " << Narrow(v.pin) << " " << v.value << " (" << Narrow(v.label) << ")";
}

// Every value of every choosing list, read from the catalogue's own list text.
std::vector<ListValue> EveryListValue()
{
    std::vector<ListValue> values;
    EnsureRegistered();
    for (const ChoosingList& list : kChoosingLists)
    {
        const Module_Info* type = ModuleRegistry::Instance().Find(list.typeId);
        if (type == nullptr)
            continue;
        for (InterfaceObject* pin : PinsOf(*type))
        {
            if (pin->GetName() != list.pin || pin->GetDirection() != 0)
                continue;
            it_enum_list entries(pin->GetListText());
            for (entries.First(); !entries.IsDone(); entries.Next())
            {
                const enum_entry& e = entries.Current();
                values.push_back(
                    {list.typeId, list.pin, e.value, e.text, list.drawNothing.count(e.value) == 0});
            }
        }
    }
    return values;
}

// The control alone on a 240 x 200 panel; a list entry lists an oscillator's waveforms.
std::vector<uint8_t> ControlProject(const ListValue& v)
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvLv";
    writer.GetHeader().editorWidth = 240;
    writer.GetHeader().editorHeight = 200;
    auto* top = writer.AddContainer(writer.Root(), L"Control");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto audioOut = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Audio Out");
    auto* control = writer.AddModule(top, v.typeId, L"Control");
    writer.SetPlugDefault(writer.PlugNamed(control, v.pin), std::to_wstring(v.value));
    writer.SetPanelRect(control, 10, 10, 230, 190);
    if (std::wstring(v.typeId) == L"List Entry")
    {
        auto* osc = writer.AddModule(top, L"Oscillator", L"Osc");
        writer.Connect(writer.PlugNamed(control, L"Choice"), writer.PlugNamed(osc, L"Waveform"));
        writer.Connect(writer.PlugNamed(osc, L"Audio Out"), audioOut.second);
    }
    return writer.Write();
}

// The widgets a control may be drawn with; titles, labels and readouts are none.
std::vector<CVisualOb*> Widgets(CVisualOb* view)
{
    std::vector<CVisualOb*> widgets;
    for (auto* w : FindVisuals<CMyBmpCtrl3>(view))
        widgets.push_back(w);
    for (auto* w : FindVisuals<CMyBmpCtrl>(view))
        widgets.push_back(w);
    for (auto* w : FindVisuals<CMySliderCtrl>(view))
        widgets.push_back(w);
    for (auto* w : FindVisuals<CMyButton>(view))
        widgets.push_back(w);
    for (auto* w : FindVisuals<CMyComboBox3>(view))
        widgets.push_back(w);
    return widgets;
}

// Pixels of the rectangle unlike the panel's background, read in the editor's bottom rows.
size_t Inked(const WindowScript::Image& image, const CRect& r)
{
    std::set<uint32_t> background;
    for (int32_t y = image.height - 6; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x)
            background.insert(image.At(x, y) & 0x00FFFFFFu);
    size_t inked = 0;
    for (int32_t y = std::max<int32_t>(r.top, 0); y < std::min(r.bottom, image.height); ++y)
        for (int32_t x = std::max<int32_t>(r.left, 0); x < std::min(r.right, image.width); ++x)
            inked += background.count(image.At(x, y) & 0x00FFFFFFu) == 0 ? 1 : 0;
    return inked;
}

class WidgetChoosingList : public DefaultSkinPanel, public ::testing::WithParamInterface<ListValue>
{
};
} // namespace

TEST_P(WidgetChoosingList, EachValueDrawsAWidget)
{
    const ListValue v = GetParam();
    LoadPlugin(ControlProject(v));
    ASSERT_FALSE(HasFatalFailure());
    OpenEditor();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(MessageBoxSink::Count(), 0u) << MessagesText();
    const std::vector<CVisualOb*> widgets = Widgets(&editor->View());
    if (!v.drawsWidget)
    {
        EXPECT_TRUE(widgets.empty());
        return;
    }
    ASSERT_FALSE(widgets.empty()) << "only the title and the readout";
    const WindowScript::Image picture = WindowScript::Capture(editor->HostWindow());
    for (CVisualOb* widget : widgets)
    {
        EXPECT_TRUE(widget->IsVisible()) << "a lamp or button without its image stays hidden";
        const CRect at = widget->GetRectInHostWindow();
        const size_t area = size_t(std::max(at.Width(), 0)) * size_t(std::max(at.Height(), 0));
        EXPECT_GE(at.Width(), 8);
        EXPECT_GE(at.Height(), 8);
        EXPECT_GT(Inked(picture, at), area / 5) << "drawn where it lies";
    }
    for (CMyBmpCtrl3* bitmap : FindVisuals<CMyBmpCtrl3>(&editor->View()))
        EXPECT_TRUE(bitmap->GetImage());
}

INSTANTIATE_TEST_SUITE_P(EveryValue, WidgetChoosingList, ::testing::ValuesIn(EveryListValue()),
                         [](const ::testing::TestParamInfo<ListValue>& info)
                         {
                             std::string name;
                             for (const wchar_t* c = info.param.typeId; *c != 0; ++c)
                                 if (std::isalnum(int(*c)))
                                     name += char(*c);
                             name += info.param.value < 0 ? "_minus" + std::to_string(-info.param.value)
                                                          : "_" + std::to_string(info.param.value);
                             return name;
                         });

// The table above holds every list a product type offers to choose its look: a new one is named here.
TEST(WidgetChoosingListTable, HoldsEveryAppearanceListOfTheCatalogue)
{
    std::set<std::wstring> listed;
    for (const ChoosingList& list : kChoosingLists)
        listed.insert(list.typeId);
    for (Module_Info* type : ProductTypes())
    {
        for (InterfaceObject* pin : PinsOf(*type))
        {
            // "Not currently used" lists are private: nothing draws by them.
            const bool offered = pin->GetDirection() == 0 && pin->GetDatatype() == DT_ENUM &&
                                 (pin->GetName() == L"Appearance" || pin->GetName() == L"Style") &&
                                 (pin->GetFlags() & kPinFlagPrivate) == 0;
            if (offered)
            {
                EXPECT_EQ(listed.count(type->GetUniqueId()), 1u)
                    << Narrow(type->GetUniqueId()) << " chooses its look by \"" << Narrow(pin->GetName())
                    << "\"";
            }
        }
    }
}

// The default skin's buttons show down while on: a list entry's button stack lights the chosen entry's
// button alone, and a click on another moves the light and the choice.
TEST_F(DefaultSkinPanel, AButtonStackLightsTheChosenEntrysButton)
{
    LoadPlugin(ControlProject({L"List Entry", L"Appearance", 4, L"Button Stack", true}));
    ASSERT_FALSE(HasFatalFailure());
    OpenEditor();
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<CMyBmpCtrl*> buttons = FindVisuals<CMyBmpCtrl>(&editor->View());
    ASSERT_GE(buttons.size(), 3u);
    auto lit = [&]
    {
        std::vector<int32_t> ids;
        for (CMyBmpCtrl* b : buttons)
        {
            if (b->GetShownFrame() == 1)
                ids.push_back(b->GetId());
        }
        return ids;
    };
    EXPECT_EQ(lit(), std::vector<int32_t>{buttons[0]->GetId()}) << "the first entry is chosen";
    const CRect first = buttons[0]->GetRectInHostWindow();
    const CRect second = buttons[1]->GetRectInHostWindow();
    auto pixels = [&](const CRect& r)
    {
        const WindowScript::Image image = WindowScript::Capture(editor->HostWindow());
        std::vector<uint32_t> p;
        for (int32_t y = r.top; y < r.bottom; ++y)
            for (int32_t x = r.left; x < r.right; ++x)
                p.push_back(image.At(x, y) & 0x00FFFFFFu);
        return p;
    };
    const std::vector<uint32_t> litPicture = pixels(first);
    const std::vector<uint32_t> unlitPicture = pixels(second);
    EXPECT_NE(litPicture, unlitPicture) << "the chosen entry's button looks down";

    WindowScript::MouseDown(editor->HostWindow(), (second.left + second.right) / 2,
                            (second.top + second.bottom) / 2);
    WindowScript::MouseUp(editor->HostWindow(), (second.left + second.right) / 2,
                          (second.top + second.bottom) / 2);
    EXPECT_EQ(lit(), std::vector<int32_t>{buttons[1]->GetId()});
    auto* combo = dynamic_cast<Ctl_Combo*>(FindTitled((*plugin)->TopContainer(), L"Control"));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->GetIntValue(0), buttons[1]->GetId()) << "the click chose its entry";
    EXPECT_NE(pixels(second), unlitPicture) << "the newly chosen button looks down";
    EXPECT_NE(pixels(first), litPicture) << "the first one up";
    EXPECT_EQ(MessageBoxSink::Count(), 0u) << MessagesText();
}
