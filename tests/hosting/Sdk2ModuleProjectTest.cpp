/*
 * Writes a small project around a gain module that lives in a test library, loads it as a plug-in,
 * and checks the sound, the panel picture, the mouse input and the load messages. The fixture
 * builds the project bytes; a test then makes the catalogue forget the type, clears the scan-done
 * mark and constructs the plug-in, in that order, so the type has to come from the project itself.
 * The module registry, the message sink and the library's call log outlive a single plug-in, so
 * the tests clear or drain them before the step they measure. Reading that log ties what the GUI
 * half was told to what the editor shows.
 */
#include "catalogue/ModuleLibraryLoader.h"
#include "catalogue/ModuleRegistry.h"
#include "catalogue/Module_Info_Plugin.h"
#include "core/FileVersion.h"
#include "document/CContainer.h"
#include "document/imbedded_file.h"
#include "document/writer/ProjectWriter.h"
#include "hosting/CPlugin2.h"
#include "platform/win32/FileSystem.h"
#include "platform/win32/MessageBox.h"
#include "platform/windows/Window.h"
#include "shell/CKorvaneAppVST.h"
#include "shell/CKorvaneDocBase.h"
#include "shell/KvEditor.h"
#include "shell/PluginTestSupport.h"

#include "ModuleFolderTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

using namespace plugin_test;

namespace
{
// Joining the macro's string literal to an empty wide literal makes the whole path a wide string.
const std::wstring kLibraryPath = L"" KV_TEST_SDK2_MODULE_PATH;
constexpr int32_t kEditorWidth = 240;
constexpr int32_t kEditorHeight = 120;
// Left, top, right, bottom: 80 x 60 pixels, well inside the 240 x 120 panel, so there is panel on
// every side to compare against.
constexpr KvRect kArea{30, 20, 110, 80};

// As a new process would: the catalogue has not seen the type. A description still in use stays (and
// is not deleted here).
void ForgetType(const std::wstring& id)
{
    ModuleRegistry& registry = ModuleRegistry::Instance();
    Module_Info* left = registry.Find(id);
    if (left == nullptr)
    {
        return;
    }
    // The library is let go while the description surely still exists; after the release below it
    // may be gone. This happens even when the description turns out to be in use and stays.
    if (auto* library = dynamic_cast<Module_Info_Plugin*>(left))
    {
        library->FreeDll();
    }
    registry.ReleaseProjectDescriptions({left});
    // Only the address is compared. If the registry no longer finds this object, it has dropped it
    // without deleting it, and the delete falls to this function.
    if (registry.Find(id) != left)
    {
        delete left;
    }
}

class Sdk2ModuleProject : public ModuleFolderTest
{
protected:
    Sdk2ModuleProject() : ModuleFolderTest("kv_sdk2_project_") {}
    // A project's own description of a type whose library was missing stays in the catalogue after the
    // load; the next test starts without it.
    void TearDown() override
    {
        ForgetType(L"KvTestSdk2Gain");
        ModuleFolderTest::TearDown();
    }

