/*
 * Passes samples through one at a time and keeps no state between calls, so where a run is cut
 * cannot change the result; zeros need their own test because a zero is not a denormal.
 */
#include "modules/sources/ug_denormal_stop.h"

#include "core/StringHelpers.h"
#include "core/StringIds.h"

const LibraryModuleRecord ug_denormal_stop::kRegistration = {
    L"Denormal Cleaner", 504, StringId::kGroupDiagnostic, &ModuleFrame::Factory<ug_denormal_stop>,
    kModuleFlagListsOwnPins | kModuleFlagStructureView};

void ug_denormal_stop::ProcessBlock(int32_t offset, int32_t count)
{
    const float* in = input + offset;
    float* out = output + offset;
    for (int32_t i = 0; i < count; ++i)
    {
        // -0 becomes +0 too, so the output never carries a zero with a sign.
        const float x = in[i];
        out[i] = (IsDenormal(x) || x == 0.0f) ? 0.0f : x;
    }
}
