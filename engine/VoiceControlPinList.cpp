/*
 * Hands one value to the listed pins for a single voice; a pin without an owner gets the time
 * unconverted.
 */
#include "engine/VoiceControlPinList.h"

#include "engine/UPlug.h"
#include "engine/ug_container.h"

void VoiceControlPinList::SendToVoice(ug_container* container, int64_t time, int32_t voice, int32_t size,
                                      const void* bytes) const
{
    for (UPlug* plug : plugs)
    {
        const int64_t plugTime =
            plug->owner != nullptr ? container->ClockForContainer(plug->owner->parentContainer, time) : time;
        plug->SendDataToVoice(plugTime, voice, size, bytes);
    }
}
