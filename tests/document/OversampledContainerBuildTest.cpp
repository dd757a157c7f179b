/*
 * Checks that a container asking for a higher sample rate is built inside an oversampler, and that
 * the sound still comes through at the right pitch and level. `ToneInSubProject` writes a tone
 * inside a container that feeds a sink outside it. `ToneGraph` loads that project, sets the host
 * controls, builds the DSP graph and renders it. The controls must be in place before the graph is
 * created, because the choice between engine and oversampler shows in each module's `master`.
 */
#include "document/DspGraphBuild.h"

#include "document/DocumentTestSupport.h"

#include "catalogue/IPlug.h"
#include "core/Datatype.h"
#include "core/HostControls.h"
#include "core/TypedValue.h"
#include "document/writer/ProjectWriter.h"
#include "engine/KvAudioMaster.h"
#include "engine/UPlug.h"
#include "engine/ug_container.h"
#include "engine/ug_oversampler.h"
#include "presets/CPatchManager.h"
#include "presets/PatchParameter_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

using namespace doctest_types;

namespace
{
// The engine is told this size and then asked for blocks of the same size, and `Render` reads that
// many samples from the sink's buffer.
constexpr int32_t kHostBlock = 64;

// root > "Top" > "Sub" holding a "1 KHz Tone" titled "Tone" wired to Sub's output, which feeds "Sink"
// in Top. Sub's oversampling host controls are stored when given.
std::vector<uint8_t> ToneInSubProject(std::optional<int32_t> storedRate = std::nullopt,
                                      std::optional<int32_t> storedFilter = std::nullopt)
{
    ProjectWriter writer(ModuleRegistry::Instance());
    auto* top = writer.AddContainer(writer.Root(), L"Top");
    auto* sub = writer.AddContainer(top, L"Sub");
    // An empty optional stores nothing at all, which is a different case from storing 0.
    if (storedRate)
        writer.SetHostControl(sub, HC_OVERSAMPLING_RATE, *storedRate);
    if (storedFilter)
        writer.SetHostControl(sub, HC_OVERSAMPLING_FILTER, *storedFilter);
    auto* tone = writer.AddModule(sub, L"1 KHz Tone", L"Tone");
    auto* io = writer.AddModule(sub, L"IO Mod", L"SubIO");
    auto pair = writer.PairContainerIo(sub, io, 1, DT_AUDIO, L"Out");
    writer.Connect(writer.PlugNamed(tone, L"Signal Out"), pair.second);
    auto* sink = writer.AddModule(top, L"Voice Combiner", L"Sink");
    // The first plug of the pair is the container's outer side, the second its inner side, so the
    // tone crosses the container's edge between the two wires.
    writer.Connect(pair.first, writer.PlugNamed(sink, L"In"));
    return writer.Write();
}

// Loads the project, gives "Sub" the oversampling host controls that are set, builds and starts the
// graph and renders host blocks.
class ToneGraph
{
public:
    ToneGraph(std::optional<int32_t> rate, std::optional<int32_t> filter,
              const std::vector<uint8_t>& archive = ToneInSubProject())
        : document(&host)
    {
        EXPECT_EQ(LoadArchive(document, archive), 1);
        sub = dynamic_cast<CContainer*>(Find(L"Sub", document.GetRoot()));
        // Set after loading and before `CreateDspObject`, so the build below sees them. Values
        // that are not given leave whatever the archive stored.
        if (rate)
            SetHostControl(HC_OVERSAMPLING_RATE, *rate);
        if (filter)
            SetHostControl(HC_OVERSAMPLING_FILTER, *filter);
        engine.SetBlockSizeFromHost(kHostBlock);
        engine.SetTopContainer(document.GetRoot()->CreateDspObject(&engine));
        // The graph is finished only once the engine has its top container, and started last.
        document.GetRoot()->FinishDspGraph();
        engine.Start();
    }
    ~ToneGraph()
    {
        // Members are destroyed in reverse order, so the engine goes before the document. The
        // document's links to DSP objects are dropped first, so that none outlives the engine.
        if (document.GetRoot())
            document.GetRoot()->ForgetDspObject();
    }