    // Tone -> the library's gain (gain 2) -> out, the library embedded unless told otherwise, the gain's
    // GUI half at kArea on the panel. The catalogue knows the type only while the project is written:
    // the project brings its own description.
    std::vector<uint8_t> GainProject(bool embedLibrary = true, int32_t fileVersion = kCurrentFileVersion)
    {
        EnsureRegistered();
        std::vector<uint8_t> library;
        EXPECT_TRUE(ReadFileBytes(kLibraryPath, 64 << 20, library));
        // The type is registered from this copy in the test's folder, and the path returned here
        // is what the registration below needs.
        const std::wstring written =
            imbedded_file(L"TestGain2.kvp", library).WriteToFolder(folder, int64_t(std::time(nullptr)));
        ModuleRegistry& registry = ModuleRegistry::Instance();
        Module_Info* known = registry.Find(L"KvTestSdk2Gain");
        // A description left in the catalogue is used as it is; the file is registered only when
        // the id is unknown.
        if (known == nullptr)
        {
            EXPECT_EQ(registry.RegisterPluginFile(L"", L"TestGain2.kvp", written),
                      PluginFileKind::Sdk2Library);
        }
        Module_Info* type = registry.Find(L"KvTestSdk2Gain");
        EXPECT_NE(type, nullptr);
        std::vector<uint8_t> bytes;
        {
            // The writer works from the registry's description of the type, so its block closes
            // before ForgetType can delete that description.
            ProjectWriter writer(registry);
            writer.GetHeader().editorWidth = kEditorWidth;
            writer.GetHeader().editorHeight = kEditorHeight;
            auto* top = writer.AddContainer(writer.Root(), L"Tone");
            auto* tone = writer.AddModule(top, L"1 KHz Tone", L"Tone");
            auto* gain = writer.AddModule(top, L"KvTestSdk2Gain", L"Gain");
            auto* io = writer.AddModule(top, L"IO Mod", L"IO");
            auto [outer, inner] = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Audio Out");
            (void)outer;
            // This default is the factor 2.0f that the tests expect between the output and the
            // reference tone.
            writer.SetPlugDefault(writer.PlugNamed(gain, L"Gain"), L"2");
            writer.Connect(writer.PlugNamed(tone, L"Signal Out"), writer.PlugNamed(gain, L"Signal In"));
            writer.Connect(writer.PlugNamed(gain, L"Signal Out"), inner);
            writer.SetPanelRect(gain, kArea.left, kArea.top, kArea.right, kArea.bottom);
            if (embedLibrary)
            {
                // The bytes are moved, not copied: the file in the test's folder was written from
                // them earlier and nothing reads them afterwards. Without this step the project
                // still names the type but carries no library.
                writer.AddEmbeddedFile(L"C:\\Modules\\TestGain2.kvp", std::move(library));
            }
            bytes = writer.Write(fileVersion);
        }
        ForgetType(L"KvTestSdk2Gain");
        EXPECT_EQ(registry.Find(L"KvTestSdk2Gain"), nullptr);
        SetModuleDataFolder(L"");
        return bytes;
    }
};

// Rate and block size are set before resume so that processing starts with them. Only the first
// output channel is returned, and the rate must stay the one the tests pass to ReferenceTone.
std::vector<float> Play(PluginUnderTest& plugin, int32_t frames)
{
    plugin->setSampleRate(44100.0f);
    plugin->setBlockSize(256);
    plugin->resume();
    return plugin.Block(frames)[0];
}
} // namespace

TEST_F(Sdk2ModuleProject, AnEmbeddedLibraryOfTheOlderFormPlaysOnEveryStart)
{
    const std::vector<uint8_t> project = GainProject();
    BoundFile file(project);
    for (int start = 0; start < 2; ++start)
    {
        SCOPED_TRACE(start == 0 ? "first start" : "second start");
        // Each start is a new process: the catalogue has not seen the library yet.
        ForgetType(L"KvTestSdk2Gain");
        // On the second pass this holds only because the first plug-in was destroyed at the end of
        // its pass; a description still in use would have stayed.
        ASSERT_EQ(ModuleRegistry::Instance().Find(L"KvTestSdk2Gain"), nullptr);
        ModuleRegistry::Instance().ClearModuleScanDone();
        MessageBoxSink::Clear();
        PluginUnderTest plugin(file);
        ASSERT_NE(plugin.Get(), nullptr);
        const std::vector<float> out = Play(plugin, 256);
        const std::vector<float> tone = ReferenceTone(out.size(), 44100.0f);
        for (size_t i = 0; i < out.size(); ++i)
        {
            ASSERT_FLOAT_EQ(out[i], 2.0f * tone[i]) << "sample " << i;
        }
        // The streamed text is evaluated only when the expectation fails, that is, when there is a
        // message, so index 0 exists whenever it is read.
        EXPECT_TRUE(MessageBoxSink::Messages().empty()) << WStringToUtf8(MessageBoxSink::Messages()[0].text);
    }
}

