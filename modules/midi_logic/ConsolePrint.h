#pragma once

#include <string_view>

class ug_base;

// Sends a text to the module's console on the panel as a "prnt" message on the DSP-to-GUI stream: the
// handle, the id, the payload size, the count of UTF-16 units, then the units. Does nothing without a
// shell to send to.
void PrintToConsole(ug_base& module, std::u16string_view text);
