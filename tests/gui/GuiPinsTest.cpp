/*
 * Checks the pins that carry values between a module and its panel, where inputs attach to an
 * output and the output holds the value. Values go in as raw bytes or text, through an input or
 * straight into the output, and come back as raw copies. Delegates record which voice was
 * reported, so the tests can tell who hears a change and who does not. The rest covers links after
 * either side is destroyed, refused sizes and voices, the pin made for each datatype code, and who
 * answers a disconnection.
 */
#include "gui/GuiArrayPin.h"
#include "gui/GuiPinDelegates.h"
#include "gui/GuiPinFactory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Records every voice its pin reports.
struct VoiceLog
{
    std::vector<int32_t> voices;
    // The lambda holds a pointer to this log, so the log must stay where it is while the pin can
    // still report.
    IGuiPinUpdateDelegate* Delegate()
    {
        return new GuiPinUpdateDelegate_D(
            [this](int32_t, int32_t, int32_t voice) { voices.push_back(voice); }, 0, 0);
    }
};

// GetValueRaw hands back an array that the caller has to delete. A size other than 4 gives -1,
// which no test here expects, so a missing value is not mistaken for 0.
float ReadFloat(IGuiPin& pin, int32_t voice)
{
    void* data = nullptr;
    int32_t size = 0;
    pin.GetValueRaw(&data, &size, voice);
    float value = -1;
    if (size == 4)
    {
        std::memcpy(&value, data, 4);
    }
    delete[] static_cast<uint8_t*>(data);
    return value;
}

class PinOwner : public HasGuiPins
{
public:
    void OnGuiPinChanged(int32_t index, int32_t voice) override { changes.push_back({index, voice}); }
    std::vector<std::pair<int32_t, int32_t>> changes;
};
} // namespace

TEST(GuiPins, WritingOneVoiceThroughAnInputChangesOnlyThatVoiceAndTellsEveryInputThenTheOutput)
{
    GuiArrayPinOut<float> out;
    GuiArrayPinIn<float> a, b;
    VoiceLog outLog, aLog, bLog;
    out.AddDelegate(outLog.Delegate());
    a.AddDelegate(aLog.Delegate());
    b.AddDelegate(bLog.Delegate());
    ASSERT_TRUE(a.Attach(&out));
    ASSERT_TRUE(b.Attach(&out));
    ASSERT_EQ(aLog.voices.size(), 128u); // attaching announces every voice once, in order
    EXPECT_EQ(aLog.voices.front(), 0);
    EXPECT_EQ(aLog.voices.back(), 127);
    // Drops the 128 reports from attaching, so that the lists below hold only what the write
    // causes. outLog needs no clearing: it expects a lone 5 below, so attaching must not report to
    // the output's delegates.
    aLog.voices.clear();
    bLog.voices.clear();

    const float v = 0.25f;
    a.SetValueRaw(&v, 4, 5);
    EXPECT_EQ(ReadFloat(out, 5), 0.25f);
    EXPECT_EQ(ReadFloat(out, 4), 0.0f);
    EXPECT_EQ(ReadFloat(b, 5), 0.25f);
    // The input that made the write is told as well, just like the other input.
    EXPECT_EQ(aLog.voices, std::vector<int32_t>{5});
    EXPECT_EQ(bLog.voices, std::vector<int32_t>{5});
    EXPECT_EQ(outLog.voices, std::vector<int32_t>{5});

    a.SetValueRaw(&v, 4, 5); // unchanged: only the output's own delegates hear it again
    EXPECT_EQ(aLog.voices.size(), 1u);
    EXPECT_EQ(bLog.voices.size(), 1u);
    EXPECT_EQ(outLog.voices, (std::vector<int32_t>{5, 5}));
}