namespace
{
// What the test library's GUI half logged: (opcode, index, value) per call; the open call and a
// message carry extra words, skipped here.
struct GuiCall
{
    int32_t opcode;
    int32_t index;
    int32_t value;
};

// Asks the library's log function twice: with a null buffer for the number of words, then with a
// buffer of that size. The tests count on the log starting afresh after each take, so a call whose
// result is dropped discards everything logged so far.
std::vector<GuiCall> TakeGuiCalls()
{
    auto* type = dynamic_cast<Module_Info_Plugin*>(ModuleRegistry::Instance().Find(L"KvTestSdk2Gain"));
    auto take =
        type ? reinterpret_cast<int32_t (*)(int32_t*, int32_t)>(type->Symbol("kvTestSdk2GuiLog")) : nullptr;
    EXPECT_NE(take, nullptr) << "the library is loaded";
    if (take == nullptr)
    {
        return {};
    }
    std::vector<int32_t> log(size_t(take(nullptr, 0)));
    take(log.data(), int32_t(log.size()));
    std::vector<GuiCall> calls;
    // The step is made in the body because records differ in length; an incomplete record at the
    // end is dropped.
    for (size_t i = 0; i + 3 <= log.size();)
    {
        const GuiCall call{log[i], log[i + 1], log[i + 2]};
        i += 3;
        // An open call takes 3 + 10 = 13 words, so after one at word 0 the next record starts at
        // word 13. A message takes 4 words when its index is 4 or more, otherwise 3 like the
        // remaining calls. A wrong length here would misread every later record.
        i += call.opcode == kSdk2GuiOpen ? 10 : (call.opcode == kSdk2GuiMessage && call.index >= 4 ? 1 : 0);
        calls.push_back(call);
    }
    return calls;
}

size_t CountOf(const std::vector<GuiCall>& calls, int32_t opcode)
{
    return size_t(
        std::count_if(calls.begin(), calls.end(), [opcode](const GuiCall& c) { return c.opcode == opcode; }));
}

// The test library paints its area 0x00C06020 (0x00BBGGRR) inside a white frame.
constexpr uint32_t kAreaPixel = 0x002060C0;

// The bounding box of the pixels the GUI half painted in its colour; empty when there are none.
KvRect PaintedBox(const WindowScript::Image& image)
{
    // Starts inside out, so the first match sets all four edges. Right and bottom are exclusive: a
    // single pixel at (5, 7) gives {5, 7, 6, 8}, width 1. With no match right stays 0 and the
    // empty rectangle is returned.
    KvRect box{image.width, image.height, 0, 0};
    for (int32_t y = 0; y < image.height; ++y)
    {
        for (int32_t x = 0; x < image.width; ++x)
        {
            // The top byte is masked off. The image holds red above green above blue, so the
            // library's blue C0, green 60, red 20 reads as 2060C0.
            if ((image.At(x, y) & 0x00FFFFFFu) == kAreaPixel)
            {
                box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1),
                       std::max(box.bottom, y + 1)};
            }
        }
    }
    return box.right > box.left ? box : KvRect{};
}

// Returns the first direct child of the top container that is a CPlugin2, without descending into
// nested containers. Null means there is no document content or the gain was stored as another
// class.
CPlugin2* PanelModule(PluginUnderTest& plugin)
{
    CContainer* top = plugin->App().Document()->GetTopContainer();
    if (top == nullptr)
    {
        return nullptr;
    }
    for (CDocOb* child : top->GetChildren())
    {
        if (auto* module = dynamic_cast<CPlugin2*>(child))
        {
            return module;
        }
    }
    return nullptr;
}
} // namespace

