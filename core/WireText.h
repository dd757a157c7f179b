#pragma once

#include <cstddef>
#include <cstdint>

// Texts that travel along wires on the audio side (a text pin's value, a parameter's text on its way to
// its module) have room reserved for this many UTF-16 units (and so characters) off the audio thread,
// when the engine is built; assigning one on the audio thread then never grows a string, and its
// payload fits the engine's long payload blocks. It is far beyond a file path or anything typed into a
// text field. A stored value may be longer (a drawing no wire carries, a text a project brought): it is
// kept and saved whole, and a wire carries its beginning.
inline constexpr size_t kMaxWireTextLength = 4096;

// How many of a UTF-16LE value's `size` bytes a wire carries: at most kMaxWireTextLength units, never half
// a pair. Allocates nothing (the audio thread asks it).
size_t WireTextBytes(const void* bytes, size_t size);

// A value longer than a wire carries, stored for a parameter whose text goes along a wire: the user is told
// that the patch plays its beginning. False, and silence, when the value fits.
bool TellLongWireText(const void* bytes, int32_t size);
