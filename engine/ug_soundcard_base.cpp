/*
 * Fallbacks for output modules without their own: position reads zero, and a fade-out request
 * leaves gain, gainStep and fadeState unchanged.
 */
#include "engine/ug_soundcard_base.h"

float ug_soundcard_out_base::GetPosition()
{
    return 0.0f;
}

void ug_soundcard_out_base::BeginFadeOut() {}