TEST_F(Sdk2ModuleProject, TheGuiHalfOpensAtLoadPaintsItsAreaInTheEditorAndTakesClicksAndDrags)
{
    BoundFile file(GainProject());
    ForgetType(L"KvTestSdk2Gain");
    ModuleRegistry::Instance().ClearModuleScanDone();
    PluginUnderTest plugin(file);
    ASSERT_NE(plugin.Get(), nullptr);
    CPlugin2* module = PanelModule(plugin);
    ASSERT_NE(module, nullptr) << "the writer stores the module under the class its library asks for";
    EXPECT_EQ(module->GetRect(kPanelView), (DocRect{kArea.left, kArea.top, kArea.right, kArea.bottom}));
    ASSERT_NE(module->GuiRecord(), nullptr);
    // Taken before the editor is opened, so the open call found here was made by the load.
    const std::vector<GuiCall> opened = TakeGuiCalls();
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened[0].opcode, kSdk2GuiOpen);
    EXPECT_EQ(opened[0].index, 1) << "loaded from a file";

    // The engine runs while the editor is open.
    const std::vector<float> out = Play(plugin, 256);
    const std::vector<float> tone = ReferenceTone(out.size(), 44100.0f);
    ASSERT_FLOAT_EQ(out[100], 2.0f * tone[100]);

    AEffect* effect = plugin->getAeffect();
    ASSERT_EQ(effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0), 1);
    effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
    auto* editor = dynamic_cast<kv_vst_editor*>(plugin->getEditor());
    ASSERT_NE(editor, nullptr);
    Window* window = editor->HostWindow();
    const WindowScript::Image picture = WindowScript::Capture(window);
    ASSERT_EQ(picture.width, kEditorWidth);
    const KvRect painted = PaintedBox(picture);
    ASSERT_GT(painted.Width(), 0) << "the module's owner-drawn area shows";
    // The module asked for 40 x 30 and for its parent's size flags: the area fills the module's panel
    // rectangle below its title, at least as large as asked; the frame lies around the fill.
    EXPECT_GE(painted.Width(), 38);
    EXPECT_GE(painted.Height(), 28);
    EXPECT_GE(painted.left - 1, kArea.left);
    EXPECT_GE(painted.top - 1, kArea.top);
    // The right and bottom of the box are exclusive, so they already name the frame's own column
    // and row; adding 1 gives the exclusive edge of the whole area.
    EXPECT_LE(painted.right + 1, kArea.right);
    EXPECT_LE(painted.bottom + 1, kArea.bottom);
    EXPECT_EQ(picture.At(painted.left - 1, painted.top - 1) & 0x00FFFFFFu, 0x00FFFFFFu);
    EXPECT_EQ(picture.At(painted.right, painted.bottom) & 0x00FFFFFFu, 0x00FFFFFFu);
    // This also drains the log, so the next take holds only what follows the opening and the
    // capture.
    std::vector<GuiCall> calls = TakeGuiCalls();
    EXPECT_GE(CountOf(calls, kSdk2GuiPaint), 1u) << "the picture came from the GUI half";

    // Points in the area's own coordinates: its top left is the frame's.
    const int32_t areaLeft = painted.left - 1;
    const int32_t areaTop = painted.top - 1;
    const int32_t x = areaLeft + 12;
    const int32_t y = areaTop + 9;
    WindowScript::MouseDown(window, x, y);
    WindowScript::MouseUp(window, x, y);
    // Ends at area point (12 + 8, 9 + 4) = (20, 13), the values expected of the last button-up
    // below.
    WindowScript::Drag(window, {x, y}, {x + 8, y + 4}, 2);
    calls.clear();
    for (const GuiCall& c : TakeGuiCalls())
    {
        // Paints and other calls may fall between the mouse calls and are dropped. The range test
        // relies on the button and move opcodes being numbered next to each other, button down
        // first and mouse move last.
        if (c.opcode >= kSdk2GuiLButtonDown && c.opcode <= kSdk2GuiMouseMove)
        {
            calls.push_back(c);
        }
    }
    // Down and up from the click, then down, at least one move and up from the drag. It is an
    // ASSERT because the lines below index into the list.
    ASSERT_GE(calls.size(), 5u);
    EXPECT_EQ(calls.front().opcode, kSdk2GuiLButtonDown);
    EXPECT_EQ(calls.front().index, 12);
    EXPECT_EQ(calls.front().value, 9);
    EXPECT_EQ(calls[1].opcode, kSdk2GuiLButtonUp);
    EXPECT_EQ(calls[2].opcode, kSdk2GuiLButtonDown);
    EXPECT_EQ(calls.back().opcode, kSdk2GuiLButtonUp);
    EXPECT_EQ(calls.back().index, 20) << "the drag ends where it was released";
    EXPECT_EQ(calls.back().value, 13);
    EXPECT_GE(CountOf(calls, kSdk2GuiMouseMove), 1u) << "the drag moved over the area";

    // A second paint is a second call: the area is painted each time the editor shows it.
    effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
    // Drops what closing logged, so the paint count below belongs to the second opening alone.
    TakeGuiCalls();
    ASSERT_EQ(effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0), 1);
    editor = dynamic_cast<kv_vst_editor*>(plugin->getEditor());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(PaintedBox(WindowScript::Capture(editor->HostWindow())).Width(), painted.Width());
    calls = TakeGuiCalls();
    EXPECT_EQ(CountOf(calls, kSdk2GuiPaint), 1u);
    effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
    EXPECT_TRUE(MessageBoxSink::Messages().empty()) << WStringToUtf8(MessageBoxSink::Messages()[0].text);
}

