#pragma once

#include <cstddef>
#include <string>

// Conversions between wide text and the byte forms of the platform: the ANSI code page, code page
// 1252 and UTF-16. wchar_t is 32 bits here, so a std::wstring holds one code point per element; the
// UTF-16 forms that reach files and chunks are made with WStringToUtf16 / Utf16ToWString.
//
// The ANSI code page is UTF-8 on this platform; code page 1252 is the real Windows-1252 table.
// Conversions never fail: a character the target lacks becomes '?'; malformed UTF-8 reads as U+FFFD
// and a lone surrogate is written to UTF-8 as U+FFFD.
// The const char* forms stop at the first zero byte; the std::string forms convert every byte.

std::wstring AnsiToWString(const char* text);
std::wstring AnsiToWString(const std::string& text);
std::wstring AnsiStringToWString(const std::string& text);
std::wstring Cp1252ToWString(const char* text);
std::wstring Cp1252ToWString(const std::string& text);
std::wstring Utf8ToWString(const char* text);
std::wstring Utf8ToWString(const std::string& text);

std::string WStringToAnsiString(const std::wstring& text);
std::string WStringToUtf8(const std::wstring& text);
std::string WStringToCp1252(const std::wstring& text);

// Fixed-size host and plug-in buffers. An empty source writes a single terminator; a text that does
// not fit is cut to n - 1 bytes (never inside a UTF-8 sequence) and terminated. Returns the number
// of bytes written before the terminator; nothing is written when n <= 0 or buffer is null.
int WStringToAnsiBuffer(const std::wstring& text, char* buffer, int n);
int WStringToCp1252Buffer(const std::wstring& text, char* buffer, int n);

// Copies at most n - 1 characters and always terminates (when n > 0).
void WStringToWCharBuffer(const std::wstring& text, wchar_t* buffer, size_t n);

// The text up to its first NUL character.
std::wstring CStringToWString(const std::wstring& text);
std::wstring WStringToCString(const std::wstring& text);

// UTF-16 for bytes on disk and on the wire. Characters past U+FFFF become surrogate pairs and pairs
// are joined again; a lone surrogate stays a single code unit of the same value both ways.
std::u16string WStringToUtf16(const std::wstring& text);
std::wstring Utf16ToWString(const char16_t* units, size_t count);
std::wstring Utf16ToWString(const std::u16string& units);
// The same into storage the caller has: the units the text takes, written to `out` only when they fit
// in `capacity`; and the text of `count` units assigned to `text`, which allocates only when `text`
// has less room than it needs.
size_t WStringToUtf16(const std::wstring& text, char16_t* out, size_t capacity);
void AssignUtf16(std::wstring& text, const char16_t* units, size_t count);

// Case mapping as the system does it for file names and identifiers: ASCII, Latin-1 and the
// Latin, Greek and Cyrillic letters with a simple one-to-one case pair.
wchar_t LowerChar(wchar_t c);
wchar_t UpperChar(wchar_t c);
std::wstring ToLower(const std::wstring& text);
std::wstring ToUpper(const std::wstring& text);
