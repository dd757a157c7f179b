// The one home of a host-visible value: the document and the audio-side twin take from it the writes
// newer than what they hold, in every program; the document's own writes become the latest; a kind with
// steps (an integer, a list item, a switch) is read back at the step it landed on.

#include "presets/PatchParameter.h"

#include "core/TypedValue.h"
#include "engine/dsp_patch_parameter.h"
#include "engine/dsp_patch_parameter_values.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace
{
struct SharedKind
{
    const char* label;
    std::unique_ptr<PatchParameter_base> (*makeGui)();
    std::unique_ptr<dsp_patch_parameter_base> (*makeDsp)();
    float written;  // the host's value
    float readBack; // what the host reads once the document has taken it
};

template<class Gui, class Dsp>
std::unique_ptr<PatchParameter_base> GuiOf()
{
    auto gui = std::make_unique<Gui>();
    if constexpr (std::is_same_v<Gui, PatchParameter_float>)
        gui->SetRange(10.0f, 0.0f);
    else if constexpr (std::is_same_v<Gui, PatchParameter_int>)
        gui->SetRange(10, 0);
    return gui;
}

template<class Dsp>
std::unique_ptr<dsp_patch_parameter_base> DspOf()
{
    auto dsp = std::make_unique<Dsp>();
    if constexpr (std::is_same_v<Dsp, dsp_patch_parameter_float>)
        dsp->SetRange(10.0f, 0.0f);
    else if constexpr (std::is_same_v<Dsp, dsp_patch_parameter_int>)
        dsp->SetRange(10, 0);
    return dsp;
}

const SharedKind kSharedKinds[] = {
    {"float", GuiOf<PatchParameter_float, dsp_patch_parameter_float>, DspOf<dsp_patch_parameter_float>, 0.37f,
     0.37f},
    {"int", GuiOf<PatchParameter_int, dsp_patch_parameter_int>, DspOf<dsp_patch_parameter_int>, 0.41f, 0.4f},
    {"bool", GuiOf<PatchParameter_bool, dsp_patch_parameter_bool>, DspOf<dsp_patch_parameter_bool>, 0.7f,
     1.0f},
};
} // namespace

TEST(SharedProgramValuesThreads, TheDocumentAndTheTwinTakeTheLatestWriteOfEveryProgram)
{
    for (const SharedKind& kind : kSharedKinds)
    {
        SCOPED_TRACE(kind.label);
        std::unique_ptr<PatchParameter_base> gui = kind.makeGui();
        gui->ignoreProgramChange = 0;
        gui->AllocatePatchStorage(true, PatchParameter_base::kProgramCount);
        gui->ShareValues();
        SharedProgramValues* home = gui->SharedValues();
        ASSERT_NE(home, nullptr);
        std::unique_ptr<dsp_patch_parameter_base> twin = kind.makeDsp();
        twin->CreateStorage(PatchParameter_base::kProgramCount, 1);
        std::vector<uint32_t> stamps;
        for (int32_t p = 0; p < PatchParameter_base::kProgramCount; ++p)
            stamps.push_back(home->Get(p).stamp);
        twin->FollowSharedValues(home, stamps);

        // The host writes program 2 from its own thread; the document writes program 3 afterwards.
        std::thread([&] { home->Write(2, kind.written); }).join();
        const float before = home->Get(3).value;
        const RawBytes three = gui->GetValueBytes(0, 0);
        gui->SetField(FT_VALUE, three.data(), static_cast<int32_t>(three.size()), 0, 3);
        EXPECT_EQ(home->Get(3).value, before) << "the same value again takes no new write";

        gui->FollowSharedValues();
        twin->TakeSharedValues();
        twin->SendSharedValue(false);
        RawBytes expected;
        ASSERT_TRUE(gui->NormalizedToValueBytes(kind.written, expected));
        EXPECT_EQ(gui->GetValueBytes(0, 2), expected) << "the document holds the host's value";
        EXPECT_EQ(home->Get(2).value, kind.readBack) << "read back at its step";
        ASSERT_EQ(twin->GetValueSize(0, 2), static_cast<int32_t>(expected.size()));
        EXPECT_EQ(std::memcmp(twin->GetValueData(0, 2), expected.data(), expected.size()), 0)
            << "the twin holds it too";

        // A later write on the document's side wins over the host's, and reaches the twin.
        gui->SetNormalized(0.0f); // program 0, the document's current one
        const RawBytes zero = gui->GetValueBytes(0, 0);
        gui->SetField(FT_VALUE, zero.data(), static_cast<int32_t>(zero.size()), 0, 2);
        EXPECT_EQ(home->Get(2).value, 0.0f);
        twin->TakeSharedValues();
        twin->SendSharedValue(false);
        EXPECT_EQ(std::memcmp(twin->GetValueData(0, 2), zero.data(), zero.size()), 0);
    }
}