TEST_F(Sdk2ModuleProject, AMissingLibraryIsReportedAtLoadAndTheRestOfThePanelStillShows)
{
    // The picture with the library, then the same project without it.
    WindowScript::Image withLibrary;
    KvRect painted;
    {
        // The block destroys this plug-in before the second project is made; GainProject expects
        // the type to be forgotten, which fails while a module still uses it.
        BoundFile file(GainProject());
        ForgetType(L"KvTestSdk2Gain");
        ModuleRegistry::Instance().ClearModuleScanDone();
        PluginUnderTest plugin(file);
        ASSERT_NE(plugin.Get(), nullptr);
        AEffect* effect = plugin->getAeffect();
        ASSERT_EQ(effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0), 1);
        withLibrary = WindowScript::Capture(dynamic_cast<kv_vst_editor*>(plugin->getEditor())->HostWindow());
        effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
        painted = PaintedBox(withLibrary);
        ASSERT_GT(painted.Width(), 0);
    }
    const std::vector<uint8_t> project = GainProject(false);
    BoundFile file(project);
    ForgetType(L"KvTestSdk2Gain");
    ModuleRegistry::Instance().ClearModuleScanDone();
    // Cleared before the plug-in is constructed, since the message under test is raised during the
    // load.
    MessageBoxSink::Clear();
    PluginUnderTest plugin(file);
    ASSERT_NE(plugin.Get(), nullptr);
    const auto messages = MessageBoxSink::Messages();
    ASSERT_FALSE(messages.empty());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // what follows the prefix is left open.
    EXPECT_EQ(messages[0].text.rfind(L"Can't load Module:", 0), 0u) << WStringToUtf8(messages[0].text);
    CPlugin2* module = PanelModule(plugin);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->GuiRecord(), nullptr);

    // The output is not compared; the engine only has to run with a module that has no library
    // behind it.
    Play(plugin, 256);
    AEffect* effect = plugin->getAeffect();
    ASSERT_EQ(effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0), 1);
    const WindowScript::Image without =
        WindowScript::Capture(dynamic_cast<kv_vst_editor*>(plugin->getEditor())->HostWindow());
    effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
    ASSERT_EQ(without.width, withLibrary.width);
    ASSERT_EQ(without.height, withLibrary.height);
    EXPECT_EQ(PaintedBox(without).Width(), 0) << "no area without its library";
    // Outside the area (and its frame) the panel is drawn as it is with the library.
    size_t differing = 0;
    for (int32_t y = 0; y < without.height; ++y)
    {
        for (int32_t x = 0; x < without.width; ++x)
        {
            // Takes in the one-pixel frame: from one before the fill's left and top up to its
            // exclusive right and bottom, those included.
            const bool inArea =
                x >= painted.left - 1 && x <= painted.right && y >= painted.top - 1 && y <= painted.bottom;
            // Adds 1 for a pixel outside the area whose colour differs, otherwise 0. One total
            // gives a single failure instead of one for each pixel.
            differing += !inArea && (without.At(x, y) & 0xFFFFFFu) != (withLibrary.At(x, y) & 0xFFFFFFu);
        }
    }
    EXPECT_EQ(differing, 0u);
}

