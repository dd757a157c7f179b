/*
 * Builds engine graphs from saved projects and checks which document modules get a DSP object,
 * which container holds it and what feeds its inputs. A test writes a project with ProjectWriter,
 * loads the bytes into a document, has the root create its DSP object for a new engine, and then
 * compares document modules with their DSP side by title. The boundary type must be registered
 * before a project that uses it is written, which the fixture sees to. Before the engine goes
 * away, the document is told to forget its DSP objects.
 */
#include "document/DspGraphBuild.h"

#include "document/DocumentTestSupport.h"

#include "catalogue/IPlug.h"
#include "catalogue/Module_Info.h"
#include "core/Datatype.h"
#include "document/writer/ProjectWriter.h"
#include "engine/KvAudioMaster.h"
#include "engine/UPlug.h"
#include "engine/ug_adder2.h"
#include "engine/ug_container.h"
#include "modules/samples_io/ug_voltage_to_enum.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace doctest_types;

namespace
{
// A summing module whose type has module flag 0x40: a container holding it keeps its own DSP container.
const PinDescription kBoundaryPins[] = {
    {L"Out", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"In", kPinInput, DT_AUDIO, L"0", L"", 0x280, L""},
};

// The registry is shared by the whole process while the fixture runs this before every test, so
// the once flag keeps the type from being registered again. The common types are put in place
// first.
void EnsureGraphTypes()
{
    EnsureTypes();
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       ModuleDescription record;
                       record.id = "KvTest Boundary";
                       record.nameStringId = -1;
                       record.documentFactory = &CreateDefaultDocObject;
                       record.dspFactory = &ug_voice_combiner::Create;
                       record.flags = 0x140;
                       record.pins = kBoundaryPins;
                       record.pinCount = int32_t(std::size(kBoundaryPins));
                       ModuleRegistry::Instance().RegisterDescription(record);
                   });
}

// Loads a project and builds its DSP graph for an engine of its own.
class BuiltGraph
{
public:
    // The order matters: the project has to be loaded before there is a root to build from, and
    // the engine receives its top container only once the build has returned it.
    explicit BuiltGraph(const std::vector<uint8_t>& archive) : document(&host)
    {
        EXPECT_EQ(LoadArchive(document, archive), 1);
        top = document.GetRoot()->CreateDspObject(&engine);
        engine.SetTopContainer(top);
    }
    // Members are destroyed in reverse order, so the engine goes before the document. This body
    // runs ahead of both and makes the document drop its DSP objects while the engine still
    // exists. The root is tested because a failed load may leave none.
    ~BuiltGraph()
    {
        if (document.GetRoot())
        {
            document.GetRoot()->ForgetDspObject();
        }
    }

    // Without a container the search starts at the root and also reaches modules in nested
    // containers, as the lookups of "Inner" rely on. Titles in a test project should therefore be
    // unique.
    CUG* Find(const std::wstring& title, CContainer* in = nullptr) const
    {
        return FindTitled(in ? in : document.GetRoot(), title);
    }
    // Null can mean that the title is unknown, that the module has no DSP object, or that its DSP
    // object is not a container.
    ug_container* Container(const std::wstring& title) const
    {
        CUG* module = Find(title);
        return module ? dynamic_cast<ug_container*>(module->GetDspObject()) : nullptr;
    }
    // A module that was left out of the build gives null here while Find still returns its
    // document module.
    ug_base* Dsp(const std::wstring& title) const
    {
        CUG* module = Find(title);
        return module ? module->GetDspObject() : nullptr;
    }
    // Looks in the first voice only, and only at modules held directly, not at those inside a
    // container that it holds.
    static bool Holds(ug_container* container, ug_base* module)
    {
        const auto& modules = container->voices[0]->modules;
        return std::find(modules.begin(), modules.end(), module) != modules.end();
    }

    RecordingHost host;
    CKorvaneDocVST document;
    KvAudioMaster engine{44100.0f, nullptr};
    ug_base* top = nullptr;
};

