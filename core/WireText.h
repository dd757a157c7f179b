#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Texts that travel along wires on the audio side (a text pin's value, a parameter's text on its way to
// its module) have room reserved for this many characters off the audio thread, when the engine is
// built; assigning one on the audio thread then never grows a string. It is far beyond a file path or
// anything typed into a text field. A longer text is cut to it on the GUI side, with a message, before
// it is queued for the audio side; the audio side cuts anything that still would not fit its room.
inline constexpr size_t kMaxWireTextLength = 4096;

// Decodes UTF-16 into text within the room it already has: characters past its capacity are dropped
// (never half a pair). Allocates nothing. False when the text was cut.
bool AssignUtf16WithinCapacity(std::wstring& text, const char16_t* units, size_t count);

// A UTF-16LE value of `size` bytes longer than kMaxWireTextLength characters becomes its first
// kMaxWireTextLength characters in `cut` (a pair is never split), and the user is told. False when the
// value fits as it is.
bool CutWireText(const void* bytes, int32_t size, std::vector<uint8_t>& cut);
