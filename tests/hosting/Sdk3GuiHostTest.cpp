#include "hosting/ui_plugin3.h"

#include "catalogue/ModuleLibraryLoader.h"
#include "catalogue/Module_Info3.h"
#include "document/CUG2.h"
#include "document/DocumentTestSupport.h"
#include "engine/queues/QueueMessageHeader.h"
#include "gui/ContextMenuBuilder.h"
#include "gui/GuiArrayPin.h"
#include "gui/PanelView.h"
#include "gui/Skins.h"
#include "panel/PanelRoot.h"
#include "panel/ReferenceImage.h"
#include "platform/win32/CodePages.h"
#include "platform/win32/MessageBox.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// The panel side of a module library's GUI half: what it paints, the pin values it exchanges by voice,
// the mouse and menu it gets and the host calls it makes. The test library's GUI half reports what it
// hears as messages to its audio half, which the document host below records.

namespace
{
const std::filesystem::path kLibrary = KV_TEST_SDK3_MODULE_PATH;

std::string Description(const std::string& id, const char* graphics)
{
    return "<Plugin id=\"" + id + "\" name=\"Test Gain\" category=\"Tests\" graphicsApi=\"" + graphics +
           R"("><Audio>
        <Pin id="0" name="Signal In" datatype="float" rate="audio" default="0"/>
        <Pin id="1" name="Gain" datatype="float" default="1"/>
        <Pin id="2" name="Signal Out" datatype="float" rate="audio" direction="out"/>
        <Pin id="3" name="Level" datatype="float" direction="out"/></Audio><GUI>
        <Pin id="0" name="Voice Gain" datatype="float" isPolyphonic="true"/>
        <Pin id="1" name="Clicks" datatype="int" direction="out"/></GUI></Plugin>)";
}

std::unique_ptr<Module_Info3> MakeType(const std::string& id, const std::wstring& file, bool hasGui,
                                       int32_t graphicsKind = 2)
{
    TiXmlDocument document;
    document.Parse(Description(id, graphicsKind == 1 ? "HWND" : "composited").c_str());
    auto type = std::make_unique<Module_Info3>();
    type->ReadPluginXml(document.RootElement());
    type->SetLibraryRecord(file, 0, graphicsKind, hasGui, true);
    return type;
}

// Records the "sdk" messages the GUI half sends while the engine "runs".
class EngineHost : public IDocumentHost
{
public:
    struct Sent
    {
        int32_t handle;
        int32_t id;
        std::vector<int32_t> values;
    };
    bool IsDspRunning() const override { return running; }
    void SendToDsp(int32_t handle, int32_t messageId, const std::vector<uint8_t>& payload) override
    {
        if (messageId != QueueMessageId::sdk || payload.size() < 8)
        {
            return;
        }
        int32_t header[2];
        std::memcpy(header, payload.data(), 8);
        std::vector<int32_t> values((payload.size() - 8) / 4);
        std::memcpy(values.data(), payload.data() + 8, values.size() * 4);
        EXPECT_EQ(size_t(header[1]), payload.size() - 8) << "the size field counts the bytes after it";
        sent.push_back({handle, header[0], values});
    }
    // The values of the messages with that id, oldest first.
    std::vector<std::vector<int32_t>> Take(int32_t id)
    {
        std::vector<std::vector<int32_t>> found;
        for (const Sent& s : sent)
        {
            if (s.id == id)
            {
                found.push_back(s.values);
            }
        }
        return found;
    }
    bool running = true;
    std::vector<Sent> sent;
};

int32_t Bits(float value)
{
    int32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    return bits;
}