TEST_F(Sdk2ModuleProject, TheModuleRecordWithItsPanelRectangleIsReadBackInEveryVersion)
{
    // Before 111000 the type's id follows the CUG record; the panel rectangle comes last in each.
    for (const int32_t version : {110001, 110999, 111000, kCurrentFileVersion})
    {
        SCOPED_TRACE(version);
        BoundFile file(GainProject(true, version));
        ForgetType(L"KvTestSdk2Gain");
        ModuleRegistry::Instance().ClearModuleScanDone();
        MessageBoxSink::Clear();
        PluginUnderTest plugin(file);
        ASSERT_NE(plugin.Get(), nullptr);
        CPlugin2* module = PanelModule(plugin);
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(module->GetModuleType(), ModuleRegistry::Instance().Find(L"KvTestSdk2Gain"));
        // Being last in the record, the rectangle comes out right only if the fields before it
        // were read with their proper lengths.
        EXPECT_EQ(module->GetRect(kPanelView), (DocRect{kArea.left, kArea.top, kArea.right, kArea.bottom}));
        EXPECT_NE(module->GuiRecord(), nullptr);
        const std::vector<float> out = Play(plugin, 256);
        const std::vector<float> tone = ReferenceTone(out.size(), 44100.0f);
        EXPECT_FLOAT_EQ(out[100], 2.0f * tone[100]);
        EXPECT_TRUE(MessageBoxSink::Messages().empty()) << WStringToUtf8(MessageBoxSink::Messages()[0].text);
    }
}

TEST_F(Sdk2ModuleProject, TheGuiHalfHearsItsAreaShownAndHiddenOnceEachTimeTheEditorOpensAndCloses)
{
    for (const bool ownWindow : {false, true})
    {
        SCOPED_TRACE(ownWindow ? "own window" : "painted into the panel");
        BoundFile file(GainProject());
        ForgetType(L"KvTestSdk2Gain");
        ModuleRegistry::Instance().ClearModuleScanDone();
        // The variable is set only while the plug-in is constructed, so the choice has to be taken
        // during the load, and the next load in this process does not inherit it.
        if (ownWindow)
        {
            ::setenv("KV_TEST_SDK2_OWN_WINDOW", "1", 1);
        }
        PluginUnderTest plugin(file);
        ::unsetenv("KV_TEST_SDK2_OWN_WINDOW");
        ASSERT_NE(plugin.Get(), nullptr);
        CPlugin2* module = PanelModule(plugin);
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(module->HasOwnWindow(), ownWindow);
        // Drops the calls made during the load, so the first round counts only what the editor
        // causes.
        TakeGuiCalls();
        AEffect* effect = plugin->getAeffect();
        // The second round shows that closing leaves the module ready to be told again, not just
        // once in its life.
        for (int round = 0; round < 2; ++round)
        {
            SCOPED_TRACE(round);
            ASSERT_EQ(effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0), 1);
            effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
            std::vector<GuiCall> calls = TakeGuiCalls();
            // Counted after an idle call as well, so a repeated notice from idling would be
            // caught.
            EXPECT_EQ(CountOf(calls, kSdk2GuiShown), 1u);
            EXPECT_EQ(CountOf(calls, kSdk2GuiHidden), 0u);
            effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
            calls = TakeGuiCalls();
            EXPECT_EQ(CountOf(calls, kSdk2GuiHidden), 1u) << "the panel is hidden, then taken down";
            EXPECT_EQ(CountOf(calls, kSdk2GuiShown), 0u);
        }
    }
}
