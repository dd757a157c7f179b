// Every registered panel control module type that keeps a value per program, one row each (a number, a
// list choice, a text, a drawing): program 0 and program 1 hold different values; each program, chosen
// again, plays and shows its own; a bank chunk carries both into a new instance, and so does a project
// written with those values. What "plays" is what the module's audio side holds.

#include "shell/PluginFixture.h"

#include "catalogue/ModuleRegistry.h"
#include "catalogue/Module_Info.h"
#include "catalogue/ParameterDescription.h"
#include "core/PinFlags.h"
#include "document/CContainer.h"
#include "engine/IDspPatchManager.h"
#include "modules/samples_io/ug_slider.h"
#include "modules/samples_io/ug_text_entry.h"
#include "modules/samples_io/ug_wave_shaper.h"
#include "modules/sources/ug_combobox.h"
#include "modules/sources/ug_envelope_ms.h"
#include "panel/CControl.h"
#include "panel/Ctl_WaveShape.h"
#include "presets/CPatchManager.h"
#include "presets/PatchParameter_base.h"
#include "shell/LoadTimeRegistrations.h"
#include "support/ModuleSearch.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace control_values
{
using namespace plugin_test;

constexpr int32_t kBlock = 256;

struct Row
{
    const wchar_t* typeId;
    std::wstring values[2]; // programs 0 and 1, as the control's value text
    // What the audio side plays of values[0] and values[1], as text.
    std::wstring played[2];
    // Empty for a type with no audio side: what it keeps is checked as shown.
    std::function<std::wstring(ug_base*)> Played;
};

std::wstring Number(float value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%g", double(value));
    return std::wstring(text, text + std::strlen(text));
}

// The sustain level a note struck now holds while its gate is high: the drawing the envelope takes at an
// attack, the newest of the program its engine plays. (The unwired gate here is one note held since the
// start, which keeps the program it began with.)
std::wstring SustainPlayed(ug_base* dsp)
{
    auto* env = dynamic_cast<ug_envelope_ms*>(dsp);
    if (env == nullptr || env->PatchHost() == nullptr)
        return L"?";
    const std::shared_ptr<EnvelopeSegmentChannel> channel =
        EnvelopeSegmentChannels::Obtain(env->DocumentModule());
    const EnvelopeSegmentChannel::Version* drawing = channel->Hold(env->PatchHost()->GetProgram());
    std::wstring sustain = drawing == nullptr ? L"no drawing" : L"none";
    for (const EnvelopeSegment& record :
         drawing != nullptr ? drawing->Value().records : std::vector<EnvelopeSegment>{})
    {
        if (record.kind == EnvelopeSegment::kSustain)
        {
            sustain = Number(record.level);
            break;
        }
    }
    EnvelopeSegmentChannel::LetGo(drawing);
    return sustain;
}

std::wstring ShapePlayed(ug_base* dsp)
{
    auto* shaper = dynamic_cast<ug_wave_shaper*>(dsp);
    return shaper ? shaper->shape : L"?";
}

// Eleven points from -5 V to 5 V, each at `gain` times its x.
std::wstring Shape(double gain)
{
    std::wstring text;
    for (int32_t i = -5; i <= 5; ++i)
        text += L"(" + std::to_wstring(i) + L".0," + Number(float(gain * i)) + L")";
    return text;
}

const std::vector<Row>& Rows()
{
    static const std::vector<Row> rows = {
        {L"Slider",
         {L"2.5", L"7.25"},
         {L"2.5", L"7.25"},
         [](ug_base* dsp)
         {
             auto* s = dynamic_cast<ug_slider*>(dsp);
             return s ? Number(s->value) : L"?";
         }},
        {L"List Entry",
         {L"1", L"2"},
         {L"1", L"2"},
         [](ug_base* dsp)
         {
             auto* c = dynamic_cast<ug_combobox*>(dsp);
             return c ? std::to_wstring(c->choice) : L"?";
         }},
        {L"Text Entry",
         {L"first text", L"second text"},
         {L"first text", L"second text"},
         [](ug_base* dsp)
         {
             auto* t = dynamic_cast<ug_text_entry*>(dsp);
             return t ? t->outputText : L"?";
         }},
        {L"Multistage Env",
         {L"(0.1,1)S(0.4,0.2)(1,0)", L"(0.1,1)S(0.2,0.6)(0.5,0)"},
         {L"0.2", L"0.6"},
         &SustainPlayed},
        {L"WaveShaper", {Shape(0.5), Shape(-1.0)}, {Shape(0.5), Shape(-1.0)}, &ShapePlayed},
        {L"WaveShaper2", {L"2 * x", L"x / 2"}, {L"2 * x", L"x / 2"}, &ShapePlayed},
        // No audio side of its own, and no list wired to it here: the value it keeps is its own.
        {L"PatchMemListIn_B", {L"1", L"2"}, {L"1", L"2"}, {}},
    };
    return rows;
}

// A module's own value, kept by its patch parameter 0.
PatchParameter_base* ValueParameter(CUG* module)
{
    auto* container = module != nullptr ? dynamic_cast<CContainer*>(module->GetParent()) : nullptr;
    auto* manager =
        container != nullptr ? dynamic_cast<CPatchManager*>(container->GetPatchManager()) : nullptr;
    return manager != nullptr ? manager->FindParameter(module, 0) : nullptr;
}

// The value the module shows and edits: a control's value text, a wave shaper's shape, another module's
// list choice.
std::wstring Shown(CUG* module)
{
    if (auto* control = dynamic_cast<CControl*>(module))
        return control->GetValueText(-1);
    if (auto* shaper = dynamic_cast<Ctl_WaveShape*>(module))
        return shaper->GetShapeText();
    if (PatchParameter_base* parameter = ValueParameter(module))
        return std::to_wstring(parameter->GetValueAsInt(FT_VALUE, 0, -1));
    return L"?";
}

void SetShown(CUG* module, const std::wstring& text)
{
    if (auto* control = dynamic_cast<CControl*>(module))
        control->SetValueFromText(-1, text);
    else if (auto* shaper = dynamic_cast<Ctl_WaveShape*>(module))
        shaper->SetShapeText(text);
    else if (PatchParameter_base* parameter = ValueParameter(module))
    {
        const int32_t value = std::stoi(text);
        parameter->SetField(FT_VALUE, &value, 4, 0, -1);
    }
    else
        ADD_FAILURE() << "a module of an unknown kind";
}

// A top container with a patch automator, two programs and the control "Control".
std::vector<uint8_t> ControlProject(const Row& row, bool withValues)
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvCv";
    writer.GetHeader().programCount = 2;
    auto* top = writer.AddContainer(writer.Root(), L"Top");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Left");
    writer.AddModule(top, L"KV Patch Automator", L"Automator");
    auto* control = writer.AddModule(top, row.typeId, L"Control");
    writer.SetPanelRect(control, 10, 10, 110, 60);
    if (std::wstring(row.typeId) == L"List Entry")
    {
        // A list to choose from: the choice feeds a list input.
        auto* vca = writer.AddModule(top, L"VCA", L"Amp");
        writer.Connect(writer.PlugNamed(control, L"Choice", 1), writer.PlugNamed(vca, L"Response Curve"));
    }
    if (withValues)
    {
        for (int32_t p = 0; p < 2; ++p)
            writer.SetParameterValue(control, 0, p, row.values[p]);
    }
    return writer.Write();
}