// root > "Top" > "Sub" holding the named module type titled "Inner" wired to Sub's output, which feeds
// "Sink" in Top.
std::vector<uint8_t> NestedProject(const std::wstring& innerType)
{
    ProjectWriter writer(ModuleRegistry::Instance());
    auto* top = writer.AddContainer(writer.Root(), L"Top");
    auto* sub = writer.AddContainer(top, L"Sub");
    auto* inner = writer.AddModule(sub, innerType, L"Inner");
    auto* io = writer.AddModule(sub, L"IO Mod", L"SubIO");
    // The pair is one plug on each side of Sub's wall: first is the outer plug, seen from Top, and
    // second the inner one on the IO module. Direction 1 carries a signal out of Sub, so Inner
    // feeds second and first feeds Sink. A later test uses 0 for a signal going in.
    auto pair = writer.PairContainerIo(sub, io, 1, DT_AUDIO, L"Out");
    writer.Connect(writer.PlugNamed(inner, L"Out"), pair.second);
    auto* sink = writer.AddModule(top, L"Voice Combiner", L"Sink");
    writer.Connect(pair.first, writer.PlugNamed(sink, L"In"));
    return writer.Write();
}
} // namespace

class DspGraphBuild : public ::testing::Test
{
protected:
    void SetUp() override { EnsureGraphTypes(); }
    // Lives as long as the fixture, so message boxes raised during a load or build are captured
    // for the test to read instead of being echoed.
    MessageCapture messages;
};

TEST_F(DspGraphBuild, PlainSubContainerBuildsItsChildrenIntoTheParentYetKeepsItsPins)
{
    BuiltGraph graph(NestedProject(L"Voice Combiner"));
    auto* root = dynamic_cast<ug_container*>(graph.top);
    ASSERT_NE(root, nullptr);
    ug_container* sub = graph.Container(L"Sub");
    ASSERT_NE(sub, nullptr);
    ug_base* inner = graph.Dsp(L"Inner");
    ASSERT_NE(inner, nullptr);

    // Inner sits two containers down in the document, yet its DSP parent is the root's container:
    // both Top and Sub hand their children upwards.
    EXPECT_EQ(inner->parentContainer, root);
    EXPECT_TRUE(BuiltGraph::Holds(root, inner));
    EXPECT_TRUE(BuiltGraph::Holds(root, sub));
    // The sub-container holds none of the patch's modules, but it has a DSP pin for its IO plug.
    for (ug_base* module : sub->voices[0]->modules)
    {
        EXPECT_EQ(module->DocumentModule(), nullptr) << "only hidden modules stay inside";
    }
    // Sub is still a DSP object with pins of its own, even though its children live elsewhere. The
    // output pin corresponds to the pair that NestedProject made.
    const bool hasAudioPin = std::any_of(sub->pins.begin(), sub->pins.end(),
                                         [](UPlug* pin) { return pin->type == DT_AUDIO && pin->IsOutput(); });
    EXPECT_TRUE(hasAudioPin);
    // Every DSP object knows its document module and carries its handle.
    CUG* innerDoc = graph.Find(L"Inner");
    EXPECT_EQ(inner->DocumentModule(), innerDoc);
    EXPECT_EQ(inner->handle, innerDoc->Handle());
    // The engine finds the object by the document module's handle, so the same number has to serve
    // on both sides.
    EXPECT_EQ(graph.engine.HandleToObject(innerDoc->Handle()), inner);
}

TEST_F(DspGraphBuild, ContainerWithAVoiceBoundaryModuleKeepsItsOwnDspContainer)
{
    BuiltGraph graph(NestedProject(L"KvTest Boundary"));
    ug_container* sub = graph.Container(L"Sub");
    ASSERT_NE(sub, nullptr);
    ug_base* inner = graph.Dsp(L"Inner");
    ASSERT_NE(inner, nullptr);
    // The patch is the same as in the test above except for Inner's type, and that alone moves
    // Inner from the root's container into Sub's.
    EXPECT_EQ(inner->parentContainer, sub);
    EXPECT_TRUE(BuiltGraph::Holds(sub, inner));
    EXPECT_FALSE(graph.Find(L"Sub") == nullptr);
    EXPECT_FALSE(static_cast<CContainer*>(graph.Find(L"Sub"))->ExpandsInline());
    // Only the container that directly holds the boundary module keeps its own DSP container. Top
    // holds it through Sub and still expands inline.
    EXPECT_TRUE(static_cast<CContainer*>(graph.Find(L"Top"))->ExpandsInline());
}

