#pragma once

#include "platform/win32/DynamicLibrary.h"

#include <string>

// Module libraries run inside the host process, so they are loaded only by absolute path from the data
// folder (the folder embedded files are written into); never by bare name through the system's search
// path and never from anywhere else.

// The data folder, with a trailing separator. Until the shell sets one it is the plug-in file's folder
// joined with the plug-in file's title.
std::wstring ModuleDataFolder();
void SetModuleDataFolder(const std::wstring& folder);

// The path a stored library name stands for: the data folder joined with the name's last component (on
// both separators), defaultExtension added when the name has none. Empty for a name that would leave
// the folder ("", "." and "..").
std::wstring ResolveModuleFileName(const std::wstring& fileName, const std::wstring& defaultExtension);

// Loads path when it names a regular file directly in the data folder. False otherwise, or when the
// system refuses the library; error then tells why.
bool LoadModuleLibrary(DynamicLibrary& library, const std::wstring& path, std::wstring& error);
