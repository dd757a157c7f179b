#pragma once

#include "mpsdk/ModuleAbi.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Texts crossing into module libraries. A module gives a buffer and its size; the host never writes past
// it: at most size - 1 characters and a terminator. A text that does not fit is cut (never inside a
// surrogate pair) and the call reports failure, so the module learns that it has a shortened text.

// UTF-16 buffer, size in characters. kResultOk when the whole text fitted, else kResultFail; a null
// buffer or a size below 1 writes nothing.
int32_t WriteModuleText(const std::u16string& text, int32_t bufferSize, gmpi::MpChar* buffer);
int32_t WriteModuleText(const std::wstring& text, int32_t bufferSize, gmpi::MpChar* buffer);

// Narrow buffer, size in bytes; true when the whole text fitted.
bool WriteModuleNarrowText(const std::string& text, intptr_t bufferSize, char* buffer);

// A zero-terminated UTF-16 text from a module, read up to maxChars characters (a module that forgets
// the terminator is not followed into foreign memory). Null reads as empty.
std::wstring ReadModuleText(const gmpi::MpChar* text, size_t maxChars = 4096);

// What both hosts of a module library say when the module declares a pin its description lacks or
// describes otherwise.
std::wstring PinDeclarationMismatchText(const std::wstring& typeName, int32_t pinId);
