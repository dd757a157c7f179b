/*
 * Checks a parameter facade through a subclass that keeps its value as plain text and a watcher
 * that counts its callbacks. The first three tests supply a datatype, a text and an enum list
 * through the virtual getters, then compare the 0 to 1 form and the display text the base class
 * makes of them. The last two follow the link between facade and watcher, which has to be undone
 * from whichever side goes first.
 */
#include "gui/generic_parameter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
// A facade over a plain value text, as a control module provides it.
class TextParameter : public generic_parameter
{
public:
    TextParameter(int32_t datatype, std::wstring value, std::wstring list = L"")
        : datatype(datatype), value(std::move(value)), list(std::move(list))
    {
    }
    bool KeepsPerPatchValues() override { return true; }
    std::wstring GetValueText() override { return value; }
    void SetValueFromText(const std::wstring& text) override
    {
        value = text;
        ++sets;
    }
    std::wstring GetName() override { return L"p"; }
    void SetName(const std::wstring&) override {}
    int32_t GetDatatype() override { return datatype; }
    std::wstring GetEnumList() override { return list; }
    std::wstring GetHint() override { return {}; }

    int32_t datatype;
    std::wstring value;
    std::wstring list;
    int sets = 0;
};

class Watcher : public ParamWatcher
{
public:
    void OnParameterValueChanged() override { ++values; }
    void OnParameterMetadataChanged() override { ++metas; }
    int values = 0;
    int metas = 0;
};
} // namespace

TEST(ParameterFacade, NormalisedFormsFollowTheDatatype)
{
    // In "range 3,6" the value 5 lies two steps into a span of three, hence 2/3. A value that no
    // entry carries, such as 4 here, gives 0 and an empty text. A list of one entry has no span to
    // divide by and gives 0.
    const struct
    {
        int32_t datatype;
        const wchar_t* value;
        const wchar_t* list;
        float normalised;
        const wchar_t* display;
    } cases[] = {
        {3, L"7.5", L"", 0.75f, L"7.5"},         {0, L"5", L"a=1,b=5,c=9", 0.5f, L"b"},
        {0, L"4", L"a=1,b=5,c=9", 0.0f, L""},    {0, L"3", L"only=3", 0.0f, L"only"},
        {0, L"5", L"range 3,6", 2.0f / 3, L"5"}, {4, L"1", L"", 1.0f, L"true"},
        {4, L"2", L"", 0.0f, L"false"},          {8, L"12", L"", 0.0f, L"12"},
    };
    for (const auto& c : cases)
    {
        TextParameter p(c.datatype, c.value, c.list);
        EXPECT_FLOAT_EQ(p.GetNormalised(), c.normalised) << c.datatype << " " << p.value.size();
        EXPECT_EQ(p.GetDisplayText(), c.display) << c.datatype;
    }
}

TEST(ParameterFacade, SetNormalisedPicksAnEnumEntryOrABoolAndLeavesOtherTypes)
{
    // The bool threshold is exclusive: 0.5 writes "0" and 0.51 writes "1". A value still reading
    // "start" shows that nothing was written, as expected for datatype 3 and for an empty enum
    // list.
    const struct
    {
        int32_t datatype;
        const wchar_t* list;
        float x;
        const wchar_t* expected;
    } cases[] = {
        {0, L"a=1,b=5,c=9", 1.0f, L"9"},
        {0, L"a=1,b=5,c=9", 0.0f, L"1"},
        {0, L"a=1,b=5,c=9", 0.5f, L"5"},
        {0, L"range 3,6", 0.6f, L"5"},
        {4, L"", 0.5f, L"0"},
        {4, L"", 0.51f, L"1"},
        {3, L"", 0.9f, L"start"},
        {0, L"", 0.5f, L"start"},
    };
    for (const auto& c : cases)
    {
        TextParameter p(c.datatype, L"start", c.list);
        p.SetNormalised(c.x);
        EXPECT_EQ(p.value, c.expected) << c.datatype << " x " << c.x;
    }
}

TEST(ParameterFacade, NormalisedValueToTextNamesTheEntryOrTheBool)
{
    TextParameter b(4, L"0");
    EXPECT_EQ(b.NormalisedValueToText(0.5f), L"false");
    EXPECT_EQ(b.NormalisedValueToText(0.51f), L"true");
    TextParameter e(0, L"1", L"a=1,b=5,c=9");
    EXPECT_EQ(e.NormalisedValueToText(0.0f), L"a");
    EXPECT_EQ(e.NormalisedValueToText(0.5f), L"b");
    EXPECT_EQ(e.NormalisedValueToText(1.0f), L"c"); // held to the last entry
    // Datatype 3 disregards the position passed in and answers with the current text.
    TextParameter d(3, L"2.5");
    EXPECT_EQ(d.NormalisedValueToText(0.9f), L"2.5");
    // The bounds are entry values, 1 and 9, not the indices 0 and 2.
    EXPECT_EQ(e.GetEnumMin(), 1);
    EXPECT_EQ(e.GetEnumMax(), 9);
}

TEST(ParameterFacade, WatchersHearValueAndMetadataAndAreLeftWatchingNothingWhenTheFacadeGoes)
{
    auto p = std::make_unique<TextParameter>(3, L"1");
    Watcher w1, w2;
    w1.Watch(p.get());
    w2.Watch(p.get());
    EXPECT_EQ(w1.values, 1); // watching reads the value at once
    p->NotifyValueChanged();
    p->NotifyValueChangedInitial();
    p->NotifyMetadataChanged();
    // One call from Watch and one from each of the two value notifications make 3; the metadata
    // notification is counted apart.
    EXPECT_EQ(w1.values, 3);
    EXPECT_EQ(w2.metas, 1);
    p->NotifyAll(10, 0); // other codes are ignored
    EXPECT_EQ(w1.values, 3);

    // Both watchers outlive the facade here, so its destruction has to clear their pointers or
    // they would dangle.
    p.reset();
    EXPECT_EQ(w1.Watched(), nullptr);
    EXPECT_EQ(w2.Watched(), nullptr);
}

TEST(ParameterFacade, WatchingAnotherFacadeLeavesTheFirst)
{
    TextParameter a(3, L"1"), b(3, L"2");
    Watcher w;
    w.Watch(&a);
    w.Watch(&b);
    EXPECT_TRUE(a.Watchers().empty());
    EXPECT_EQ(b.Watchers().size(), 1u);
    w.Watch(&b); // the same facade again keeps one link
    EXPECT_EQ(b.Watchers().size(), 1u);
    a.NotifyValueChanged();
    // Each of the three Watch calls reads the value, the repeated one included. The notification
    // from a adds nothing because w has left it.
    EXPECT_EQ(w.values, 3);
    {
        Watcher gone;
        gone.Watch(&a);
    }
    EXPECT_TRUE(a.Watchers().empty()); // a watcher destroyed first leaves no entry
}
