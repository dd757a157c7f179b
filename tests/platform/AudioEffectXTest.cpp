/*
 * Exercises the VST plug-in base class from both sides. Calls from the host go through the
 * function pointers in the AEffect record and arrive at the overrides in ThrowingEffect, some of
 * which throw on purpose. Calls to the host arrive at TestHost, which logs them and answers from
 * the HostLog behind g_host. The fixture sets g_host before a test creates an effect, because
 * TestHost uses the pointer unchecked. The speaker arrangement test uses static functions alone
 * and needs no host.
 */
#include "platform/vst/AudioEffectX.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
struct HostLog
{
    std::vector<VstInt32> opcodes;
    VstTimeInfo timeInfo{};
};
HostLog* g_host = nullptr;

VstIntPtr TestHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    g_host->opcodes.push_back(opcode);
    if (opcode == audioMasterVersion)
        return 2400;
    // The pointer goes back as an integer, so the effect reads the very struct the test fills in.
    if (opcode == audioMasterGetTime)
        return reinterpret_cast<VstIntPtr>(&g_host->timeInfo);
    if (opcode == audioMasterProcessEvents)
        return 1;
    return 0;
}

// Declares four programs and two parameters, which set the limits the dispatcher test probes. The
// bool passed in must outlive the effect, as the destructor writes to it.
class ThrowingEffect : public AudioEffectX
{
public:
    explicit ThrowingEffect(bool* destroyed) : AudioEffectX(TestHost, 4, 2), destroyed(destroyed)
    {
        setNumOutputs(1);
    }
    ~ThrowingEffect() override { *destroyed = true; }

    void processReplacing(float**, float** outputs, VstInt32 frames) override
    {
        // Every frame is filled before the throw, so silence afterwards can only come from the
        // caller clearing the block.
        for (VstInt32 i = 0; i < frames; ++i)
            outputs[0][i] = 1.0f;
        throw std::runtime_error("engine fault");
    }
    void getParameterName(VstInt32 index, char* text) override
    {
        if (index == 1)
            throw std::runtime_error("bad parameter");
        std::strcpy(text, "Gain");
    }
    // Refusing with -1 keeps a "no" distinct from the 0 that a failed call answers.
    VstInt32 canDo(char* text) override { return std::string(text) == "receiveVstMidiEvent" ? 1 : -1; }
    void setProgram(VstInt32 program) override
    {
        // The base class remembers the number; effGetProgram answers 3 later because of this call.
        AudioEffectX::setProgram(program);
        programCalls++;
    }

    int programCalls = 0;
    bool* destroyed;
};

class AudioEffectXTest : public ::testing::Test
{
protected:
    void SetUp() override { g_host = &host; }
    void TearDown() override { g_host = nullptr; }
    HostLog host;
};
} // namespace

TEST_F(AudioEffectXTest, DispatcherRoutesOpcodesAndContainsExceptions)
{
    bool destroyed = false;
    // Allocated with new because effClose deletes the effect; a local object would be destroyed
    // twice.
    auto* effect = new ThrowingEffect(&destroyed);
    AEffect* record = effect->getAeffect();
    ASSERT_EQ(record->magic, kEffectMagic);

    char name[32] = "x";
    EXPECT_EQ(record->dispatcher(record, effGetParamName, 0, 0, name, 0), 0);
    EXPECT_STREQ(name, "Gain");
    // A throwing operation answers 0 instead of unwinding into the host.
    EXPECT_EQ(record->dispatcher(record, effGetParamName, 1, 0, name, 0), 0);

    char yes[] = "receiveVstMidiEvent";
    char no[] = "offline";
    EXPECT_EQ(record->dispatcher(record, effCanDo, 0, 0, yes, 0), 1);
    EXPECT_EQ(record->dispatcher(record, effCanDo, 0, 0, no, 0), -1);

    // Programs outside the declared count never reach the plug-in.
    record->dispatcher(record, effSetProgram, 0, 3, nullptr, 0);
    record->dispatcher(record, effSetProgram, 0, 4, nullptr, 0);
    record->dispatcher(record, effSetProgram, 0, -1, nullptr, 0);
    // Of 3, 4 and -1 only 3 is a valid index among four programs, hence one call.
    EXPECT_EQ(effect->programCalls, 1);
    EXPECT_EQ(record->dispatcher(record, effGetProgram, 0, 0, nullptr, 0), 3);

    // Starting at 5 shows that the zeros were written: untouched samples would stay 5 and the
    // override's would be 1.
    float samples[4] = {5, 5, 5, 5};
    float* outputs[1] = {samples};
    record->processReplacing(record, nullptr, outputs, 4);
    for (float s : samples)
        EXPECT_EQ(s, 0.0f) << "a failed block must leave silence, not half-written output";

    // Neither effect nor record may be used after this call.
    record->dispatcher(record, effClose, 0, 0, nullptr, 0);
    EXPECT_TRUE(destroyed);
}

TEST_F(AudioEffectXTest, FlagsAndHostServices)
{
    bool destroyed = false;
    ThrowingEffect effect(&destroyed);
    effect.programsAreChunks(true);
    effect.isSynth(true);
    effect.canProcessReplacing(true);
    // Compares the whole word, so a flag nobody asked for fails too.
    EXPECT_EQ(effect.getAeffect()->flags, effFlagsProgramChunks | effFlagsIsSynth | effFlagsCanReplacing);
    effect.isSynth(false);
    EXPECT_EQ(effect.getAeffect()->flags & effFlagsIsSynth, 0);

    host.timeInfo.tempo = 120.0;
    VstTimeInfo* info = effect.getTimeInfo(kVstTempoValid);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->tempo, 120.0);
    VstEvents events{};
    // True because TestHost answers 1 to audioMasterProcessEvents.
    EXPECT_TRUE(effect.sendVstEventsToHost(&events));
    EXPECT_EQ(effect.getMasterVersion(), 2400);
}

TEST(SpeakerArrangement, AllocatedForItsChannelCountAndMatched)
{
    VstSpeakerArrangement* arrangement = nullptr;
    // Twelve channels exceed the eight speakers the struct declares, so the allocation has to grow
    // with the count.
    ASSERT_TRUE(AudioEffectX::allocateArrangement(&arrangement, 12));
    EXPECT_EQ(arrangement->numChannels, 12);
    arrangement->type = kSpeakerArr102;
    VstSpeakerAt(arrangement, 11)->type =
        kSpeakerLfe; // past the declared eight: must be inside the allocation

    VstSpeakerArrangement* copy = nullptr;
    ASSERT_TRUE(AudioEffectX::matchArrangement(&copy, arrangement));
    EXPECT_EQ(copy->type, kSpeakerArr102);
    EXPECT_EQ(copy->numChannels, 12);
    // Speaker 11 lies beyond the struct itself, so copying the struct alone would lose it.
    EXPECT_EQ(VstSpeakerAt(copy, 11)->type, kSpeakerLfe);

    // Takes the pointer's address so that it can also reset it to null. The copy is released
    // separately.
    AudioEffectX::deallocateArrangement(&arrangement);
    AudioEffectX::deallocateArrangement(&copy);
    EXPECT_EQ(arrangement, nullptr);
}
