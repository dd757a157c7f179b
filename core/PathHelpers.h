#pragma once

#include <string>

// Path texts. Both '\\' and '/' separate; stored texts keep whichever they have.

// False for an empty path; else true when the file opens for reading.
bool FileExists(const std::wstring& path);

// The text after the last separator, or the whole text.
std::wstring StripPath(const std::wstring& path);

// The text before the last '.' of the file-name part; unchanged when that part has none. The first
// character is never examined, so ".wav" is kept whole.
std::wstring StripExtension(const std::wstring& name);

// The lower-cased text after the last '.' of the file-name part, or empty.
std::wstring GetExtensionLower(const std::wstring& name);

// folder keeps its trailing separator; title has neither folder nor extension; extension is lower case.
void SplitPath(const std::wstring& path, std::wstring& folder, std::wstring& title, std::wstring& extension);

// True when some component of the path is "..": a relative name that could climb out of its folder.
bool PathClimbsOut(const std::wstring& path);

// Joins with one separator between a non-empty folder and the file: '\', or '/' when that is the
// folder's last separator. One leading separator of the file is dropped.
std::wstring CombinePathAndFile(const std::wstring& folder, const std::wstring& file);
