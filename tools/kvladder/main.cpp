// kvladder: checks that the source folders include one another only down the ladder in layers.txt.
//
//   kvladder SOURCE_ROOT [LADDER_TABLE]
//
// Prints every include that climbs the ladder, as file:line: include, and exits 1 when there is one.

#include "tools/common/ToolArguments.h"
#include "tools/kvladder/Ladder.h"

#include <exception>
#include <fstream>
#include <iostream>

int main(int argc, char** argv)
{
    const char* const usage = "usage: kvladder SOURCE_ROOT [LADDER_TABLE]\n";
    const int screened = tool_arguments::Screen(argc, argv, "kvladder", usage);
    if (screened >= 0)
    {
        return screened;
    }
    if (argc < 2 || argc > 3)
    {
        std::cerr << usage;
        return 2;
    }
    try
    {
        const std::filesystem::path root = argv[1];
        const std::filesystem::path table = argc == 3 ? argv[2] : root / "tools/kvladder/layers.txt";
        std::ifstream text(table);
        if (!text)
        {
            std::cerr << "kvladder: cannot read " << table << "\n";
            return 2;
        }
        const kvladder::Ladder ladder = kvladder::ParseLadder(text);
        const auto violations = kvladder::CheckTree(ladder, root);
        for (const auto& v : violations)
        {
            std::cout << v.file << ":" << v.line << ": includes \"" << v.include
                      << "\", a folder above its own\n";
        }
        if (!violations.empty())
        {
            std::cout << violations.size() << " include(s) climb the ladder in " << table.string() << "\n";
            return 1;
        }
        std::cout << "include ladder holds\n";
        return 0;
    }
    catch (const std::exception& error)
    {
        std::cerr << "kvladder: " << error.what() << "\n";
        return 2;
    }
}
