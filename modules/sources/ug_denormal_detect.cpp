#include "modules/sources/ug_denormal_detect.h"

#include "core/StringHelpers.h"
#include "core/StringIds.h"

const LibraryModuleRecord ug_denormal_detect::kRegistration = {
    L"Denormal Detector", 505, StringId::kGroupDiagnostic, &ModuleFrame::Factory<ug_denormal_detect>,
    kModuleFlagListsOwnPins | kModuleFlagStructureView};

void ug_denormal_detect::ProcessBlock(int32_t offset, int32_t count)
{
    const float* in = input + offset;
    float* out = output + offset;
    for (int32_t i = 0; i < count; ++i)
    {
        // Tested on the bit pattern: the engine runs with flush-to-zero, so comparisons see denormals as 0.
        out[i] = IsDenormal(in[i]) ? 5.0f : 0.0f;
    }
}