class Sdk3GuiHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        doctest_types::EnsureTypes();
        MessageBoxSink::SetEchoToStderr(false);
        MessageBoxSink::Clear();
        SetModuleDataFolder(Utf8ToWString(kLibrary.parent_path().string()) + L"/");
        auto skin = std::make_unique<SkinInfo>(&SkinManager::Instance());
        skin->SetName(L"default");
        SkinManager::Instance().AddSkin(std::move(skin));
        document.SetHost(&engine);
        document.OnNewDocument();

        type = MakeType("KvTestSdk3Gain", Utf8ToWString(kLibrary.filename().string()), true);
        module = dynamic_cast<CUG2*>(type->CreateDocumentObject());
        ASSERT_NE(module, nullptr);
        document.GetRoot()->AddChild(module);
        module->Initialise(false);

        window = Window::CreateTopLevel({100, 50}, nullptr);
        root = std::make_unique<PanelRoot>(window);
        view = new CMyView;
        root->AddOwnedChild(view);
        root->SetRect({0, 0, 100, 50});
        view->SetRect({0, 0, 100, 50});
        module->BuildPanelContents(view, 0);
        ASSERT_EQ(module->Visuals().size(), 1u);
        gui = dynamic_cast<ui_plugin3*>(module->Visuals()[0]);
        ASSERT_NE(gui, nullptr);
        root->Show();
        gui->SetRect({kLeft, kTop, kLeft + 80, kTop + 30});

        // The polyphonic values the voice pin reads and writes: the parameter side of a real panel.
        auto* voicePin = dynamic_cast<generic_control*>(gui->FindPin(0));
        ASSERT_NE(voicePin, nullptr);
        ASSERT_TRUE(voicePin->Attach(&voices));
        engine.sent.clear();
    }
    void TearDown() override
    {
        root->Hide();
        root.reset();
        Window::Destroy(window);
        SkinManager::Instance().DeleteAll();
        SetModuleDataFolder(L"");
        MessageBoxSink::Clear();
        MessageBoxSink::SetEchoToStderr(true);
    }

    // A message from the audio half, as the engine hands it to the document module.
    void FromAudio(int32_t id, const std::vector<uint8_t>& bytes)
    {
        std::vector<uint8_t> payload(8);
        const int32_t size = int32_t(bytes.size());
        std::memcpy(payload.data(), &id, 4);
        std::memcpy(payload.data() + 4, &size, 4);
        payload.insert(payload.end(), bytes.begin(), bytes.end());
        BytesInputStream stream(payload);
        module->OnMessage(QueueMessageId::sdk, stream);
    }
    void SetVoiceFromGui(int32_t voice, float value)
    {
        std::vector<uint8_t> bytes(8);
        std::memcpy(bytes.data(), &voice, 4);
        std::memcpy(bytes.data() + 4, &value, 4);
        FromAudio(10, bytes);
    }

    static constexpr int32_t kLeft = 10;
    static constexpr int32_t kTop = 10;

    EngineHost engine;
    // Before the document: its modules let go of the type as they go.
    std::unique_ptr<Module_Info3> type;
    CKorvaneDocBase document;
    CUG2* module = nullptr;
    Window* window = nullptr;
    std::unique_ptr<PanelRoot> root;
    CMyView* view = nullptr;
    ui_plugin3* gui = nullptr;
    GuiArrayPin<float, StoragePolicyOutput<float>> voices;
};
} // namespace

TEST_F(Sdk3GuiHost, TheGuiHalfPaintsIntoThePanelWithinItsRectangle)
{
    EXPECT_EQ(gui->Measure(500, 500), (CSize{80, 30}));
    const float value = 7.5f;
    voices.SetValueRaw(&value, 4, 5);
    window->PaintPending();
    const WindowScript::Image picture = WindowScript::Capture(window);
    EXPECT_TRUE(reference_image::Matches(picture, "sdk3_gui_host", 0.03));
    // Geometry is exact: the white frame at the object's corners, the dark box inside, a green bar ten
    // pixels per unit of voice 5's value, and nothing of the module outside its rectangle.
    EXPECT_EQ(picture.At(kLeft, kTop), 0xFFFFFFu);
    EXPECT_EQ(picture.At(kLeft + 79, kTop + 29), 0xFFFFFFu);
    EXPECT_EQ(picture.At(kLeft + 60, kTop + 15), 0x102060u);
    EXPECT_EQ(picture.At(kLeft + 2, kTop + 24), 0x00C000u);
    EXPECT_EQ(picture.At(kLeft + 2 + 74, kTop + 24), 0x00C000u);
    EXPECT_EQ(picture.At(kLeft + 2 + 75, kTop + 24), 0x102060u);
    EXPECT_NE(picture.At(kLeft - 1, kTop - 1), 0xFFFFFFu);
    EXPECT_NE(picture.At(kLeft + 80, kTop + 30), 0xFFFFFFu);
}

TEST_F(Sdk3GuiHost, PinValuesGoBothWaysVoiceByVoice)
{
    // The GUI half sets voice 5: only voice 5 changes, and the GUI half hears it back for voice 5.
    SetVoiceFromGui(5, 0.75f);
    EXPECT_EQ(engine.Take(12), (std::vector<std::vector<int32_t>>{{0}}));
    EXPECT_EQ(voices.GetVoiceValue(5), 0.75f);
    EXPECT_EQ(voices.GetVoiceValue(4), 0.0f);
    EXPECT_EQ(voices.GetVoiceValue(6), 0.0f);
    EXPECT_EQ(engine.Take(11), (std::vector<std::vector<int32_t>>{{0, 5, 4, Bits(0.75f)}}));

    // A value arriving on voice 9 reaches the GUI half as voice 9.
    engine.sent.clear();
    const float value = 2.5f;
    voices.SetValueRaw(&value, 4, 9);
    EXPECT_EQ(engine.Take(11), (std::vector<std::vector<int32_t>>{{0, 9, 4, Bits(2.5f)}}));

    // Every message goes to the owner module's handle.
    for (const auto& sent : engine.sent)
    {
        EXPECT_EQ(sent.handle, module->Handle());
    }
}