TEST_F(DspGraphBuild, WiresFromDisabledModulesAreNotConnectedAndUnwiredInputsTakeTheirDefault)
{
    ProjectWriter writer(ModuleRegistry::Instance());
    auto* top = writer.AddContainer(writer.Root(), L"Top");
    auto* source = writer.AddModule(top, L"Voice Combiner", L"Source");
    auto* sink = writer.AddModule(top, L"Voice Combiner", L"Sink");
    auto* lonely = writer.AddModule(top, L"Voice Combiner", L"Lonely");
    (void)lonely;
    writer.Connect(writer.PlugNamed(source, L"Out"), writer.PlugNamed(sink, L"In"));
    // The wire is made first and stays in the project. Disabling its source must be enough to keep
    // it out of the graph.
    writer.SetDisabled(source, true);
    BuiltGraph graph(writer.Write());

    EXPECT_EQ(graph.Dsp(L"Source"), nullptr);
    ug_base* sinkDsp = graph.Dsp(L"Sink");
    ASSERT_NE(sinkDsp, nullptr);
    UPlug* in = sinkDsp->FindPlugByName(L"In");
    ASSERT_NE(in, nullptr);
    // Nothing enabled drives it: it is fed its default instead.
    for (UPlugConnection* wire : in->connections)
    {
        // A wire may still arrive from the module that supplies defaults, so the check is on who
        // the source is, not on the number of wires.
        EXPECT_NE(wire->from->owner->DocumentModule(), graph.Find(L"Source"));
    }
    ug_base* lonelyDsp = graph.Dsp(L"Lonely");
    ASSERT_NE(lonelyDsp, nullptr);
    UPlug* lonelyIn = lonelyDsp->FindPlugByName(L"In");
    ASSERT_NE(lonelyIn, nullptr);
    EXPECT_FALSE(lonelyIn->connections.empty()) << "the default reaches it through the default setter";
}

TEST_F(DspGraphBuild, WireIntoAContainerPlugWhosePartnerDrivesNothingIsNotConnected)
{
    ProjectWriter writer(ModuleRegistry::Instance());
    auto* top = writer.AddContainer(writer.Root(), L"Top");
    auto* source = writer.AddModule(top, L"Voice Combiner", L"Source");
    auto* sub = writer.AddContainer(top, L"Sub");
    auto* io = writer.AddModule(sub, L"IO Mod", L"SubIO");
    auto pair = writer.PairContainerIo(sub, io, 0, DT_AUDIO, L"In");
    // The wire ends on the outer plug, and nothing is connected to pair.second inside Sub.
    // Following it through the wall finds no input, so Source's output ends up with no connection
    // at all.
    writer.Connect(writer.PlugNamed(source, L"Out"), pair.first);
    BuiltGraph graph(writer.Write());

    ug_base* sourceDsp = graph.Dsp(L"Source");
    ASSERT_NE(sourceDsp, nullptr);
    UPlug* out = sourceDsp->FindPlugByName(L"Out");
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(out->connections.empty());
}

namespace
{
// The source of the input's first wire, which must be there.
UPlug* SourceOf(UPlug* input)
{
    // A missing plug and an unwired one both give null, so the caller's assertion reports either
    // case instead of the test crashing.
    return input != nullptr && !input->connections.empty() ? input->connections.front()->from : nullptr;
}
} // namespace

TEST_F(DspGraphBuild, InputWhoseOnlyWireComesFromATypeWithoutAudioCodeTakesItsDefault)
{
    // "KvTest Osc" is enabled but has no audio-side code: its wire is dropped at the build.
    ProjectWriter writer(ModuleRegistry::Instance());
    auto* top = writer.AddContainer(writer.Root(), L"Top");
    auto* source = writer.AddModule(top, L"KvTest Osc", L"Source");
    auto* sink = writer.AddModule(top, L"Voice Combiner", L"Sink");
    writer.Connect(writer.PlugNamed(source, L"Out"), writer.PlugNamed(sink, L"In"));
    // The sink gets a default of its own so that the value read at the end can be told apart from
    // an input that merely stayed at zero.
    writer.SetPlugDefault(writer.PlugNamed(sink, L"In"), L"5");
    BuiltGraph graph(writer.Write());

    EXPECT_EQ(graph.Dsp(L"Source"), nullptr);
    ug_base* sinkDsp = graph.Dsp(L"Sink");
    ASSERT_NE(sinkDsp, nullptr);
    UPlug* feed = SourceOf(sinkDsp->FindPlugByName(L"In"));
    ASSERT_NE(feed, nullptr) << "an input no wire reaches is fed its default";
    // The feeding module carries this flag, which shows that the value comes from the default
    // supplier and not from a module of the patch.
    EXPECT_NE(feed->owner->flags & ug_base::kFlagNotASource, 0u);
    ASSERT_NE(feed->GetSamplePtr(), nullptr);
    // Default text is ten times the sample value on an audio pin: "5" arrives as 0.5, and "3" in
    // the next test as 0.3.
    EXPECT_FLOAT_EQ(feed->GetSamplePtr()[0], 0.5f);
}

