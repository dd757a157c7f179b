#pragma once

#include <string>

class CArchive;

// The archive form of a text, used by every text field of the project archive and the host chunk:
//   FF, FE FF (UTF-16 follows), the length in code units, the code units little-endian.
// The length is one byte below 255; else FF and a 16-bit value below 0xFFFE; else FF FF FF and a
// 32-bit value (FFFFFFFF and a 64-bit value beyond). The reader also takes the 8-bit form, whose
// length byte (or FF then 16-bit, FFFF then 32-bit) is followed by narrow text in the ANSI code page.
// Every unit of a text is stored and read, a NUL inside it too; NULs at its end are dropped on both sides.

// Raises CArchiveException endOfFile on a short read, genericException for a 64-bit length whose upper
// half is not zero.
std::wstring ReadWString(CArchive& ar);
void WriteWString(CArchive& ar, const std::wstring& text);