TEST_F(Sdk3GuiHost, CarelessHostCallsFailSafelyAndTheHostAnswersItsIdentity)
{
    FromAudio(13, {});
    const auto results = engine.Take(14);
    ASSERT_EQ(results.size(), 1u);
    const std::vector<int32_t> expected = {
        -1,     -1,
        -1,     -1, // unknown pin, voices 128 and -1, no value bytes
        -1,     1,  // a name cut to three characters and a terminator, nothing past the buffer
        2,          // the GUI pins entered in the host
        120540, module->Handle(),
        -1, // a menu item outside a menu build
    };
    EXPECT_EQ(results[0], expected);
    EXPECT_EQ(voices.GetVoiceValue(0), 0.0f);
}

TEST_F(Sdk3GuiHost, TheMouseReachesTheGuiHalfInItsOwnCoordinates)
{
    window->PaintPending();
    WindowScript::MouseDown(window, kLeft + 20, kTop + 5);
    EXPECT_EQ(engine.Take(15), (std::vector<std::vector<int32_t>>{{20, 5, 1}})) << "x, y, holds the capture";
    EXPECT_EQ(CVisualOb::GetCapture(), gui);
    WindowScript::MouseUp(window, kLeft + 20, kTop + 5);
    EXPECT_NE(CVisualOb::GetCapture(), gui);

    // The click counter the GUI half writes into its output pin.
    void* data = nullptr;
    int32_t size = 0;
    gui->FindPin(1)->GetValueRaw(&data, &size, 0);
    int32_t clicks = 0;
    ASSERT_EQ(size, 4);
    std::memcpy(&clicks, data, 4);
    delete[] static_cast<uint8_t*>(data);
    EXPECT_EQ(clicks, 1);
}

TEST_F(Sdk3GuiHost, AMenuItemAddedAsIndexTwoComesBackAsCommandTwo)
{
    ContextMenuBuilder builder;
    gui->AddContextMenuItems(builder, 0, 0);
    std::vector<std::pair<int32_t, std::wstring>> items;
    for (const auto& item : builder.Items())
    {
        if (item.group == 100)
        {
            items.emplace_back(item.id, item.text);
        }
    }
    EXPECT_EQ(items, (std::vector<std::pair<int32_t, std::wstring>>{{41301, L"First"}, {41303, L"Third"}}));
    gui->OnContextMenuCommand(41303, 0, 0);
    EXPECT_EQ(engine.Take(16), (std::vector<std::vector<int32_t>>{{2}}));
}

TEST_F(Sdk3GuiHost, AMessageSentWhileNoEngineRunsIsDropped)
{
    engine.running = false;
    FromAudio(13, {});
    SetVoiceFromGui(3, 1.0f);
    EXPECT_TRUE(engine.sent.empty());
    EXPECT_EQ(voices.GetVoiceValue(3), 1.0f) << "pin values do not need the engine";
}

TEST(Sdk3GuiFactory, TypesWithoutAWorkingGuiHalfGiveThePlaceholderOrNothingWithTheReason)
{
    doctest_types::EnsureTypes();
    MessageBoxSink::SetEchoToStderr(false);
    SetModuleDataFolder(Utf8ToWString(kLibrary.parent_path().string()) + L"/");
    const std::wstring library = Utf8ToWString(kLibrary.filename().string());
    struct Case
    {
        const char* name;
        std::unique_ptr<Module_Info3> type;
        bool placeholder;
        const wchar_t* message; // the start of the message shown, or null for none
    };
    Case cases[] = {
        {"no library, graphics set", MakeType("KvTestSdk3Gain", L"", false), true, nullptr},
        {"no GUI half, no graphics", MakeType("KvTestSdk3Gain", L"", false, 0), false, nullptr},
        {"id the library does not know", MakeType("KvTestSdk3Other", library, true), false,
         L"Fail to instansiate module GUI class."},
        {"library missing", MakeType("KvTestSdk3Gain", L"Missing.kvm", true), false, L"Can't load Module:"},
    };
    for (Case& c : cases)
    {
        MessageBoxSink::Clear();
        std::unique_ptr<CVisualOb> made(c.type->CreateGuiObject());
        EXPECT_EQ(dynamic_cast<kvm_gui_placeholder*>(made.get()) != nullptr, c.placeholder) << c.name;
        if (!c.placeholder)
        {
            EXPECT_EQ(made, nullptr) << c.name;
        }
        const auto& messages = MessageBoxSink::Messages();
        if (c.message == nullptr)
        {
            EXPECT_TRUE(messages.empty()) << c.name;
        }
        else
        {
            ASSERT_EQ(messages.size(), 1u) << c.name;
            EXPECT_EQ(messages[0].text.rfind(c.message, 0), 0u) << c.name;
        }
    }
    SetModuleDataFolder(L"");
    MessageBoxSink::Clear();
    MessageBoxSink::SetEchoToStderr(true);
}
