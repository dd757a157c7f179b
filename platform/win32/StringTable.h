#pragma once

#include <cstdint>
#include <string>

// The plug-in's string table: the names of the built-in modules and groups that are looked up by id.

// The text of the string resource id, empty when there is none. Texts are read as into a buffer of
// 100 characters, so at most 99 characters come back.
std::wstring LoadStringResource(uint32_t id);
