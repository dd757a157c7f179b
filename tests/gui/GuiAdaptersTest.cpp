#include "gui/GuiAdapters.h"
#include "gui/GuiPin.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
class Owner : public has_features
{
public:
    void OnFeatureChanged(generic_feature* variable) override { changed.push_back(variable); }
    std::vector<generic_feature*> changed;
};

template<class T, class M>
class CountingControl : public control_std<T, M>
{
public:
    void OnValueChanged() override { ++values; }
    void OnMetadataChanged() override { ++metas; }
    int values = 0;
    int metas = 0;
};

using Ranged = MetaData_ranged<float>;
} // namespace

TEST(GuiAdapters, AFloatConverterRelaysAPinMoveToTheOuterValueAndTheOtherPinOnly)
{
    Owner owner;
    variable_addin<float, Ranged> outer(&owner);
    CountingControl<float, Ranged> outerView; // another control of the outer value
    outerView.Attach(&outer);
    auto* converter = dynamic_cast<in_gui_converter<float, Ranged>*>(CreateGuiConverter(6));
    ASSERT_NE(converter, nullptr);
    ASSERT_TRUE(converter->GetOuterControl()->Attach(&outer));
    CountingControl<float, MetaData_none> pinA, pinB;
    ASSERT_TRUE(pinA.Attach(converter));
    ASSERT_TRUE(pinB.Attach(converter));
    const int aBefore = pinA.values, bBefore = pinB.values, viewBefore = outerView.values;

    pinA.SetValueFromControl(3.5f);
    EXPECT_EQ(outer.GetValue(), 3.5f);
    EXPECT_EQ(pinB.GetValue(), 3.5f);
    EXPECT_EQ(pinA.values, aBefore); // the pin that moved is not told
    EXPECT_EQ(pinB.values, bBefore + 1);
    EXPECT_EQ(outerView.values, viewBefore + 1);
    EXPECT_EQ(owner.changed.size(), 1u); // the outer value's owner hears it once

    outer.SetValue(3.5f); // the value it holds: nothing at all
    EXPECT_EQ(pinA.values, aBefore);
    EXPECT_EQ(pinB.values, bBefore + 1);

    outer.SetValue(7.0f); // the owner's own change reaches both pins
    EXPECT_EQ(pinA.GetValue(), 7.0f);
    EXPECT_EQ(pinA.values, aBefore + 1);
    EXPECT_EQ(pinB.values, bBefore + 2);
    EXPECT_EQ(owner.changed.size(), 1u);
}

TEST(GuiAdapters, AnEnumListChangeOnTheOuterValueDoesNotCrossAConverter)
{
    variable<int16_t, MetaData_enum> outer;
    in_gui_converter_base* converter = CreateGuiConverter(0);
    converter->GetOuterControl()->Attach(&outer);
    CountingControl<int16_t, MetaData_none> pin;
    pin.Attach(converter->GetInnerValue());
    const int metas = pin.metas, values = pin.values;
    outer.SetEnumList(L"a,b,c");
    EXPECT_EQ(pin.metas, metas);
    EXPECT_EQ(pin.values, values);
}

TEST(GuiAdapters, RemovingTheLastInnerControlDeletesTheAdapterAndItsOuterLinks)
{
    variable<float, Ranged> outer;
    in_gui_converter_base* converter = CreateGuiConverter(6);
    converter->GetOuterControl()->Attach(&outer);
    EXPECT_TRUE(outer.HasControls());
    {
        CountingControl<float, MetaData_none> pin;
        pin.Attach(converter->GetInnerValue());
    } // the pin leaves; the converter goes with it (ASan sees a leak or a stale use otherwise)
    EXPECT_FALSE(outer.HasControls());

    variable<bool, MetaData_none> first, second;
    in_gui_splitter_base* splitter = CreateGuiSplitter(4);
    EXPECT_TRUE(splitter->AddOuter(&first));
    EXPECT_TRUE(splitter->AddOuter(&second));
    {
        CountingControl<bool, MetaData_none> inner;
        inner.Attach(splitter->GetInnerValue());
    }
    EXPECT_FALSE(first.HasControls());
    EXPECT_FALSE(second.HasControls());
}

TEST(GuiAdapters, ASplitterSpreadsAChangeFromOneOuterValueToTheOthersAndTheInnerControl)
{
    Owner o1, o2, o3;
    variable_addin<float, MetaData_none> v1(&o1), v2(&o2), v3(&o3);
    auto* splitter = CreateGuiSplitter(6);
    ASSERT_TRUE(splitter->AddOuter(&v1));
    ASSERT_TRUE(splitter->AddOuter(&v2));
    ASSERT_TRUE(splitter->AddOuter(&v3));
    CountingControl<float, Ranged> inner; // the panel control with the range
    ASSERT_TRUE(inner.Attach(splitter->GetInnerValue()));
    CountingControl<float, MetaData_none> v2View;
    v2View.Attach(&v2);
    const int innerBefore = inner.values;

    v2View.SetValueFromControl(4.0f); // a change from the second outer value
    EXPECT_EQ(v1.GetValue(), 4.0f);
    EXPECT_EQ(v3.GetValue(), 4.0f);
    EXPECT_EQ(inner.GetValue(), 4.0f);
    EXPECT_EQ(inner.values, innerBefore + 1);
    EXPECT_EQ(o1.changed.size(), 1u);
    EXPECT_EQ(o2.changed.size(), 1u); // its own control's change, not an echo
    EXPECT_EQ(o3.changed.size(), 1u);

    inner.SetValueFromControl(2.0f); // the panel control moves every outer value
    EXPECT_EQ(v1.GetValue(), 2.0f);
    EXPECT_EQ(v2.GetValue(), 2.0f);
    EXPECT_EQ(v3.GetValue(), 2.0f);
    inner.Detach();
    dynamic_cast<generic_feature*>(splitter)->RemoveControl(&inner);
}

TEST(GuiAdapters, AnOuterValueOfAnotherTypeStaysListedOnItsDummy)
{
    variable<int32_t, MetaData_none> wrongType;
    in_gui_splitter_base* splitter = CreateGuiSplitter(6);
    EXPECT_FALSE(splitter->AddOuter(&wrongType));
    EXPECT_FALSE(wrongType.HasControls());
    CountingControl<float, Ranged> inner;
    inner.Attach(splitter->GetInnerValue());
    inner.SetValueFromControl(1.0f); // reaches the dummy only
    EXPECT_EQ(wrongType.GetValue(), 0);
    // The inner control leaves with the test; the splitter deletes itself then.
}

TEST(GuiAdapters, OnlyTheFiveValueDatatypesHaveAdapters)
{
    for (int32_t code : {0, 1, 4, 6, 8})
    {
        in_gui_converter_base* converter = CreateGuiConverter(code);
        in_gui_splitter_base* splitter = CreateGuiSplitter(code);
        EXPECT_NE(converter, nullptr) << code;
        EXPECT_NE(splitter, nullptr) << code;
        // Adapters that never had an inner control are freed by their maker.
        delete converter;
        delete splitter;
    }
    for (int32_t code : {2, 3, 5, 7, 9, 10})
    {
        EXPECT_EQ(CreateGuiConverter(code), nullptr) << code;
        EXPECT_EQ(CreateGuiSplitter(code), nullptr) << code;
    }
}
