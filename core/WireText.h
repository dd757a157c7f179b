#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Texts that travel along wires on the audio side (a text pin's value, a parameter's text on its way to
// its module) have room reserved for this many UTF-16 units (and so characters) off the audio thread,
// when the engine is built; assigning one on the audio thread then never grows a string, and its
// payload fits the engine's long payload blocks. It is far beyond a file path or anything typed into a
// text field. A longer text is cut to it on the GUI side, with a message, before it is queued for the
// audio side.
inline constexpr size_t kMaxWireTextLength = 4096;

// A UTF-16LE value of `size` bytes longer than kMaxWireTextLength units becomes its first units in `cut`
// (at most kMaxWireTextLength, never half a pair), and the user is told. False when the value fits.
bool CutWireText(const void* bytes, int32_t size, std::vector<uint8_t>& cut);
