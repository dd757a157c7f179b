/*
 * Checks that files in lower folders do not include headers from higher ones. ParseLadder turns
 * the table into an ordered list of folders, where a later position means a higher rung, and
 * RungOf maps a path to its position. CheckTree collects the sources below those folders and
 * compares the rung of each file with the rung of every quoted include in it.
 */
#include "tools/kvladder/Ladder.h"

#include <algorithm>
#include <fstream>
#include <regex>
#include <stdexcept>

namespace kvladder
{
namespace
{
std::string Trim(const std::string& text)
{
    // Stripping '\r' as well lets a table with Windows line ends parse the same way.
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
    {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The slash test keeps "tools/kv" from claiming "tools/kvhost/a.h". The size test comes first, so
// the index is within the path.
bool IsUnder(const std::string& path, const std::string& folder)
{
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}
} // namespace

Ladder ParseLadder(std::istream& text)
{
    Ladder ladder;
    std::string line;
    int number = 0;
    while (std::getline(text, line))
    {
        ++number;
        // Without a '#', find returns npos and substr keeps the whole line.
        line = Trim(line.substr(0, line.find('#')));
        if (line.empty())
        {
            continue;
        }
        if (line.rfind("except ", 0) == 0)
        {
            ladder.exceptions.push_back(Trim(line.substr(7)));
        }
        else if (line.find_first_of(" \t") == std::string::npos)
        {
            ladder.rungs.push_back(line);
        }
        else
        {
            throw std::runtime_error("ladder table line " + std::to_string(number) +
                                     " is not a folder: " + line);
        }
    }
    return ladder;
}

int RungOf(const Ladder& ladder, const std::string& relativePath)
{
    int best = -1;
    size_t bestLength = 0;
    for (size_t i = 0; i < ladder.rungs.size(); ++i)
    {
        const std::string& folder = ladder.rungs[i];
        // The longest match wins whatever the order: with "tools" as rung 0 and "tools/common" as
        // rung 1, "tools/common/a.h" gives 1.
        if (IsUnder(relativePath, folder) && folder.size() > bestLength)
        {
            best = static_cast<int>(i);
            bestLength = folder.size();
        }
    }
    return best;
}

std::vector<Violation> CheckTree(const Ladder& ladder, const std::filesystem::path& root)
{
    // Lines are matched as text, so includes in disabled code count too; those in angle brackets
    // do not.
    static const std::regex includeLine(R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::vector<Violation> violations;
    std::vector<std::filesystem::path> files;
    for (const std::string& folder : ladder.rungs)
    {
        const auto dir = root / folder;
        if (!std::filesystem::is_directory(dir))
        {
            continue;
        }
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        {
            const auto extension = entry.path().extension();
            if (entry.is_regular_file() && (extension == ".h" || extension == ".cpp"))
            {
                files.push_back(entry.path());
            }
        }
    }
    // A folder nested in another rung yields its files twice. unique drops only neighbours, so
    // sorting comes first, and it also fixes the report order.
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());

    for (const auto& path : files)
    {
        // Forward slashes on every platform, as in the table.
        const std::string relative = std::filesystem::relative(path, root).generic_string();
        if (std::find(ladder.exceptions.begin(), ladder.exceptions.end(), relative) !=
            ladder.exceptions.end())
        {
            continue;
        }
        const int own = RungOf(ladder, relative);
        std::ifstream in(path);
        std::string line;
        int number = 0;
        while (std::getline(in, line))
        {
            ++number;
            std::smatch match;
            if (!std::regex_search(line, match, includeLine))
            {
                continue;
            }
            const std::string include = match[1];
            // Includes from the same rung pass, and one outside the ladder has rung -1 and is
            // never reported.
            if (RungOf(ladder, include) > own)
            {
                violations.push_back({relative, number, include});
            }
        }
    }
    return violations;
}
} // namespace kvladder
