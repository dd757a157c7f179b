/*
 * Compares two implementations of one conversion, between the host's normalised 0..1 float and a
 * parameter's own value. The first test builds a GUI-side and an audio-side parameter from each
 * table row, feeds both the same inputs and demands identical bytes and an identical read-back.
 * The second pins the conversion functions themselves to worked numbers at the edges of their
 * ranges.
 */
#include "presets/PatchParameter.h"

#include "core/TypedValueNormalized.h"
#include "engine/dsp_patch_parameter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
// One parameter of a kind with its range or list, made on both sides.
struct Kind
{
    // Only float and int rows use minimum and maximum, and only enum rows use list; Make ignores
    // the rest.
    const char* label;
    int32_t datatype; // DT_FLOAT, DT_INT, DT_ENUM or DT_BOOL
    float minimum;
    float maximum;
    const wchar_t* list;
};

struct Pair
{
    std::unique_ptr<PatchParameter_base> gui;
    std::unique_ptr<dsp_patch_parameter_base> dsp;
};

// Both sides get the same range or list, then their storage, before a caller sets or stores a
// value. SetRange takes the maximum first, the reverse of the order in Kind.
Pair Make(const Kind& kind)
{
    Pair pair;
    if (kind.datatype == DT_FLOAT)
    {
        auto gui = std::make_unique<PatchParameter_float>();
        auto dsp = std::make_unique<dsp_patch_parameter_float>();
        gui->SetRange(kind.maximum, kind.minimum);
        dsp->SetRange(kind.maximum, kind.minimum);
        pair.gui = std::move(gui);
        pair.dsp = std::move(dsp);
    }
    else if (kind.datatype == DT_INT)
    {
        const auto minimum = static_cast<int32_t>(kind.minimum);
        const auto maximum = static_cast<int32_t>(kind.maximum);
        auto gui = std::make_unique<PatchParameter_int>();
        auto dsp = std::make_unique<dsp_patch_parameter_int>();
        gui->SetRange(maximum, minimum);
        dsp->SetRange(maximum, minimum);
        pair.gui = std::move(gui);
        pair.dsp = std::move(dsp);
    }
    else if (kind.datatype == DT_ENUM)
    {
        auto gui = std::make_unique<PatchParameter_enum>();
        auto dsp = std::make_unique<dsp_patch_parameter_enum>();
        gui->SetEnumList(kind.list);
        dsp->SetEnumList(kind.list);
        pair.gui = std::move(gui);
        pair.dsp = std::move(dsp);
    }
    else
    {
        pair.gui = std::make_unique<PatchParameter_bool>();
        pair.dsp = std::make_unique<dsp_patch_parameter_bool>();
    }
    pair.gui->AllocatePatchStorage(true, 1);
    pair.dsp->CreateStorage(1, 1);
    return pair;
}

// Integer limits pass through float, so the widest row stops at 2147483520, the largest float
// below 2^31. INT32_MAX would round up to 2^31, and casting that back to int32_t is undefined.
const Kind kKinds[] = {
    {"float 0..10", DT_FLOAT, 0.0f, 10.0f, L""},
    {"float -1..1", DT_FLOAT, -1.0f, 1.0f, L""},
    {"float inverted 5..-5", DT_FLOAT, 5.0f, -5.0f, L""},
    {"float empty range", DT_FLOAT, 3.0f, 3.0f, L""},
    {"float 20..20000", DT_FLOAT, 20.0f, 20000.0f, L""},
    {"int 0..127", DT_INT, 0.0f, 127.0f, L""},
    {"int -64..63", DT_INT, -64.0f, 63.0f, L""},
    {"int inverted 10..0", DT_INT, 10.0f, 0.0f, L""},
    {"int empty range", DT_INT, 7.0f, 7.0f, L""},
    {"int full int32 span", DT_INT, -2147483648.0f, 2147483520.0f, L""},
    {"enum with ids", DT_ENUM, 0, 0, L"Off=0,2x=2,3x=3,a=5,b,c=1,d"},
    {"enum range", DT_ENUM, 0, 0, L"range -3,12"},
    {"enum single entry", DT_ENUM, 0, 0, L"Only=9"},
    {"enum empty", DT_ENUM, 0, 0, L""},
    {"bool", DT_BOOL, 0, 0, L""},
};

// Besides ordinary fractions these include values outside 0..1 and NaN, which both sides must
// still turn into the same bytes.
const float kNormalized[] = {0.0f,        1.0f,    0.5f,  0.25f,
                             1.0f / 3.0f, 0.999f,  1e-7f, -0.5f,
                             1.5f,        0.0625f, 0.7f,  std::numeric_limits<float>::quiet_NaN()};

