/*
 * Follows CUG2 modules from a written project through loading, notification and the building of
 * their panel objects. Archive tests write a project with ProjectWriter, in some cases damage its
 * bytes, and load it into a document, checking either the resulting modules or the one message
 * shown. Other tests drive a module directly: a watcher records what it sends, or a hand-made type
 * chooses which panel object is built and where it goes. The last test runs a live document, where
 * a plug, its wire and several panel objects must agree on one value.
 */
#include "document/DocumentTestSupport.h"
#include "panel/GuiModuleSupport.h"

#include "catalogue/IPlug.h"
#include "document/CLine2.h"
#include "document/CUG2.h"
#include "document/writer/ProjectWriter.h"
#include "engine/queues/QueueMessageHeader.h"
#include "gui/GuiPin.h"
#include "gui/VisualObject.h"
#include "gui/variable.h"
#include "platform/mfc/CArchive.h"
#include "presets/CPatchManager.h"
#include "presets/PatchParameter_base.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace doctest_types;

namespace
{
// Distinct words, so the rectangle's bytes can be found in the archive.
constexpr DocRect kPanelRect{0x0A0B0C0D, 0x0E0F1011, 0x12131415, 0x16171819};

// A small project with one module that stores a panel rectangle and one that does not. The three
// pointers come from the writer held in the same struct, so they are good only as long as the
// project is.
struct AutomatorProject
{
    explicit AutomatorProject(ModuleRegistry& registry) : writer(registry)
    {
        top = writer.AddContainer(writer.Root(), L"Synth");
        automator = writer.AddModule(top, L"KV Patch Automator", L"Automator");
        osc = writer.AddModule(top, L"KvTest Osc", L"Osc");
        writer.SetPanelRect(automator, kPanelRect.left, kPanelRect.top, kPanelRect.right, kPanelRect.bottom);
    }
    ProjectWriter writer;
    ProjectWriter::Container* top;
    ProjectWriter::Module* automator;
    ProjectWriter::Module* osc;
};

// Stops at the first child with this title. Null means either that no child has it or that the
// child is not a T, so a test can check the class by checking the pointer.
template<class T>
T* FindChild(CContainer* container, const std::wstring& title)
{
    for (CDocOb* child : container->GetChildren())
    {
        if (child->GetTitle() == title)
        {
            return dynamic_cast<T*>(child);
        }
    }
    return nullptr;
}

// Lowest byte first, as the archive stores integers: 0x0A0B0C0D gives 0D 0C 0B 0A. The cast to
// unsigned comes before the shift, so -1 gives four FF bytes.
std::vector<uint8_t> Int32Bytes(std::initializer_list<int32_t> values)
{
    std::vector<uint8_t> bytes;
    for (int32_t v : values)
    {
        for (int i = 0; i < 4; ++i)
        {
            bytes.push_back(uint8_t(uint32_t(v) >> (8 * i)));
        }
    }
    return bytes;
}

// Records what a document object tells its watchers.
struct Recorder : Notifiable
{
    void OnNotify(Notifier* source, int32_t code, intptr_t arg) override
    {
        codes.push_back(code);
        args.push_back(arg);
        if (code == kNotifySdkMessage)
        {
            // For this code the argument is a pointer to the notice. The bytes are copied out here
            // so that a test can look at them after the notification has ended.
            const auto* notice = reinterpret_cast<const SdkMessageNotice*>(arg);
            sdkId = notice->id;
            sdkBytes.assign(notice->data, notice->data + notice->size);
        }
        Notifiable::OnNotify(source, code, arg);
    }
    std::vector<int32_t> codes;
    std::vector<intptr_t> args;
    int32_t sdkId = 0;
    std::vector<uint8_t> sdkBytes;
};

// Makes a new object on each call and keeps no pointer to it; in these tests it ends up as a child
// of a view or a group.
CVisualOb* MakePanelObject(Module_Info*)
{
    return new CVisualOb;
}

// A callback-registered type (the CUG2 document class) with a GUI factory of the test's choosing.
class PanelType : public HandMadeType
{
public:
    // A null factory is allowed and stands for a type with no panel object. The document factory
    // is the same in both cases, so the module class does not depend on it.
    explicit PanelType(uint32_t flags, GuiFactory factory) : HandMadeType(L"KvTest Panel", flags)
    {
        m_documentFactory = Module_Info::Cug2DocumentFactory();
        m_guiFactory = factory;
    }
};
} // namespace

