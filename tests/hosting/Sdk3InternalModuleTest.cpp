/*
 * Exercises a module type whose two halves come from factory functions set on the type.
 * DescribeType parses a small XML description into a fresh type, a test then gives it a factory,
 * and CreateDspObject or CreateGuiObject wraps what the factory makes in a ug_plugin3 or
 * ui_plugin3. The audio half is judged by the samples it plays on the bench, the GUI half by a
 * count of live objects. A throwing factory gives null in both cases, but only the GUI side shows
 * a message.
 */
#include "catalogue/Module_Info3_base.h"
#include "gui/PaintObject.h"
#include "hosting/ug_plugin3.h"
#include "hosting/ui_plugin3.h"
#include "mpsdk/KvGuiCompositedGfxBase.h"
#include "mpsdk/MpBase.h"
#include "platform/win32/MessageBox.h"
#include "shell/LoadTimeRegistrations.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <memory>
#include <stdexcept>
#include <string>

using namespace gmpi;

namespace
{
// A module compiled into the program, built on the module-side base classes: out = 2 x in.
class Doubler final : public MpBase
{
public:
    explicit Doubler(IMpUnknown* host) : MpBase(host)
    {
        // The ids 0 and 1 are those of the audio input and output in DescribeType's XML.
        InitializePin(0, m_in);
        InitializePin(1, m_out);
        SetSubProcess(&Doubler::SubProcess);
        SetSleep(false);
    }

private:
    // Works on the samples from the first index up to, but not including, from + count: with from
    // 100 and count 28 it writes 100 to 127.
    void SubProcess(int32_t from, int32_t count)
    {
        for (int32_t i = from; i < from + count; ++i)
        {
            m_out.GetBuffer()[i] = 2.0f * m_in.GetBuffer()[i];
        }
    }

    AudioInPin m_in;
    AudioOutPin m_out;
};

// Raised by CountedGui's constructor and lowered by its destructor, so a test can see when the
// panel object lets its GUI go.
int g_guisAlive = 0;

class CountedGui final : public KvGuiCompositedGfxBase
{
public:
    explicit CountedGui(IMpUnknown* host) : KvGuiCompositedGfxBase(host) { ++g_guisAlive; }
    ~CountedGui() override { --g_guisAlive; }
};

IMpUnknown* MakeDoubler(IMpUnknown* host)
{
    return static_cast<IMpPlugin*>(new Doubler(host));
}

IMpUnknown* MakeCountedGui(IMpUnknown* host)
{
    return static_cast<IMpUserInterface*>(new CountedGui(host));
}

// Fails by throwing instead of returning null, so the caller has to catch. The signature fits both
// the audio and the GUI factory slot.
IMpUnknown* Refuse(IMpUnknown*)
{
    throw std::runtime_error("not today");
}

// The graphicsApi value decides what a type without a GUI factory gives for the panel: nothing for
// "none", a placeholder for "composited".
std::unique_ptr<Module_Info3_internal> DescribeType(const char* graphicsApi)
{
    RunLoadTimeRegistrations();
    const std::string xml =
        std::string(R"(<Plugin id="KvTestInternalDoubler" name="Doubler" graphicsApi=")") + graphicsApi +
        R"("><Audio>
        <Pin id="0" name="Signal In" datatype="float" rate="audio" default="0"/>
        <Pin id="1" name="Signal Out" datatype="float" rate="audio" direction="out"/></Audio></Plugin>)";
    TiXmlDocument document;
    document.Parse(xml.c_str());
    auto type = std::make_unique<Module_Info3_internal>(L"KvTestInternalDoubler");
    type->ReadPluginXml(document.RootElement());
    return type;
}
} // namespace

TEST(Sdk3InternalModule, ItsAudioHalfIsMadeByItsFactoryAndPlaysAFailingFactoryMakesNothingSilently)
{
    MessageBoxSink::SetEchoToStderr(false);
    MessageBoxSink::Clear();
    auto type = DescribeType("none");
    EXPECT_EQ(type->CreateDspObject(), nullptr) << "no factory, no audio half";

    type->SetDspFactory(&MakeDoubler);
    ModuleTestBench bench(44100.0f, 512);
    auto* host = dynamic_cast<ug_plugin3*>(type->CreateDspObject());
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->ModuleInfo(), type.get());
    bench.AddModule(host);
    bench.StreamInput(*host, L"Signal In", [](int64_t i) { return float(i % 5); });
    bench.Record(*host, L"Signal Out");
    bench.Run(256);
    const std::vector<float> out = bench.Output(*host, L"Signal Out");
    ASSERT_EQ(out.size(), 256u);
    // The input at sample i is i % 5, so sample 3 carries 3 and comes out as 6, and sample 254
    // carries 4 and comes out as 8.
    EXPECT_FLOAT_EQ(out[3], 6.0f);
    EXPECT_FLOAT_EQ(out[254], 8.0f);

    type->SetDspFactory(&Refuse);
    EXPECT_EQ(type->CreateDspObject(), nullptr);
    EXPECT_TRUE(MessageBoxSink::Messages().empty());
}

TEST(Sdk3InternalModule, ItsGuiHalfIsHostedOnThePanelAMissingOneShowsThePlaceholderAFailingOneIsReported)
{
    MessageBoxSink::SetEchoToStderr(false);
    MessageBoxSink::Clear();
    EXPECT_EQ(DescribeType("none")->CreateGuiObject(), nullptr) << "no GUI half and no graphics";
    {
        // The type is a temporary that dies at the end of this statement, so the placeholder
        // outlives the type that made it.
        std::unique_ptr<CVisualOb> placeholder(DescribeType("composited")->CreateGuiObject());
        EXPECT_NE(dynamic_cast<kvm_gui_placeholder*>(placeholder.get()), nullptr);
    }

    auto type = DescribeType("composited");
    type->SetGuiFactory(&MakeCountedGui);
    {
        // The inner scope destroys the panel object before the count is read again below.
        std::unique_ptr<CVisualOb> visual(type->CreateGuiObject());
        EXPECT_NE(dynamic_cast<ui_plugin3*>(visual.get()), nullptr);
        EXPECT_EQ(g_guisAlive, 1) << "the panel object holds the module's GUI";
    }
    EXPECT_EQ(g_guisAlive, 0) << "and lets it go with itself";
    EXPECT_TRUE(MessageBoxSink::Messages().empty());

    type->SetGuiFactory(&Refuse);
    EXPECT_EQ(type->CreateGuiObject(), nullptr);
    ASSERT_EQ(MessageBoxSink::Messages().size(), 1u);
    EXPECT_EQ(MessageBoxSink::Messages()[0].text,
              L"Fail to instansiate module GUI class. check RegisterPlugin() matches XML file module id");
    MessageBoxSink::Clear();
    MessageBoxSink::SetEchoToStderr(true);
}