    void SetHostControl(int32_t id, int32_t value)
    {
        auto* manager = dynamic_cast<CPatchManager*>(sub->GetPatchManager());
        ASSERT_NE(manager, nullptr);
        PatchParameter_base* parameter = manager->FindOrCreateHostControlParameter(id, true, sub);
        ASSERT_NE(parameter, nullptr);
        // The value is passed as raw bytes, the four of an int32, and written to the program that
        // is current now.
        parameter->SetField(FT_VALUE, &value, 4, 0, manager->GetCurrentProgram());
    }

    static CUG* Find(const std::wstring& title, CContainer* in) { return FindTitled(in, title); }

    ug_oversampler* Oversampler() const
    {
        auto* container = dynamic_cast<ug_container*>(sub->GetDspObject());
        // `master` is whatever drives the module. For a container at the normal rate that is the
        // engine itself, so the cast gives null, and the tests take null to mean "not
        // oversampled".
        return container != nullptr ? dynamic_cast<ug_oversampler*>(container->master) : nullptr;
    }

    UPlug* SinkInput() const
    {
        for (IPlug* plug : Find(L"Sink", document.GetRoot())->GetPlugs())
        {
            if (plug->GetName() == L"In")
                return plug->GetDspPlug();
        }
        return nullptr;
    }

    // What reaches the sink over the given number of host blocks.
    std::vector<float> Render(int32_t blocks)
    {
        std::vector<float> heard;
        UPlug* in = SinkInput();
        for (int32_t b = 0; b < blocks; ++b)
        {
            engine.ProcessBlock(kHostBlock);
            // The buffer pointer is fetched again after each block and not kept from one to the
            // next. A missing plug or buffer counts as silence, so the result still has 64 samples
            // per block.
            const float* samples = in != nullptr ? in->GetSamplePtr() : nullptr;
            for (int32_t i = 0; i < kHostBlock; ++i)
                heard.push_back(samples != nullptr ? samples[i] : 0.0f);
        }
        return heard;
    }

    RecordingHost host;
    CKorvaneDocVST document;
    // The declaration order matters: the document needs the host at construction, and the engine
    // must be gone before the document.
    KvAudioMaster engine{44100.0f, nullptr};
    CContainer* sub = nullptr;
};

int32_t RisingZeroCrossings(const std::vector<float>& x, size_t from)
{
    int32_t count = 0;
    // Counts a step from below zero to zero or above, so -0.1, 0, 0.2 is one crossing and not two.
    // Starting at `from + 1` gives the first sample compared a predecessor.
    for (size_t i = from + 1; i < x.size(); ++i)
        count += x[i - 1] < 0.0f && x[i] >= 0.0f ? 1 : 0;
    return count;
}

float Peak(const std::vector<float>& x, size_t from)
{
    float peak = 0.0f;
    for (size_t i = from; i < x.size(); ++i)
        peak = std::max(peak, std::fabs(x[i]));
    return peak;
}
} // namespace

class OversampledContainerBuild : public ::testing::Test
{
protected:
    // Registers the module types before a test body runs, which writing and loading the project
    // both rely on.
    void SetUp() override { EnsureTypes(); }
    MessageCapture messages;
};