// The message capture lives as long as the test, so messages shown during a load can be read after
// it. Its contents add up over several loads unless they are cleared.
class Cug2Document : public ::testing::Test
{
protected:
    void SetUp() override { EnsureTypes(); }
    ModuleRegistry& registry = ModuleRegistry::Instance();
    MessageCapture messages;
};

TEST_F(Cug2Document, CallbackTypesAreWrittenAndLoadedAsCug2KeepingTheirPanelRect)
{
    AutomatorProject project(registry);
    EXPECT_TRUE(ProjectWriter::StoresPanelRect(project.automator));
    // The plain oscillator has no place for a panel rectangle in its record, so the writer must
    // tell the two kinds apart.
    EXPECT_FALSE(ProjectWriter::StoresPanelRect(project.osc));

    RecordingHost host;
    CKorvaneDocVST document(&host);
    ASSERT_EQ(LoadArchive(document, project.writer.Write()), 1);
    EXPECT_TRUE(messages.Messages().empty());
    CContainer* top = document.GetTopContainer();
    ASSERT_NE(top, nullptr);

    auto* automator = FindChild<CUG2>(top, L"Automator");
    ASSERT_NE(automator, nullptr) << "the automator comes back as the class its type names";
    EXPECT_EQ(automator->GetModuleType(), registry.Find(L"KV Patch Automator"));
    EXPECT_EQ(automator->GetRect(kPanelView), kPanelRect);
    EXPECT_EQ(automator->GetRect(kStructureView), (DocRect{0, 0, 100, 60})) << "the CUG part is read first";
    // One plug for each pin, with the GUI pins and the DSP pins both counted.
    EXPECT_EQ(automator->GetPlugCount(), registry.Find(L"KV Patch Automator")->GuiPins().size() +
                                             registry.Find(L"KV Patch Automator")->DspPins().size());

    CUG* osc = FindChild<CUG>(top, L"Osc");
    ASSERT_NE(osc, nullptr);
    EXPECT_STREQ(osc->GetRuntimeClass()->m_lpszClassName, "CUG");

    // The catalogue makes the same class for code that adds an automator.
    CUG* made = registry.CreateDocumentObject(L"KV Patch Automator");
    EXPECT_NE(dynamic_cast<CUG2*>(made), nullptr);
    EXPECT_EQ(made->GetRect(kPanelView), DocRect{});
    // It was never added to a container, so the test has to delete it.
    delete made;
}

TEST_F(Cug2Document, ARecordCutInsideThePanelRectEndsTheLoad)
{
    AutomatorProject project(registry);
    const std::vector<uint8_t> good = project.writer.Write();
    const std::vector<uint8_t> rect =
        Int32Bytes({kPanelRect.left, kPanelRect.top, kPanelRect.right, kPanelRect.bottom});
    // Finds the rectangle by its bytes, so the test needs no knowledge of the layout before it.
    // This relies on the four words occurring nowhere earlier in the archive.
    const auto at = std::search(good.begin(), good.end(), rect.begin(), rect.end());
    ASSERT_NE(at, good.end());
    const size_t start = size_t(at - good.begin());
    // The rectangle takes 16 bytes. The cuts leave none of it, just its left edge, and all but its
    // last byte.
    for (size_t keep : {size_t(0), size_t(4), size_t(15)})
    {
        SCOPED_TRACE(keep);
        std::vector<uint8_t> cut(good.begin(), good.begin() + std::ptrdiff_t(start + keep));
        CKorvaneDocVST document;
        EXPECT_EQ(LoadArchive(document, cut), 0);
        EXPECT_EQ(document.GetRoot(), nullptr);
        const auto shown = messages.Messages();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_NE(shown[0].text.find(L"The project data ends too early."), std::wstring::npos);
        // The capture outlives the loop body, so without this the next pass would find two
        // messages instead of one.
        MessageBoxSink::Clear();
    }
}