class ControlValuesPerProgram : public PluginFixture<::testing::TestWithParam<Row>>
{
protected:
    void TearDown() override
    {
        restored.reset();
        restoredFile.reset();
        PluginFixture::TearDown();
    }
    static void Start(PluginUnderTest& p)
    {
        p->setSampleRate(44100.0f);
        p->setBlockSize(kBlock);
        p->resume();
        p.Block(kBlock);
    }
    static CUG* ControlOf(PluginUnderTest& p) { return FindTitled(p->TopContainer(), L"Control"); }
    static void SetProgram(PluginUnderTest& p, int32_t program)
    {
        p->getAeffect()->dispatcher(p->getAeffect(), effSetProgram, 0, program, nullptr, 0.0f);
        for (int b = 0; b < 2; ++b)
            p.Block(kBlock, 0.0f);
    }
    // Both programs chosen in turn: each plays and shows its own value.
    void ExpectOwnValues(PluginUnderTest& p, const char* how)
    {
        SCOPED_TRACE(how);
        const Row& row = GetParam();
        CUG* control = ControlOf(p);
        ASSERT_NE(control, nullptr);
        for (int32_t program : {1, 0, 1})
        {
            SCOPED_TRACE("program " + std::to_string(program));
            SetProgram(p, program);
            EXPECT_EQ(Shown(control), row.values[program]) << "shown";
            if (row.Played)
            {
                EXPECT_EQ(row.Played(control->GetDspObject()), row.played[program]) << "played";
            }
        }
    }