// The counterpart of the test above: the same kind of write made on the output itself reaches the
// input's delegate, while the output's own log stays empty.
TEST(GuiPins, OutputRawSetsTellAttachedInputsButNotTheOutputsOwnDelegates)
{
    GuiArrayPinOut<int32_t> out;
    GuiArrayPinIn<int32_t> in;
    VoiceLog outLog, inLog;
    out.AddDelegate(outLog.Delegate());
    in.AddDelegate(inLog.Delegate());
    in.Attach(&out);
    inLog.voices.clear();
    const int32_t v = 9;
    out.SetValueRaw(&v, 4, 12);
    EXPECT_EQ(inLog.voices, std::vector<int32_t>{12});
    EXPECT_TRUE(outLog.voices.empty());
}

// Tries both orders of destruction, since each side has to drop its link to the other. A link left
// behind would point to a freed pin.
TEST(GuiPins, AnInputGoneOrAnOutputGoneLeavesNoLinkBehind)
{
    auto out = std::make_unique<GuiArrayPinOut<float>>();
    auto in = std::make_unique<GuiArrayPinIn<float>>();
    in->Attach(out.get());
    EXPECT_TRUE(out->HasControls());
    in.reset();
    EXPECT_FALSE(out->HasControls());

    in = std::make_unique<GuiArrayPinIn<float>>();
    in->Attach(out.get());
    out.reset();
    EXPECT_FALSE(in->IsAttached());
    const float v = 1;
    in->SetValueRaw(&v, 4, 0); // unattached: nowhere to write, nothing happens
    EXPECT_EQ(ReadFloat(*in, 0), 0.0f);
}

TEST(GuiPins, BadSizesAndVoicesAreRefusedNotIndexed)
{
    const uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Each row makes one refused write: a size that does not fit, a missing pointer or a voice out
    // of range. For example, {8, 4, 128, true, false} asks for voice 128, one past the last voice,
    // 127.
    const struct
    {
        int32_t datatype;
        int32_t size;
        int32_t voice;
        bool polyphonic;
        bool nullData;
    } refused[] = {
        {8, 3, 0, false, false}, {8, 5, 0, false, false},  {8, 4, 0, false, true},  {6, 8, 0, false, false},
        {3, 4, 0, false, false}, {4, 4, 0, false, false},  {4, 0, 0, false, false}, {1, -2, 0, false, false},
        {8, 4, -1, true, false}, {8, 4, 128, true, false}, {6, 2, 3, true, false},  {1, 4, 1000, true, false},
        {10, 4, 0, false, true},
    };
    for (const auto& c : refused)
    {
        ClassFactory* factory = CreatePinForDatatype(c.datatype);
        ASSERT_NE(factory, nullptr);
        // Direction 1 makes the output and 0 the input. The input is declared second, so it is
        // destroyed first.
        std::unique_ptr<IGuiPin> out(factory->Create(1, c.polyphonic));
        std::unique_ptr<IGuiPin> in(factory->Create(0, c.polyphonic));
        ASSERT_TRUE(
            dynamic_cast<generic_control*>(in.get())->Attach(dynamic_cast<generic_feature*>(out.get())));
        // The refused voice cannot be read back itself, so the nearest real one is watched: -1
        // becomes 0, and 128 and 1000 become 127, where a clamped write would land.
        const int32_t shown = std::clamp(c.voice, 0, 127);
        void* before = nullptr;
        int32_t beforeSize = 0;
        // Read once before both writes, so the second pass also proves that the write through the
        // input left the output alone.
        out->GetValueRaw(&before, &beforeSize, shown);
        // Straight into the output, and through the input bound to it.
        for (IGuiPin* target : {out.get(), in.get()})
        {
            target->SetValueRaw(c.nullData ? nullptr : bytes, c.size, c.voice);
            void* after = nullptr;
            int32_t afterSize = 0;
            out->GetValueRaw(&after, &afterSize, shown);
            EXPECT_EQ(beforeSize, afterSize)
                << "datatype " << c.datatype << " size " << c.size << " voice " << c.voice;
            EXPECT_EQ(std::memcmp(before, after, size_t(afterSize)), 0) << "datatype " << c.datatype;
            delete[] static_cast<uint8_t*>(after);
        }
        delete[] static_cast<uint8_t*>(before);
    }
    // A fitting size goes through, so the refusals above are not the pin ignoring everything.
    GuiPinOut<int32_t> pin;
    pin.SetValueRaw(bytes, 4, 0);
    // The bytes 1, 2, 3, 4 are read with the lowest first, which gives 0x04030201.
    EXPECT_EQ(pin.GetValue(), 0x04030201);
}

