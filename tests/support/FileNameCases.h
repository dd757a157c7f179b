#pragma once

// The file names a project may hand a module that opens files, and what every such module must make of
// them: the same rule, and a message that says why for each refusal.

#include <filesystem>
#include <string>
#include <vector>

namespace file_name_cases
{
struct Case
{
    const char* what;
    std::wstring name;
    bool opens;
    std::wstring report; // part of the message the refusal shows; empty: no message
};

// `file` is a file on disk (absolute); `embeddedName` the name of a file the project carries.
inline std::vector<Case> Cases(const std::filesystem::path& file, const std::wstring& embeddedName)
{
    const std::wstring path = file.wstring();
    const std::wstring climbing = L"../../../../../../.." + path;
    const std::wstring longName = std::wstring(5000, L'a') + L".wav";
    return {
        {"relative, climbing out of the data folder", climbing, false,
         L"Can't open: " + climbing +
             L" (a relative name stays inside the plug-in's data folder and may not climb out of it with "
             L"\"..\")"},
        {"absolute", path, true, L""},
        {"an old project's drive path to a file it carries", L"C:\\Samples\\" + embeddedName, true, L""},
        {"a drive path to a file it does not carry", L"D:\\elsewhere\\gone.wav", false,
         L"Can't open: D:\\elsewhere\\gone.wav (a drive letter names no folder on this system)"},
        {"5004 characters", longName, false,
         L"Can't open: " + longName.substr(0, 260) + L"... (the name is longer than 1023 characters)"},
        {"NUL inside", std::wstring(L"take\0/../x.wav", 14), false,
         L"Can't open: take?/../x.wav (the name holds a NUL character)"},
    };
}
} // namespace file_name_cases