TEST_F(Cug2Document, AnArchiveNamingATableGroupIsRefusedAsDamaged)
{
    AutomatorProject project(registry);
    std::vector<uint8_t> bytes = project.writer.Write();
    // The automator's record now names the panel group class (16-bit length, then the name), which no
    // project may hold.
    const auto named = [](const std::string& name)
    {
        // CUG2 becomes 04 00 and its four letters, CTableGroup 0B 00 and its eleven. Searching
        // with the length in front avoids matching the letters inside a longer name.
        std::vector<uint8_t> field = {uint8_t(name.size()), 0};
        field.insert(field.end(), name.begin(), name.end());
        return field;
    };
    const std::vector<uint8_t> from = named("CUG2");
    const std::vector<uint8_t> to = named("CTableGroup");
    const auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
    ASSERT_NE(at, bytes.end());
    // Kept as an offset because the names differ in length, and erase and insert make iterators
    // into the vector invalid.
    const auto pos = at - bytes.begin();
    bytes.erase(bytes.begin() + pos, bytes.begin() + pos + std::ptrdiff_t(from.size()));
    bytes.insert(bytes.begin() + pos, to.begin(), to.end());

    CKorvaneDocVST document;
    EXPECT_EQ(LoadArchive(document, bytes), 0);
    EXPECT_EQ(document.GetRoot(), nullptr);
    const auto shown = messages.Messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].text.find(L"damaged"), std::wstring::npos)
        << std::string(shown[0].text.begin(), shown[0].text.end());
    // The name cannot be looked up as a runtime class, while CUG2 can and is serializable; that
    // difference is what the load depends on.
    EXPECT_EQ(FindRuntimeClass("CTableGroup"), nullptr);
    ASSERT_NE(FindRuntimeClass("CUG2"), nullptr);
    EXPECT_TRUE(FindRuntimeClass("CUG2")->IsSerializable());
}

TEST_F(Cug2Document, PanelRectNotifiesOnlyWhenItChanges)
{
    CUG2 module(registry.Find(L"KV Patch Automator"));
    Recorder recorder;
    module.AddWatcher(&recorder);
    // A new module's panel rectangle is all zeros, so this sets what is already there.
    module.SetRect(kPanelView, DocRect{});
    EXPECT_TRUE(recorder.codes.empty()) << "the same rectangle tells nobody";

    module.SetRect(kPanelView, kPanelRect);
    ASSERT_EQ(recorder.codes.size(), 1u);
    EXPECT_EQ(recorder.codes[0], kNotifyRectChanged);
    // The argument says which view's rectangle changed, as a module has one for each view.
    EXPECT_EQ(recorder.args[0], kPanelView);
    module.SetRect(kPanelView, kPanelRect);
    EXPECT_EQ(recorder.codes.size(), 1u);

    // The structure view stays the CUG's own rectangle.
    module.SetRect(kStructureView, DocRect{1, 2, 3, 4});
    EXPECT_EQ(module.GetRect(kStructureView), (DocRect{1, 2, 3, 4}));
    EXPECT_EQ(module.GetRect(kPanelView), kPanelRect);
    // The recorder is declared after the module and so is destroyed first; it must be detached
    // while both exist.
    module.RemoveWatcher(&recorder);
}

TEST_F(Cug2Document, SdkMessagesReachTheWatchersWithTheirBytes)
{
    CUG2 module(registry.Find(L"KV Patch Automator"));
    Recorder recorder;
    module.AddWatcher(&recorder);

    // The message is an id, a byte count and then that many bytes: here 77, 3 and AA BB CC.
    // Watchers get the bytes without the two leading numbers.
    std::vector<uint8_t> payload = Int32Bytes({77, 3});
    payload.insert(payload.end(), {0xAA, 0xBB, 0xCC});
    BytesInputStream stream(payload);
    module.OnMessage(QueueMessageId::sdk, stream);
    ASSERT_EQ(recorder.codes, std::vector<int32_t>{kNotifySdkMessage});
    EXPECT_EQ(recorder.sdkId, 77);
    EXPECT_EQ(recorder.sdkBytes, (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));

    // A size the message does not hold, or a negative one, is passed on to nobody.
    for (int32_t size : {4, -1})
    {
        // Three bytes follow in both cases, so a size of 4 asks for one more than there is, and -1
        // can never be met.
        std::vector<uint8_t> damaged = Int32Bytes({5, size});
        damaged.insert(damaged.end(), {1, 2, 3});
        BytesInputStream bad(damaged);
        module.OnMessage(QueueMessageId::sdk, bad);
    }
    // The count of 1 is from the good message above.
    EXPECT_EQ(recorder.codes.size(), 1u);
    module.RemoveWatcher(&recorder);
}