    std::unique_ptr<BoundFile> restoredFile;
    std::unique_ptr<PluginUnderTest> restored;
};

TEST_P(ControlValuesPerProgram, EachProgramKeepsItsValueThroughSwitchesAChunkAndTheProject)
{
    const Row& row = GetParam();
    LoadPlugin(ControlProject(row, false));
    ASSERT_FALSE(HasFatalFailure());
    Start(*plugin);
    CUG* control = ControlOf(*plugin);
    ASSERT_NE(control, nullptr);
    for (int32_t p = 0; p < 2; ++p)
    {
        SetProgram(*plugin, p);
        SetShown(control, row.values[p]);
    }
    ExpectOwnValues(*plugin, "set in the running instance");

    void* data = nullptr;
    const auto size = effect->dispatcher(effect, effGetChunk, 0, 0, &data, 0.0f);
    ASSERT_GT(size, 0);
    const std::vector<uint8_t> chunk(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    restoredFile = std::make_unique<BoundFile>(ControlProject(row, false));
    restored = std::make_unique<PluginUnderTest>(*restoredFile);
    Start(*restored);
    AEffect* other = (*restored)->getAeffect();
    ASSERT_EQ(other->dispatcher(other, effSetChunk, 0, VstIntPtr(chunk.size()),
                                const_cast<uint8_t*>(chunk.data()), 0.0f),
              1);
    ExpectOwnValues(*restored, "a bank chunk in a new instance");

    restored.reset();
    restoredFile = std::make_unique<BoundFile>(ControlProject(row, true));
    restored = std::make_unique<PluginUnderTest>(*restoredFile);
    Start(*restored);
    ExpectOwnValues(*restored, "a project written with the values");
}

INSTANTIATE_TEST_SUITE_P(EveryKind, ControlValuesPerProgram, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info)
                         {
                             std::string name;
                             for (const wchar_t* c = info.param.typeId; *c != 0; ++c)
                                 if (std::isalnum(int(*c)))
                                     name += char(*c);
                             return name;
                         });

// The table is every registered module type whose value is kept per program: a type that keeps one and
// is missing from the table is named here.
TEST(ControlValuesPerProgramTable, CoversEveryPanelTypeThatKeepsAValue)
{
    EnsureRegistered();
    std::set<std::wstring> listed;
    for (const Row& row : Rows())
        listed.insert(row.typeId);
    // The product's own types: a test's types registered beside them are no rows of this table.
    ModuleRegistry product;
    RegisterBuiltInModules(product);
    std::set<std::wstring> keeping;
    for (const auto& [id, type] : ModuleRegistry::Instance().Modules())
    {
        if (product.Find(id) == nullptr)
            continue;
        // Whatever its flags: a type with no panel view of its own keeps its values per program too.
        if (type->GetDocumentFactory() == nullptr)
            continue;
        for (const auto& [parameterId, description] : type->Parameters())
        {
            const bool kept = (description->flags & ParameterDescription::kPersistent) != 0 &&
                              !description->setByDsp && (description->flags & kPinFlagIgnorePatchChange) == 0;
            if (kept)
                keeping.insert(id);
        }
    }
    for (const std::wstring& id : keeping)
        EXPECT_TRUE(listed.count(id) != 0) << "no row for " << std::string(id.begin(), id.end());
}
} // namespace control_values