TEST_F(OversampledContainerBuild, AContainerAskingForARaisedRateRunsInsideAnOversampler)
{
    struct Case
    {
        std::optional<int32_t> rate;
        std::optional<int32_t> filter;
        int32_t factor; // 0: runs at the engine's rate
        int32_t order;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, 0, 0},
        {0, 5, 0, 0},
        {-2, 5, 0, 0}, // lowering the rate is refused
        {4, 5, 4, 5},
        {2, std::nullopt, 2, 4}, // no filter value: order 4
        {8, 9, 8, 9},
    };
    for (const Case& c : cases)
    {
        // -99 appears only in the failure text and marks a control that was not set.
        SCOPED_TRACE(testing::Message()
                     << "rate " << c.rate.value_or(-99) << " filter " << c.filter.value_or(-99));
        ToneGraph graph(c.rate, c.filter);
        ug_oversampler* oversampler = graph.Oversampler();
        ug_base* tone = ToneGraph::Find(L"Tone", graph.document.GetRoot())->GetDspObject();
        ASSERT_NE(tone, nullptr);
        // An absent rate, 0 and the refused -2 must all leave the tone directly under the engine.
        if (c.factor == 0)
        {
            EXPECT_EQ(oversampler, nullptr);
            EXPECT_EQ(tone->master, &graph.engine);
            continue;
        }
        ASSERT_NE(oversampler, nullptr);
        EXPECT_EQ(oversampler->Factor(), c.factor);
        EXPECT_EQ(oversampler->FilterOrder(), c.order);
        EXPECT_EQ(tone->master, oversampler);
        // Factor 4 makes this 176400 Hz. The tone's parent is still the container; only what
        // drives it has changed.
        EXPECT_EQ(tone->SampleRate(), 44100.0f * c.factor);
        EXPECT_EQ(tone->parentContainer, graph.sub->GetDspObject());
        // The oversampler stands in the outer graph where the container would, and feeds the sink.
        UPlug* sinkIn = graph.SinkInput();
        ASSERT_NE(sinkIn, nullptr);
        ASSERT_EQ(sinkIn->connections.size(), 1u);
        // The wire drawn from the container in the document starts at the oversampler in the DSP
        // graph.
        EXPECT_EQ(sinkIn->connections.front()->from->owner, oversampler);
        EXPECT_EQ(oversampler->parentContainer, sinkIn->owner->parentContainer);
        EXPECT_NE(oversampler->OutBridge(), nullptr);
    }
    // Covers the whole table, so the refusal of -2 has to happen without a message.
    EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(OversampledContainerBuild, TheToneKeepsItsPitchAndLevelThroughTheOversampler)
{
    ToneGraph plain(std::nullopt, std::nullopt);
    ToneGraph raised(4, 5);
    ASSERT_NE(raised.Oversampler(), nullptr);
    const std::vector<float> plainOut = plain.Render(60);
    const std::vector<float> raisedOut = raised.Render(60);
    // The first 1000 of 3840 samples are skipped, which leaves out the filters' start-up. 2840
    // samples remain for the comparison.
    const size_t settled = 1000;
    const float plainPeak = Peak(plainOut, settled);
    // Two silent outputs would agree with each other, so the plain one must be heard first.
    ASSERT_GT(plainPeak, 0.05f);
    // 1 kHz lies deep in the pass band: both bridges together keep it within twice the ripple.
    EXPECT_GE(Peak(raisedOut, settled), plainPeak * std::pow(10.0f, -2.0f / 20.0f));
    // 10^(-2/20) is about 0.794, so the raised peak may lie between 79.4 % and 100.1 % of the
    // plain one.
    EXPECT_LE(Peak(raisedOut, settled), plainPeak * 1.001f);
    // 2840 samples at 44100 Hz hold about 64 periods of 1 kHz. One crossing of difference is
    // allowed, because the filters shift the tone in time and may push a crossing over the edge of
    // the range.
    EXPECT_NEAR(RisingZeroCrossings(raisedOut, settled), RisingZeroCrossings(plainOut, settled), 1);
}

TEST_F(OversampledContainerBuild, OversamplingStoredInTheProjectIsHonouredWhenItLoads)
{
    // Neither control is set after loading, so factor 8 and order 7 can only come from the
    // archive.
    ToneGraph graph(std::nullopt, std::nullopt, ToneInSubProject(8, 7));
    ug_oversampler* oversampler = graph.Oversampler();
    ASSERT_NE(oversampler, nullptr);
    EXPECT_EQ(oversampler->Factor(), 8);
    EXPECT_EQ(oversampler->FilterOrder(), 7);
    const std::vector<float> out = graph.Render(40);
    EXPECT_GT(Peak(out, 1000), 0.05f);
}