TEST_F(Cug2Document, PanelContentsGoToTheViewOrTheNearestGroup)
{
    // Without a GUI factory nothing is added.
    {
        PanelType type(0x180, nullptr);
        CUG2 module(&type);
        CVisualOb view;
        view.SetViewType(kPanelView);
        module.BuildPanelContents(&view, 0);
        EXPECT_TRUE(view.Children().empty());
        EXPECT_TRUE(module.Visuals().empty());
    }
    // A plain GUI type goes into the view object it is given.
    {
        PanelType type(0x180, &MakePanelObject);
        CUG2 module(&type);
        CGroup panel;
        panel.SetViewType(kPanelView);
        // On the heap, because the test deletes it while the group and the module are still alive.
        auto* view = new CVisualOb;
        panel.AddChild(view);
        module.BuildPanelContents(view, 0);
        ASSERT_EQ(view->Children().size(), 1u);
        EXPECT_EQ(view->Children()[0]->GetOwner(), &module);
        EXPECT_EQ(view->Children()[0]->GetId(), 0);
        ASSERT_EQ(module.Visuals().size(), 1u);
        // The view goes first: the module forgets the object.
        delete view;
        EXPECT_TRUE(module.Visuals().empty());
    }
    // A type shown on the panel (flag 0x4000) joins the nearest group up the parents as a cell.
    {
        // The same flags as above with 0x4000 added (0x180 + 0x4000 = 0x4180), so the different
        // placement comes from that one bit.
        PanelType type(0x4180, &MakePanelObject);
        auto* module = new CUG2(&type);
        CTableGroup group;
        group.SetViewType(kPanelView);
        auto* inner = new CVisualOb;
        group.AddChild(inner);
        module->BuildPanelContents(inner, 0);
        // The object passes by the view it was given and becomes the group's second child, after
        // inner.
        EXPECT_TRUE(inner->Children().empty());
        ASSERT_EQ(group.Children().size(), 2u);
        EXPECT_EQ(group.CellCount(), 1u);
        CVisualOb* gui = group.Children()[1];
        EXPECT_EQ(gui->GetId(), 2);
        EXPECT_EQ(gui->GetOwner(), module);
        // The module goes first: the object stays on the panel without an owner.
        delete module;
        EXPECT_EQ(gui->GetOwner(), nullptr);
    }
}

// An output of a module's own panel object is one value: the plug keeps it while no panel shows, an
// object built later starts from it, and a change from the object or from a control on the wire
// reaches the wire and every object of the module.
TEST(Cug2PanelObjectOutput, AnObjectsOutputIsOneValueForItsWireAndEveryObjectOfTheModule)
{
    // Uses a real module and a running document, since the value has to travel along a wire and
    // not just between objects.
    gui_module_test::GuiModuleDocument document;
    CUG* module = document.Add(L"TextEntry3");
    ASSERT_NE(module, nullptr);
    IPlug* probe = document.Probe(0, gui_module_test::kBool);
    document.Start();
    IPlug* pressed = module->FindPlugByName(L"Mouse Down");
    ASSERT_NE(pressed, nullptr);
    ASSERT_EQ(pressed->GetDirection(), 1);
    document.Wire(pressed, probe);
    // Set before any panel object exists, so the plug alone must hold the value until the objects
    // are built.
    gui_module_test::SetThrough<bool>(probe, true);

    auto* panelModule = dynamic_cast<CUG2*>(module);
    ASSERT_NE(panelModule, nullptr);
    CGroup first;
    CGroup second;
    for (CGroup* panel : {&first, &second})
    {
        panel->SetViewType(kPanelView);
        // Each call builds one more object for the same module, which ends with two, one on each
        // panel.
        panelModule->BuildPanelContents(panel, 0);
    }
    ASSERT_EQ(panelModule->Visuals().size(), 2u);
    std::vector<variable_base<bool, MetaData_none>*> pins;
    for (CVisualOb* visual : panelModule->Visuals())
    {
        auto* withPins = dynamic_cast<HasGuiPins*>(visual);
        ASSERT_NE(withPins, nullptr);
        // A panel object's pin is matched to the plug by pin id, and the cast checks that it holds
        // a bool.
        pins.push_back(
            dynamic_cast<variable_base<bool, MetaData_none>*>(withPins->FindPin(pressed->GetPinId())));
        ASSERT_NE(pins.back(), nullptr);
        EXPECT_TRUE(pins.back()->GetValue()) << "a new object starts from the plug's value";
    }

    // Starts at one object: the change must reach the probe at the other end of the wire as well
    // as the second object.
    pins[0]->SetValue(false);
    EXPECT_FALSE(gui_module_test::Read<bool>(probe));
    EXPECT_FALSE(pins[1]->GetValue()) << "the module's other object follows";
    // The opposite direction: a change made at the probe comes back over the wire to both objects.
    gui_module_test::SetThrough<bool>(probe, true);
    EXPECT_TRUE(pins[0]->GetValue());
    EXPECT_TRUE(pins[1]->GetValue());
}