// Comparing bit patterns is stricter than ==, which treats 0.0 and -0.0 as equal.
uint32_t Bits(float f)
{
    uint32_t u = 0;
    std::memcpy(&u, &f, 4);
    return u;
}
} // namespace

// The host's value lands on the same bytes whether the GUI side or the audio side converts it, and
// both read a stored value back as the same normalised value.
TEST(NormalizedParameter, GuiSideAndAudioSideAgreeExactlyForEveryKindAndEdge)
{
    for (const Kind& kind : kKinds)
    {
        SCOPED_TRACE(kind.label);
        Pair pair = Make(kind);
        for (float n : kNormalized)
        {
            SCOPED_TRACE(n);
            pair.gui->SetNormalized(n);
            const RawBytes gui = pair.gui->GetValueBytes(0, 0);
            FixedRawBytes dsp;
            ASSERT_TRUE(pair.dsp->NormalizedToBytes(n, dsp));
            // The sizes must match before memcmp, which reads gui.size() bytes from both buffers.
            ASSERT_EQ(static_cast<int32_t>(gui.size()), dsp.size);
            EXPECT_EQ(std::memcmp(gui.data(), dsp.data(), gui.size()), 0);

            // The audio side stores the bytes it made, so both sides now hold the same value and
            // their read-backs can be compared.
            pair.dsp->StorePatchValue(dsp.data(), dsp.size, 0, 0);
            const float back = pair.dsp->GetNormalized(0);
            EXPECT_EQ(Bits(pair.gui->GetNormalized(0, 0)), Bits(back));
            // NaN fails both comparisons, so this also rejects a read-back that is not a number.
            EXPECT_TRUE(back >= 0.0f && back <= 1.0f);
        }
    }
}

TEST(NormalizedParameter, RangeEdgesMapAsTheHostExpects)
{
    struct Row
    {
        float n;
        float minimum;
        float maximum;
        float value;
    };
    // The results are exact in float, so equality is fair: 1 on 5..-5 gives 5 + 1 * -10 = -5, and
    // 0.75 on 3..3 stays 3.
    const Row floats[] = {{0.0f, 0.0f, 10.0f, 0.0f},  {1.0f, 0.0f, 10.0f, 10.0f}, {0.0f, 5.0f, -5.0f, 5.0f},
                          {1.0f, 5.0f, -5.0f, -5.0f}, {0.75f, 3.0f, 3.0f, 3.0f},  {0.5f, -1.0f, 1.0f, 0.0f}};
    for (const Row& r : floats)
    {
        EXPECT_EQ(NormalizedToValue(r.n, r.minimum, r.maximum), r.value) << r.n << " " << r.minimum;
    }
    // An empty range reads 0 at its value and 1 above it; an inverted range runs downwards.
    EXPECT_EQ(ValueToNormalized(3.0f, 3.0f, 3.0f), 0.0f);
    EXPECT_EQ(ValueToNormalized(4.0f, 3.0f, 3.0f), 1.0f);
    EXPECT_EQ(ValueToNormalized(2.0f, 3.0f, 3.0f), 0.0f);
    EXPECT_EQ(ValueToNormalized(-5.0f, 5.0f, -5.0f), 1.0f);
    EXPECT_EQ(ValueToNormalized(7, 7, 7), 0.0f);
    EXPECT_EQ(ValueToNormalized(8, 7, 7), 1.0f);

    // Integers truncate toward zero; what is not a number or lies past int32 stays defined.
    EXPECT_EQ(NormalizedToValue(0.999f, 0, 10), 9);
    // -3 + 0.5 * 3 is -1.5, which truncates to -1; rounding down would give -2.
    EXPECT_EQ(NormalizedToValue(0.5f, -3, 0), -1);
    // NaN falls back to the minimum.
    EXPECT_EQ(NormalizedToValue(std::numeric_limits<float>::quiet_NaN(), -4, 4), -4);
    EXPECT_EQ(NormalizedToValue(1.0f, INT32_MIN, INT32_MAX), INT32_MAX);
    EXPECT_EQ(NormalizedToValue(0.0f, INT32_MIN, INT32_MAX), INT32_MIN);
    // The input is not clamped to 1 first, which would give 1000000000; 4 * 1000000000 passes the
    // int32 limit and saturates.
    EXPECT_EQ(NormalizedToValue(4.0f, 0, 1000000000), INT32_MAX);
    EXPECT_EQ(ValueToNormalized(INT32_MAX, INT32_MIN, INT32_MAX), 1.0f);

    // The threshold 0.5 itself counts as true, and NaN counts as false.
    EXPECT_TRUE(NormalizedToBool(0.5f));
    EXPECT_FALSE(NormalizedToBool(0.4999f));
    EXPECT_FALSE(NormalizedToBool(std::numeric_limits<float>::quiet_NaN()));
}