TEST_F(DspGraphBuild, ModuleWithAPinIdItsTypeLacksIsLeftOutWithAMessageAndWhatItFedTakesItsDefault)
{
    ProjectWriter writer(ModuleRegistry::Instance());
    auto* top = writer.AddContainer(writer.Root(), L"Top");
    auto* damaged = writer.AddModule(top, L"Voice Combiner", L"Damaged");
    auto* sink = writer.AddModule(top, L"Voice Combiner", L"Sink");
    writer.Connect(writer.PlugNamed(damaged, L"Out"), writer.PlugNamed(sink, L"In"));
    writer.SetPlugDefault(writer.PlugNamed(sink, L"In"), L"3");
    // BuiltGraph loads and builds in one go. Here the document has to be altered between the two
    // steps, so the test carries them out itself.
    RecordingHost host;
    CKorvaneDocVST document(&host);
    ASSERT_EQ(LoadArchive(document, writer.Write()), 1);
    CUG* damagedDoc = nullptr;
    CUG* sinkDoc = nullptr;
    // The writer put both modules in Top, directly below the root, so a search two levels deep is
    // enough.
    for (CDocOb* child : document.GetRoot()->GetChildren())
    {
        if (auto* container = dynamic_cast<CContainer*>(child))
        {
            for (CDocOb* inner : container->GetChildren())
            {
                auto* module = dynamic_cast<CUG*>(inner);
                if (module && module->GetTitle() == L"Damaged")
                    damagedDoc = module;
                if (module && module->GetTitle() == L"Sink")
                    sinkDoc = module;
            }
        }
    }
    ASSERT_NE(damagedDoc, nullptr);
    ASSERT_NE(sinkDoc, nullptr);
    // As one changed byte in the stored description leaves it: "Out" (pin 0) now claims pin 7.
    IPlug* out = damagedDoc->FindPlugById(0);
    ASSERT_NE(out, nullptr);
    out->SetPinId(7);

    KvAudioMaster engine{44100.0f, nullptr};
    engine.SetTopContainer(document.GetRoot()->CreateDspObject(&engine));
    EXPECT_EQ(damagedDoc->GetDspObject(), nullptr);
    const auto boxes = messages.Messages();
    // Exactly one box is expected: the damaged module is reported, while the sink that lost its
    // wire is built without a message.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find(L"\"Damaged\""), std::wstring::npos);
    EXPECT_NE(boxes[0].text.find(L"left out"), std::wstring::npos);

    ASSERT_NE(sinkDoc->GetDspObject(), nullptr);
    UPlug* feed = SourceOf(sinkDoc->GetDspObject()->FindPlugByName(L"In"));
    ASSERT_NE(feed, nullptr);
    ASSERT_NE(feed->GetSamplePtr(), nullptr);
    EXPECT_FLOAT_EQ(feed->GetSamplePtr()[0], 0.3f);
    // No BuiltGraph does this here. The engine was declared after the document and is destroyed
    // first, so the document must let go of the DSP objects now.
    document.GetRoot()->ForgetDspObject();
}

TEST_F(DspGraphBuild, ModuleLearnsTheListItsFirstListOutputFeeds)
{
    ProjectWriter writer(ModuleRegistry::Instance());
    auto* top = writer.AddContainer(writer.Root(), L"Top");
    auto* chooser = writer.AddModule(top, L"Voltage To List", L"Chooser");
    auto* amp = writer.AddModule(top, L"VCA", L"Amp");
    writer.Connect(writer.PlugNamed(chooser, L"List Out"), writer.PlugNamed(amp, L"Response Curve"));
    BuiltGraph graph(writer.Write());

    auto* dsp = dynamic_cast<ug_voltage_to_enum*>(graph.Dsp(L"Chooser"));
    ASSERT_NE(dsp, nullptr);
    // The text belongs to the VCA's "Response Curve" input, so the chooser can only have learnt it
    // by following its wire. It arrives as written, with the items that have no number left that
    // way.
    EXPECT_EQ(dsp->listText, L"Exponential=1,Linear,Decibel,Decibel (old)=0");
}
