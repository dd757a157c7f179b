/*
 * Frames one UTF-16 text as a single message, written field by field straight into the shell's
 * stream, so the order of the writes is the message format.
 */
#include "modules/midi_logic/ConsolePrint.h"

#include "engine/IKvAudioMaster.h"
#include "engine/IKvShellDsp.h"
#include "engine/queues/QueueMessageHeader.h"
#include "engine/queues/my_output_stream.h"
#include "engine/ug_base.h"

#include <cstdint>

void PrintToConsole(ug_base& module, std::u16string_view text)
{
    IKvShellDsp* shell = module.master ? module.master->Shell() : nullptr;
    if (!shell)
    {
        return;
    }
    const auto count = static_cast<int32_t>(text.size());
    my_output_stream& stream = shell->DspToGuiStream();
    stream.WriteInt32(module.handle);
    stream.WriteInt32(QueueMessageId::prnt);
    // The size covers the four-byte count and two bytes a unit: three units give 10.
    stream.WriteInt32(2 * count + 4);
    stream.WriteInt32(count);
    // char16_t is UTF-16LE in memory on the targets we build for.
    stream.Write(text.data(), 2 * count);
}
