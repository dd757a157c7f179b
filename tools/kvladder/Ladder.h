#pragma once

// Reads the include ladder (layers.txt) and checks the quoted #include lines of a source tree against it.

#include <filesystem>
#include <istream>
#include <string>
#include <vector>

namespace kvladder
{
struct Ladder
{
    std::vector<std::string> rungs;      // folders, lowest first
    std::vector<std::string> exceptions; // files that may include any folder
};

// A line of the table that is neither a folder, an "except" line, a comment nor blank is an error.
Ladder ParseLadder(std::istream& text);

struct Violation
{
    std::string file; // relative to the source root, with '/'
    int line = 0;
    std::string include; // as written between the quotes
};

// The rung a path belongs to (its longest matching folder), or -1 when it is outside the ladder.
int RungOf(const Ladder& ladder, const std::string& relativePath);

// Every include in the ladder's folders that names a folder above the including file's own rung.
std::vector<Violation> CheckTree(const Ladder& ladder, const std::filesystem::path& root);
} // namespace kvladder
