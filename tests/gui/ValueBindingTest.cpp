/*
 * Exercises the binding between a value, the controls attached to it and its owner, and the GUI
 * pins built on the same mechanism. A control reads through to the value it is attached to, and
 * the value calls its controls back when it changes. Small counting classes record those calls, so
 * a test compares running totals: attaching already counts as one call, and later numbers build on
 * it.
 */
#include "gui/GuiPin.h"
#include "gui/variable.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Stands in for the object that owns a value and logs which callback arrived and for whom, so a
// test can tell owner notices from control notices.
class Owner : public has_features
{
public:
    void OnFeatureChanged(generic_feature* variable) override { changed.push_back(variable); }
    void OnControlValueChanged(generic_control* control) override { controlValue.push_back(control); }
    void OnControlMetadataChanged(generic_control* control) override { controlMeta.push_back(control); }
    std::vector<generic_feature*> changed;
    std::vector<generic_control*> controlValue;
    std::vector<generic_control*> controlMeta;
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

// Counts into a variable of the test, which lets the test read the total after the pin has been
// given the delegate. That variable has to exist as long as Invoke can be called.
class CountingDelegate : public IGuiPinUpdateDelegate
{
public:
    explicit CountingDelegate(int& count) : m_count(count) {}
    void Invoke(int32_t) override { ++m_count; }

private:
    int& m_count;
};
} // namespace

TEST(ValueBinding, SetOperationsNotifyTheRightParties)
{
    Owner owner;
    variable_addin<int32_t, MetaData_none> value(&owner);
    CountingControl<int32_t, MetaData_none> a, b;
    ASSERT_TRUE(a.Attach(&value));
    ASSERT_TRUE(b.Attach(&value));
    EXPECT_EQ(a.values, 1); // attaching reads the value once
    EXPECT_EQ(a.metas, 1);

    // Passing &a names the sender: a stays at 1 while b goes from 1 to 2.
    value.SetFromControl(5, &a); // everyone but the sender, and the owner
    EXPECT_EQ(a.values, 1);
    EXPECT_EQ(b.values, 2);
    EXPECT_EQ(owner.changed.size(), 1u);

    value.SetValue(6); // all controls, never the owner
    EXPECT_EQ(a.values, 2);
    EXPECT_EQ(b.values, 3);
    EXPECT_EQ(owner.changed.size(), 1u);

    value.SetValue(6); // unchanged: nobody
    value.SetFromControl(6, nullptr);
    value.SetSilently(7);
    EXPECT_EQ(a.values, 2);
    EXPECT_EQ(b.values, 3);
    EXPECT_EQ(owner.changed.size(), 1u);
    // The silent set reached no callback, yet the control sees 7, because it reads from the
    // variable and holds no stale copy.
    EXPECT_EQ(a.GetValue(), 7);
}

TEST(ValueBinding, NaNAlwaysCountsAsChanged)
{
    variable<float, MetaData_none> value(NAN);
    CountingControl<float, MetaData_none> c;
    c.Attach(&value);
    value.SetValue(NAN);
    // NaN compares unequal even to itself, so setting it again passes the "has it changed" test:
    // one call for attaching and one for the set.
    EXPECT_EQ(c.values, 2);
}

TEST(ValueBinding, AttachingToAnotherTypeOrPolicyFailsAndReadsTheDummy)
{
    variable<float, MetaData_ranged<float>> ranged(MetaData_ranged<float>(10.f, 0.f), 3.f);
    control_std<float, MetaData_none> control;
    // The value type float agrees, but the metadata policy differs, and that is enough to refuse.
    EXPECT_FALSE(control.Attach(&ranged));
    EXPECT_FALSE(control.IsAttached());
    EXPECT_EQ(control.GetValue(), 0.0f);
    control.SetValueFromControl(9.f); // goes nowhere
    EXPECT_EQ(ranged.GetValue(), 3.f);
    EXPECT_FALSE(ranged.HasControls());
}

TEST(ValueBinding, DeletingAValueDetachesItsControlsAndAttachMovesAControl)
{
    // On the heap, so that the value can be destroyed while control a is still attached.
    auto* value = new variable<std::wstring, MetaData_none>(L"x");
    variable<std::wstring, MetaData_none> other(L"y");
    CountingControl<std::wstring, MetaData_none> a, b;
    a.Attach(value);
    b.Attach(value);
    b.Attach(&other); // leaves the first value
    EXPECT_EQ(value->Controls().size(), 1u);
    delete value;
    EXPECT_FALSE(a.IsAttached());
    // A detached control stays usable and reads an empty default.
    EXPECT_EQ(a.GetValue(), L"");
    EXPECT_EQ(b.GetValue(), L"y");
}

