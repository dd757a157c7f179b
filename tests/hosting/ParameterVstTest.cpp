/*
 * Exercises a hosted parameter through its generic fields, with a probe plug-in loaded as the
 * guest. A test writes a field of the first parameter and then looks at the guest's value through
 * the loader, or at what TestParameterHost recorded: notices, assignment changes and the parameter
 * sent for editing. MIDI controller values take another path, in which two halves are set first
 * and then applied together.
 */
#include "hosting/parameter_vst.h"

#include "HostingTestSupport.h"
#include "core/AutomationId.h"
#include "core/Datatype.h"
#include "core/TypedValue.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
class ParameterVstTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The parameters are built from the loaded guest, so a failed load has to stop the test
        // here.
        ASSERT_EQ(loader.Load(kProbePath), 0);
        parameters = std::make_unique<TestParameterHost>(loader);
        ASSERT_EQ(parameters->owned.size(), 2u);
    }

    parameter_vst& First() { return *parameters->owned[0]; }

    // Reports a size other than T's as a failure, then copies only the bytes both sides have, so a
    // wrong size cannot overrun the value or the field.
    template<class T>
    T Field(int32_t field)
    {
        std::vector<uint8_t> bytes;
        First().GetFieldFace(field, -1, bytes);
        T value{};
        EXPECT_EQ(bytes.size(), sizeof(T)) << "field " << field;
        std::memcpy(&value, bytes.data(), std::min(bytes.size(), sizeof(T)));
        return value;
    }

    std::wstring TextField(int32_t field)
    {
        std::vector<uint8_t> bytes;
        First().GetFieldFace(field, -1, bytes);
        // Two bytes make one unit and the field carries no terminator, so 10 bytes give the five
        // letters of "shown".
        std::u16string units(bytes.size() / 2, u'\0');
        std::memcpy(units.data(), bytes.data(), units.size() * 2);
        return std::wstring(units.begin(), units.end());
    }

    TestPluginHost host;
    // Declared after the host it points to and before the parameters built on it; members are
    // destroyed in reverse, so each goes before what it uses.
    VstPluginLoader loader{&host};
    std::unique_ptr<TestParameterHost> parameters;
};
} // namespace

TEST_F(ParameterVstTest, FieldsShowTheHostedParameter)
{
    loader.SetParameter(0, 0.4f);
    EXPECT_EQ(TextField(FT_VALUE), L"shown");
    EXPECT_EQ(TextField(FT_SHORT_NAME), L"Gain");
    EXPECT_EQ(TextField(FT_MENU_ITEMS), L"Edit...=1,Clear");
    EXPECT_FLOAT_EQ(Field<float>(FT_RANGE_LO), 0.0f);
    EXPECT_FLOAT_EQ(Field<float>(FT_RANGE_HI), 1.0f);
    EXPECT_FLOAT_EQ(Field<float>(FT_DEFAULT), 0.5f) << "whatever the guest's own default";
    EXPECT_FLOAT_EQ(Field<float>(FT_NORMALIZED), 0.4f);
    EXPECT_EQ(Field<int32_t>(FT_AUTOMATION), -1);
    int32_t datatype = -1;
    First().GetFieldDatatype(FT_VALUE, datatype);
    EXPECT_EQ(datatype, DT_TEXT);
    bool persistent = false;
    First().IsPersistentParameter(persistent);
    EXPECT_TRUE(persistent);
}

TEST_F(ParameterVstTest, SettingNormalizedMovesTheGuestAndTellsWatchersTheText)
{
    const float value = 0.25f;
    First().SetFieldFace(FT_NORMALIZED, -1, &value, sizeof(value));
    EXPECT_FLOAT_EQ(loader.GetParameter(0), 0.25f);
    ASSERT_EQ(parameters->notices.size(), 2u);
    // The order matters as well: the notice with the new text comes before the one with the
    // number.
    EXPECT_EQ(parameters->notices[0].field, FT_VALUE);
    EXPECT_EQ(parameters->notices[0].data.size(), 10u) << "\"shown\" in UTF-16";
    EXPECT_EQ(parameters->notices[1].field, FT_NORMALIZED);
}

TEST_F(ParameterVstTest, MenuEditsAndClearsTheAssignment)
{
    const int32_t id = MakeAutomationId(AT_CC, 7);
    First().SetFieldFace(FT_AUTOMATION, -1, &id, sizeof(id));
    EXPECT_EQ(First().GetAutomationId(), id);
    EXPECT_EQ(parameters->mapChanges, 1);

    const int32_t edit = 1;
    First().SetFieldFace(FT_MENU_SELECTION, -1, &edit, sizeof(edit));
    EXPECT_EQ(parameters->edited, &First());

    // The menu text is "Edit...=1,Clear", so Clear takes the next number, 2.
    const int32_t clear = 2;
    First().SetFieldFace(FT_MENU_SELECTION, -1, &clear, sizeof(clear));
    EXPECT_EQ(First().GetAutomationId(), -1);
    EXPECT_EQ(parameters->mapChanges, 2);

    // A short value changes nothing.
    const uint8_t shortBytes[2] = {1, 0};
    First().SetFieldFace(FT_AUTOMATION, -1, shortBytes, sizeof(shortBytes));
    EXPECT_EQ(First().GetAutomationId(), -1);
}

TEST_F(ParameterVstTest, ControllerValuesScaleSoThatFullFourteenBitsIsOne)
{
    struct Case
    {
        int high;
        int low;
        float expected;
    };
    const Case cases[] = {
        {64, 0, 8192.0f / 16383.0f},
        {127, 127, 1.0f},
        {0, 0, 0.0f},
        {127, 0, 16256.0f / 16383.0f},
    };
    // The halves combine as high * 128 + low, divided by 16383. For 64 and 0 that is 8192 / 16383,
    // just over one half; 127 and 127 give 16383 / 16383, exactly 1. Dividing by 16384 would never
    // reach 1.
    for (const Case& c : cases)
    {
        First().SetControllerHigh(c.high);
        First().SetControllerLow(c.low);
        First().ApplyMidiControllerValue();
        EXPECT_FLOAT_EQ(loader.GetParameter(0), c.expected) << c.high << "/" << c.low;
        EXPECT_LE(loader.GetParameter(0), 1.0f);
        EXPECT_TRUE(First().TakeChanged());
    }
}
