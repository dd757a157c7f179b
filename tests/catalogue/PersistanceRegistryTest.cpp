/*
 * Tests a registry that creates objects from integer ids. Each id is tied to a concrete class and
 * to the base it is created through, and an object is made only when the id is known and the
 * requested base is the registered one. Two small class families play the GUI side and the audio
 * side.
 */
#include "catalogue/PersistanceRegistry.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
struct GuiParameterBase
{
    virtual ~GuiParameterBase() = default;
    virtual int Kind() const = 0;
};

struct EnumParameter : GuiParameterBase
{
    int Kind() const override { return 0; }
};

struct TextParameter : GuiParameterBase
{
    int Kind() const override { return 1; }
};

// Shares no base with GuiParameterBase, so an object of one family must not be handed out as the
// other.
struct AudioParameterBase
{
    virtual ~AudioParameterBase() = default;
};

struct AudioEnumParameter : AudioParameterBase
{
};
} // namespace

TEST(PersistanceRegistry, CreatesTheClassRegisteredUnderAnId)
{
    PersistanceRegistry registry;
    EXPECT_TRUE(registry.Register(0, new PersistanceRegister<EnumParameter, GuiParameterBase>()));
    EXPECT_TRUE(registry.Register(1, new PersistanceRegister<TextParameter, GuiParameterBase>()));
    EXPECT_TRUE(registry.Register(21, new PersistanceRegister<AudioEnumParameter, AudioParameterBase>()));
    EXPECT_EQ(registry.Count(), 3u);

    // The new object belongs to the caller, hence the unique_ptr.
    std::unique_ptr<GuiParameterBase> text(registry.CreateObject<GuiParameterBase>(1));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->Kind(), 1);
    std::unique_ptr<AudioParameterBase> audio(registry.CreateObject<AudioParameterBase>(21));
    EXPECT_NE(audio, nullptr);
}

TEST(PersistanceRegistry, UnknownIdsAndOtherSidesGiveNothing)
{
    PersistanceRegistry registry;
    registry.Register(0, new PersistanceRegister<EnumParameter, GuiParameterBase>());
    EXPECT_EQ(registry.CreateObject<GuiParameterBase>(2), nullptr);
    EXPECT_EQ(registry.Find(2), nullptr);
    // An audio-side caller asking for a GUI-side id gets no wrongly cast object.
    EXPECT_EQ(registry.CreateObject<AudioParameterBase>(0), nullptr);
}

TEST(PersistanceRegistry, SecondRegistrationOfAnIdKeepsTheFirst)
{
    PersistanceRegistry registry;
    EXPECT_TRUE(registry.Register(0, new PersistanceRegister<EnumParameter, GuiParameterBase>()));
    // The later registration is refused, so id 0 still makes an EnumParameter, whose Kind is 0. A
    // null register is refused too, and the count stays at one.
    EXPECT_FALSE(registry.Register(0, new PersistanceRegister<TextParameter, GuiParameterBase>()));
    EXPECT_FALSE(registry.Register(4, nullptr));
    std::unique_ptr<GuiParameterBase> made(registry.CreateObject<GuiParameterBase>(0));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->Kind(), 0);
    EXPECT_EQ(registry.Count(), 1u);
}
