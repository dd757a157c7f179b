// Values the project writer stores for single programs of a module's parameters, a panel module's or one
// without a panel face: the loaded preset manager holds each in its program, the current one included, and
// the default in every other; a module stored without its parameters gets them made at load with their
// defaults. Asking for a parameter or program that does not
// exist is refused.

#include "document/DocumentTestSupport.h"

#include "document/writer/ProjectWriter.h"
#include "presets/CPatchManager.h"
#include "presets/PatchParameter_base.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace doctest_types;

namespace
{
class ProjectWriterParameterValues : public ::testing::Test
{
protected:
    void SetUp() override { EnsureTypes(); }

    // The text program p of the module's parameter 0 holds in the loaded project.
    static std::wstring Held(CKorvaneDocVST& document, const wchar_t* title, int32_t program)
    {
        CUG* module = FindTitled(document.GetRoot(), title);
        auto* manager = module ? dynamic_cast<CPatchManager*>(module->GetPatchManager()) : nullptr;
        PatchParameter_base* parameter = manager ? manager->FindParameter(module, 0) : nullptr;
        if (parameter == nullptr)
            return L"<none>";
        if (parameter->FieldDatatype(FT_VALUE) == DT_TEXT)
            return parameter->GetFieldAsWideText(FT_VALUE, 0, program);
        if (parameter->FieldDatatype(FT_VALUE) == DT_FLOAT)
            return std::to_wstring(parameter->GetValueAsDouble(FT_VALUE, 0, program));
        return std::to_wstring(parameter->GetValueAsInt(FT_VALUE, 0, program));
    }
    MessageCapture messages;
};
} // namespace

TEST_F(ProjectWriterParameterValues, EachProgramHoldsItsValueAndTheOthersTheDefault)
{
    ProjectWriter writer(ModuleRegistry::Instance());
    auto* top = writer.AddContainer(writer.Root(), L"Top");
    auto* slider = writer.AddModule(top, L"Slider", L"Level");
    auto* text = writer.AddModule(top, L"Text Entry", L"Name");
    auto* env = writer.AddModule(top, L"Multistage Env", L"Env");
    auto* old = writer.AddModule(top, L"Multistage Env", L"Old");
    auto* memory = writer.AddModule(top, L"PatchMemListIn_B", L"Memory");
    writer.SetParameterValue(slider, 0, 0, L"2.5");
    writer.SetParameterValue(slider, 0, 127, L"7.5");
    writer.SetParameterValue(text, 0, 3, L"three");
    writer.SetParameterValue(env, 0, 1, L"S(0.1,0.5)(0.2,0)");
    writer.StoreWithoutParameters(old);
    for (int32_t p = 0; p < 3; ++p)
        writer.SetParameterValue(memory, 0, p, std::to_wstring(p + 1));

    RecordingHost host;
    CKorvaneDocVST document(&host);
    ASSERT_EQ(LoadArchive(document, writer.Write()), 1);
    EXPECT_TRUE(messages.Messages().empty());
    const struct
    {
        const wchar_t* title;
        int32_t program;
        std::wstring held;
    } cases[] = {
        {L"Level", 0, std::to_wstring(2.5)},
        {L"Level", 127, std::to_wstring(7.5)},
        {L"Level", 1, std::to_wstring(0.0)},
        {L"Name", 3, L"three"},
        {L"Name", 0, L"0"}, // the pin's default
        {L"Env", 1, L"S(0.1,0.5)(0.2,0)"},
        {L"Env", 0, L"(0.1,1.0)S(0.4,0.8)(1.0,0.0)"},
        {L"Old", 1, L"(0.1,1.0)S(0.4,0.8)(1.0,0.0)"}, // made at load
        // Its plugs announce their lists as the load sets them up: the current program keeps its value.
        {L"Memory", 0, L"1"},
        {L"Memory", 2, L"3"},
        {L"Memory", 3, L"0"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << std::string(c.title, c.title + wcslen(c.title)) << " program " << c.program);
        EXPECT_EQ(Held(document, c.title, c.program), c.held);
    }
}

TEST_F(ProjectWriterParameterValues, AParameterOrProgramThatDoesNotExistIsRefused)
{
    ProjectWriter writer(ModuleRegistry::Instance());
    auto* top = writer.AddContainer(writer.Root(), L"Top");
    auto* env = writer.AddModule(top, L"Multistage Env", L"Env");
    auto* plain = writer.AddModule(top, L"KvTest Osc", L"Osc");
    EXPECT_THROW(writer.SetParameterValue(env, 1, 0, L"x"), std::invalid_argument);
    EXPECT_THROW(writer.SetParameterValue(env, 0, -1, L"x"), std::invalid_argument);
    EXPECT_THROW(writer.SetParameterValue(env, 0, 128, L"x"), std::invalid_argument);
    EXPECT_THROW(writer.SetParameterValue(plain, 0, 0, L"x"), std::invalid_argument);
    EXPECT_NO_THROW(writer.SetParameterValue(env, 0, 127, L"x"));
}
