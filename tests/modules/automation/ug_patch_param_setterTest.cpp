/*
 * Checks the two modules that link patch parameters to module pins: ug_patch_param_setter, which
 * carries a parameter to inputs, and ug_patch_param_watcher, which carries an output back to the
 * parameter. SetterFixture builds a container with a patch manager and one float parameter, and
 * both modules share that container and engine. The tests wire pins of a Plain module by hand and
 * read the resulting state directly, without running audio.
 */
#include "modules/automation/ug_patch_param_setter.h"

#include "engine/DspPatchManager.h"
#include "engine/KvAudioMaster.h"
#include "engine/PatchStorageBase.h"
#include "engine/UPlug.h"
#include "engine/ug_container.h"
#include "modules/automation/ug_patch_param_watcher.h"
#include "presets/PresetsTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
class Plain : public ug_base
{
public:
    ug_base* CreateInstance() override { return new Plain; }
    UPlug* AddPin(int32_t direction, int32_t datatype, uint32_t plugFlags = 0)
    {
        auto* plug = new UPlug(this, direction, datatype);
        plug->flags |= plugFlags;
        plug->CreateBuffer();
        AddPlug(plug);
        return plug;
    }
};

struct SetterFixture
{
    SetterFixture()
    {
        // The parameter types are registered before one is created by number. The cast below is
        // unchecked, so type 22 has to be the float parameter.
        RegisterDspParameterTypes();
        container.master = &engine;
        manager = new DspPatchManager(&container);
        container.SetPatchManager(manager);
        parameter = static_cast<dsp_patch_parameter_float*>(manager->CreateParameterOfType(22));
        parameter->CreateStorage(128, 1);
        // The tests pass this handle to AddParameterOutput to name the parameter.
        parameter->RegisterHandle(4242);
        setter.parentContainer = &container;
        setter.master = &engine;
        watcher.parentContainer = &container;
        watcher.master = &engine;
        setter.AddPinsFromList();
        watcher.AddPinsFromList();
        module.master = &engine;
    }
    ~SetterFixture()
    {
        // The setter's and watcher's wires go with them; the module outlives neither.
    }
    // The order of the members matters. The engine is given the shell's address, so the shell
    // comes first, and destruction runs in reverse: the watcher and setter go before the module
    // they are wired to, then the container, the engine and the shell.
    RecordingShell shell;
    KvAudioMaster engine{44100.0f, &shell};
    ug_container container;
    DspPatchManager* manager = nullptr;
    dsp_patch_parameter_float* parameter = nullptr;
    Plain module;
    ug_patch_param_setter setter;
    ug_patch_param_watcher watcher;
};
} // namespace

TEST(ug_patch_param_setter, SharedOutputsOnlyForInputsThatTakeNoDefault)
{
    SetterFixture f;
    UPlug* a = f.module.AddPin(UPlug::kInput, DT_FLOAT, UPlug::kDefaultFromParamSetter | UPlug::kNoDefault);
    UPlug* b = f.module.AddPin(UPlug::kInput, DT_FLOAT, UPlug::kDefaultFromParamSetter | UPlug::kNoDefault);
    UPlug* c = f.module.AddPin(UPlug::kInput, DT_FLOAT, UPlug::kDefaultFromParamSetter);
    UPlug* d = f.module.AddPin(UPlug::kInput, DT_FLOAT, UPlug::kDefaultFromParamSetter);
    UPlug* outA = f.setter.AddParameterOutput(4242, a);
    UPlug* outB = f.setter.AddParameterOutput(4242, b);
    UPlug* outC = f.setter.AddParameterOutput(4242, c);
    UPlug* outD = f.setter.AddParameterOutput(4242, d);
    // Inputs a and b carry kNoDefault and can share one output, which then has two connections.
    // Inputs c and d lack the flag and get an output each, which makes three outputs for four
    // inputs.
    EXPECT_EQ(outA, outB);
    EXPECT_NE(outC, outD);
    EXPECT_EQ(f.setter.keys.size(), 3u);
    // Each new output was handed to the parameter, and sends its value at open.
    EXPECT_EQ(f.parameter->connectedPlugs.size(), 3u);
    EXPECT_TRUE(outC->flags & UPlug::kDefaultPending);
    EXPECT_EQ(outA->connections.size(), 2u);
}

TEST(ug_patch_param_watcher, ModuleOutputValueIsStoredMarkedAndQueued)
{
    SetterFixture f;
    UPlug* source = f.module.AddPin(UPlug::kOutput, DT_FLOAT);
    f.watcher.AddWatchedPin(f.parameter, source);
    // The assertion guards the index below: the first watched output adds one input pin, placed at
    // kFirstInput.
    ASSERT_EQ(f.watcher.pins.size(), static_cast<size_t>(ug_patch_param_watcher::kFirstInput) + 1);
    UPlug* input = f.watcher.pins[ug_patch_param_watcher::kFirstInput];
    *static_cast<float*>(input->GetValuePtr()) = 0.625f;
    // The value is written into the pin and the change is announced by hand, in that order,
    // because the watcher reads the pin when it is told of the change.
    f.watcher.OnPlugStateChange(0, input, UPlug::kOneShot);
    float stored = 0;
    std::memcpy(&stored, f.parameter->GetValueData(0, 0), 4);
    EXPECT_EQ(stored, 0.625f);
    EXPECT_TRUE(f.parameter->changedHere);
    EXPECT_TRUE(f.parameter->GetStore(0)->GetFlag(0));
    // The change must queue the parameter with the shell exactly once, besides setting both change
    // marks checked above.
    ASSERT_EQ(f.shell.pending.size(), 1u);
    EXPECT_EQ(f.shell.pending[0].first, f.parameter);
}
