#pragma once

#include <string>

// The full path of the file that holds this code: the plug-in's shared library when the runtime is
// linked into one, the program itself otherwise. Found once, from an address inside this file (dladdr),
// and made absolute.
std::wstring GetModuleFilePath();

// Replaces the answer of GetModuleFilePath (tests and tools that act for another plug-in file);
// an empty path returns to the real one.
void SetModuleFilePath(const std::wstring& path);
