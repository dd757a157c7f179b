#include "engine/VoiceControlPinList.h"

#include "core/UPlug.h"
#include "engine/ug_container.h"

void VoiceControlPinList::SendToVoice(ug_base* container, int64_t time, int32_t voice, int32_t size,
                                      const void* bytes) const
{
    auto* owner = dynamic_cast<ug_container*>(container);
    for (UPlug* plug : plugs)
    {
        int64_t plugTime = time;
        if (owner != nullptr)
            plugTime = owner->ClockForContainer(plug->owner->parentContainer, time);
        plug->SendDataToVoice(plugTime, voice, size, bytes);
    }
}
