/*
 * Checks the IO module in two ways: its registered type has one spare pin and the flag bit its
 * container looks for, and a fresh instance blocks some propagation passes while taking part in
 * another. The flag and voice passes are called directly on a module with no connections.
 */
#include "modules/midi_logic/ug_io_mod.h"

#include "catalogue/InterfaceObject.h"
#include "catalogue/ModuleRegistry.h"
#include "catalogue/Module_Info.h"
#include "engine/UPlug.h"
#include "shell/LoadTimeRegistrations.h"

#include <gtest/gtest.h>

TEST(IoMod, FreshTypeHasTheSingleSparePin)
{
    // The registrations have to run before the lookup, which depends on the type being in the
    // registry.
    RunLoadTimeRegistrations();
    Module_Info* type = ModuleRegistry::Instance().Find(L"IO Mod");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->GetFlags() & 0x4u, 0x4u); // the container finds its IO module by this bit
    ASSERT_EQ(type->DspPins().size(), 1u);
    const InterfaceObject* pin = type->DspPins().begin()->second;
    EXPECT_EQ(pin->GetName(), L"Spare");
    // The description adds nonLinear (0x1) to an audio input that lacks linearInput.
    EXPECT_EQ(pin->GetFlags(), 0x8004C | 0x1);
    EXPECT_EQ(pin->GetDefault(), L"0");
}

TEST(IoMod, DownwardAndVoicePassesStopHereButTheUpwardPassGoesThrough)
{
    ug_io_mod module;
    EXPECT_TRUE(module.flags & ug_base::kFlagVoiceBoundary);
    EXPECT_TRUE(module.flags & ug_base::kFlagDefaultSetter);

    module.PropagateFlagsDown();
    EXPECT_FALSE(module.flags & ug_base::kFlagMarkedDown);

    // A voice id of -1 is the untouched starting value; neither direction may replace it with 3.
    module.PropagateVoiceIdDown(3);
    EXPECT_EQ(module.voiceId, -1);
    module.PropagateVoiceIdUp(3);
    EXPECT_EQ(module.voiceId, -1);

    // The downward mark is set by hand, since the downward pass above leaves it clear, and the
    // upward pass must still add its own mark.
    module.flags |= ug_base::kFlagMarkedDown;
    module.PropagateFlagsUp();
    EXPECT_TRUE(module.flags & ug_base::kFlagMarkedUp);
}