TEST(GuiPins, TheFactoryMakesThePinOfEachDatatypeAndNoneForTheOthers)
{
    // Code 0 is the one row whose pin reports another datatype, 8; the other codes report
    // themselves.
    const struct
    {
        int32_t code;
        int32_t reported;
    } made[] = {{0, 8}, {1, 1}, {3, 3}, {4, 4}, {6, 6}, {8, 8}, {10, 10}};
    for (const auto& c : made)
    {
        ClassFactory* factory = CreatePinForDatatype(c.code);
        ASSERT_NE(factory, nullptr) << c.code;
        for (bool polyphonic : {false, true})
        {
            for (int32_t direction : {0, 1})
            {
                std::unique_ptr<IGuiPin> pin(factory->Create(direction, polyphonic));
                EXPECT_EQ(pin->GetDatatype(), c.reported) << c.code;
                EXPECT_EQ(pin->GetDirection(), direction) << c.code;
                // Inputs attach to a generic_feature, so an output has to be one and an input must
                // not be.
                const bool isOutputValue = dynamic_cast<generic_feature*>(pin.get()) != nullptr;
                EXPECT_EQ(isOutputValue, direction == 1) << c.code;
            }
        }
    }
    // -1 and 11 lie just outside the range of codes; the others are gaps within it, and all give
    // null instead of a factory.
    for (int32_t code : {-1, 2, 5, 7, 9, 11})
    {
        EXPECT_EQ(CreatePinForDatatype(code), nullptr) << code;
    }
}

TEST(GuiPins, DelegatesReachTheirOwnerAndTheDisconnectedOneAnswersForAll)
{
    PinOwner owner;
    GuiPinOut<int32_t> out;
    out.Register(&owner, 3, new GuiPinUpdateDelegate_C(&owner, 3));
    EXPECT_EQ(owner.FindPin(3), &out);
    out.SetValueFromText(L"4");
    ASSERT_EQ(owner.changes.size(), 1u);
    // The index is the 3 given at registration, and a change made by text is reported for voice 0.
    EXPECT_EQ(owner.changes[0], std::make_pair(3, 0));

    int asked = 0;
    int askedAfter = 0;
    out.AddDelegate(new GuiPinDisconnectDelegate(
        [&]
        {
            ++asked;
            // Returning true takes the disconnection, so the delegate added after this one is not
            // asked.
            return true;
        }));
    out.AddDelegate(new GuiPinDisconnectDelegate(
        [&]
        {
            ++askedAfter;
            return false;
        }));
    GuiPinIn<int32_t> in;
    in.Attach(&out);
    // Attaching is enough to bring over the value the output already had.
    EXPECT_EQ(in.GetValue(), 4);
    in.Detach();
    out.RemoveControl(&in);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(askedAfter, 0); // the first that takes the disconnection ends the asking
}

TEST(GuiPins, BlobPinsCarryTheirBytesAndIgnoreText)
{
    GuiPinOut<MpBlob> out;
    const uint8_t bytes[3] = {7, 8, 9};
    out.SetValueRaw(bytes, 3, 0);
    EXPECT_EQ(out.GetValue().GetSize(), 3);
    out.SetValueFromText(L"abc");
    // The text is not turned into bytes, but the old blob does not survive it either: the size
    // drops from 3 to 0.
    EXPECT_EQ(out.GetValue().GetSize(), 0);
}
