#pragma once

#include "core/FileVersion.h"
#include "core/FourCC.h"

#include <cstdint>
#include <string>

// The plug-in's fixed facts, in one place: its name, its maker's address, the version it reports to
// hosts, the project file versions it reads and how its VST id is formed.

inline constexpr const wchar_t* kProductName = L"Korvane";
// The toolkit maker's web address: the default vendor text and the newer-version message both show it.
inline constexpr const wchar_t* kMakerWebAddress = L"www.korvane.example";
// effGetVendorVersion.
inline constexpr int32_t kVendorVersion = 1;
// The release that can still upgrade projects older than the oldest version read here.
inline constexpr const wchar_t* kUpgradingReleaseText = L"1.1";

// The file version written and the oldest one read (the version ladder lives with the archive readers).
inline constexpr int32_t kPluginFileVersion = kCurrentFileVersion;
inline constexpr int32_t kPluginOldestFileVersion = kOldestFileVersion;

// What hosts hear as the vendor when the project names none.
inline std::wstring DefaultVendorText()
{
    return std::wstring(kProductName) + L" " + kMakerWebAddress;
}

// The VST unique id: the project's id text as four characters, the first in the most significant byte;
// a shorter text is padded with spaces, a longer one cut.
inline int32_t PluginUniqueIdFromText(const std::wstring& text)
{
    return WStringToFourCC(text);
}