TEST(ValueBinding, MetadataChangesRefreshControlsOnlyWhenTheEnumListChanges)
{
    variable_addin<int16_t, MetaData_enum> value;
    CountingControl<int16_t, MetaData_enum> c;
    c.Attach(&value);
    value.SetEnumList(L"a,b");
    value.SetEnumList(L"a,b");
    // One refresh for attaching and one for the first list. The same text again adds none, unlike
    // the file extension below, where two equal sets bring the total to three.
    EXPECT_EQ(c.metas, 2);
    EXPECT_EQ(c.values, 2);

    variable_addin<std::wstring, MetaData_filename> file;
    CountingControl<std::wstring, MetaData_filename> f;
    f.Attach(&file);
    const char16_t wav[] = u"wav";
    // Sizes are in bytes: three UTF-16 characters make 6, without the terminator.
    file.SetField(kFieldFileExtension, wav, 6);
    file.SetField(kFieldFileExtension, wav, 6);
    EXPECT_EQ(f.metas, 3);
    EXPECT_EQ(file.GetExtension(), L"wav");
}

TEST(ValueBinding, MetadataFieldsAnswerTheirTypesAndBytes)
{
    MetaData_enum e(L"one=1,two");
    // A marker value that shows whether GetFieldType wrote to the argument: on failure (-1) it
    // must still be -5.
    int32_t type = -5;
    EXPECT_EQ(e.GetFieldType(kFieldEnumList, type), 0);
    EXPECT_EQ(type, 1);
    type = -5;
    EXPECT_EQ(e.GetFieldType(kFieldRangeMinimum, type), -1);
    EXPECT_EQ(type, -5);
    void* data = nullptr;
    int32_t size = 0;
    e.GetField(kFieldEnumList, &data, &size);
    // "one=1,two" has nine characters of two bytes each, so 18, with no terminator counted.
    EXPECT_EQ(size, 18);
    // The buffer belongs to the caller and must be released with delete[] as bytes.
    delete[] static_cast<uint8_t*>(data);
    // A null pointer with size 0 clears the text.
    e.SetField(kFieldEnumList, nullptr, 0);
    EXPECT_EQ(e.GetText(), L"");

    MetaData_ranged<float> r;
    EXPECT_EQ(r.GetFieldType(99, type), 0);
    EXPECT_EQ(type, 6);
    EXPECT_EQ(r.GetMaximum(), 10.f);
    MetaData_filename f;
    EXPECT_EQ(f.GetFieldType(3, type), 0);
    EXPECT_EQ(type, 1);
    MetaData_none n;
    EXPECT_EQ(n.GetFieldType(0, type), -1);
}

TEST(ValueBinding, DefaultVariableDisappearsWithItsLastControl)
{
    GuiPinIn<int32_t> pin;
    int delegates = 0;
    pin.AddDelegate(new CountingDelegate(delegates));
    // The pin has nothing attached yet, so setting a text first gives it a default variable to
    // hold the 7.
    pin.SetValueFromText(L"7");
    EXPECT_TRUE(pin.IsAttached());
    EXPECT_EQ(pin.GetValue(), 7);
    EXPECT_EQ(delegates, 1);
    pin.SetValueFromText(L"7"); // unchanged, but the pin still tells its delegates
    EXPECT_EQ(delegates, 2);
    // Declared after the pin and so destroyed first, while still attached; a dying value detaches
    // its controls.
    variable<int32_t, MetaData_none> other(3);
    pin.Attach(&other); // the default value deletes itself (ASan would see a leak otherwise)
    EXPECT_EQ(pin.GetValue(), 3);
}

TEST(ValueBinding, OutputPinRawSetsReachControlsButNotDelegates)
{
    GuiPinOut<std::wstring> out;
    int delegates = 0;
    out.AddDelegate(new CountingDelegate(delegates));
    CountingControl<std::wstring, MetaData_none> control;
    control.Attach(&out);
    const char16_t ab[] = u"ab";
    out.SetValueRaw(ab, 4, 0);
    // One call for attaching, one for the raw set. The delegates stay at 0 until a value is set
    // from text.
    EXPECT_EQ(control.values, 2);
    EXPECT_EQ(delegates, 0);
    out.SetValueFromText(L"cd");
    EXPECT_EQ(control.values, 3);
    EXPECT_EQ(delegates, 1);

    void* data = nullptr;
    int32_t size = 0;
    out.GetValueRaw(&data, &size, 0);
    // Two characters, "cd", at two bytes each.
    EXPECT_EQ(size, 4);
    delete[] static_cast<uint8_t*>(data);
    // Three bytes hold one whole character of two bytes, so "a" remains.
    out.SetValueRaw(ab, 3, 0); // odd size drops the last byte
    EXPECT_EQ(out.GetValue(), L"a");
}

TEST(ValueBinding, BoolPinsReadNonZeroIntegersAsTrue)
{
    const struct
    {
        const wchar_t* text;
        bool expected;
    } cases[] = {{L"2", true}, {L"1", true}, {L"0", false}, {L"abc", false}, {L"", false}};
    for (const auto& c : cases)
    {
        GuiPinOut<bool> pin;
        // Starts from true, so that an expected false proves the second text was applied and is
        // not just the initial state. "abc" and the empty text have no number in them and count as
        // 0.
        pin.SetValueFromText(L"1");
        pin.SetValueFromText(c.text);
        EXPECT_EQ(pin.GetValue(), c.expected) << std::string(c.text, c.text + wcslen(c.text));
    }
}
