// kvpack: the plug-in's resource tool.
//
//   kvpack bind <plug-in> <project archive> <output> [--default-skin <folder>]
//                                                      copy of the plug-in carrying the project, and
//                                                      with --default-skin the skin folder's files, so
//                                                      the copy draws its controls without a folder
//                                                      "default" beside it
//   kvpack list <file>                                 the resources of a plug-in file
//   kvpack extract <file> <type> <id> <output> [--raw] one resource; the project comes out unscrambled
//                                                      unless --raw is given
//
// The project archive given to bind is the plain archive (as the project writer makes it); bind
// scrambles it as the plug-in expects. Other resources the plug-in already carries are kept.

#include "gui/EmbeddedSkin.h"
#include "platform/win32/CodePages.h"
#include "platform/win32/Resources.h"
#include "tools/common/ToolArguments.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
const char* const kUsage = "usage:\n"
                           "  kvpack bind <plug-in> <project archive> <output> [--default-skin <folder>]\n"
                           "  kvpack list <file>\n"
                           "  kvpack extract <file> <type> <id> <output> [--raw]\n";

int Usage()
{
    std::cerr << kUsage;
    return 2;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    return !in.bad();
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

bool ParseId(const std::string& text, int32_t& id)
{
    const auto result = std::from_chars(text.data(), text.data() + text.size(), id);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

bool IsProject(const std::string& type, int32_t id)
{
    return type == kProjectResourceType && id == kProjectResourceId;
}

bool IsDefaultSkin(const std::string& type, int32_t id)
{
    return type == kSkinResourceType && id == kDefaultSkinResourceId;
}

int Bind(const std::string& plugin, const std::string& project, const std::string& output,
         const std::string& skinFolder)
{
    std::vector<uint8_t> archive;
    if (!ReadFile(project, archive))
    {
        std::cerr << "kvpack: cannot read " << project << "\n";
        return 1;
    }
    std::vector<uint8_t> skinBundle;
    if (!skinFolder.empty())
    {
        std::vector<SkinFile> files;
        if (!ReadSkinFolder(Utf8ToWString(skinFolder), files))
        {
            std::cerr << "kvpack: " << skinFolder << " is no skin folder (it needs a global.txt)\n";
            return 1;
        }
        skinBundle = PackSkinFiles(files);
    }
    ScrambleResourceBytes(archive.data(), archive.size());
    std::vector<ResourceEntry> entries;
    if (const auto existing = ReadResourceDirectory(plugin))
    {
        for (const ResourceDirectoryEntry& e : existing->entries)
        {
            if (IsProject(e.type, e.id) || (!skinBundle.empty() && IsDefaultSkin(e.type, e.id)))
            {
                continue;
            }
            ResourceEntry kept{e.type, e.id, {}};
            if (!LoadResourceFromFile(plugin, e.type, e.id, kept.data))
            {
                std::cerr << "kvpack: cannot read resource " << e.type << " " << e.id << " of " << plugin
                          << "\n";
                return 1;
            }
            entries.push_back(std::move(kept));
        }
    }
    entries.push_back({kProjectResourceType, kProjectResourceId, std::move(archive)});
    if (!skinBundle.empty())
    {
        entries.push_back({kSkinResourceType, kDefaultSkinResourceId, std::move(skinBundle)});
    }
    std::string error;
    if (!WriteLibraryWithResources(plugin, output, entries, &error))
    {
        std::cerr << "kvpack: " << error << "\n";
        return 1;
    }
    return 0;
}

int List(const std::string& file)
{
    const auto table = ReadResourceDirectory(file);
    if (!table)
    {
        std::cerr << "kvpack: " << file << " carries no resources\n";
        return 1;
    }
    for (const ResourceDirectoryEntry& e : table->entries)
    {
        std::cout << e.type << "\t" << e.id << "\t" << e.size << "\n";
    }
    return 0;
}

int Extract(const std::string& file, const std::string& type, const std::string& idText,
            const std::string& output, bool raw)
{
    int32_t id = 0;
    if (!ParseId(idText, id))
    {
        return Usage();
    }
    std::vector<uint8_t> bytes;
    if (!LoadResourceFromFile(file, type, id, bytes))
    {
        std::cerr << "kvpack: " << file << " has no resource " << type << " " << id << "\n";
        return 1;
    }
    if (IsProject(type, id) && !raw)
    {
        UnscrambleResourceBytes(bytes.data(), bytes.size());
    }
    if (!WriteFile(output, bytes))
    {
        std::cerr << "kvpack: cannot write " << output << "\n";
        return 1;
    }
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    const int screened =
        tool_arguments::Screen(argc, argv, "kvpack", kUsage, {{"--raw"}, {"--default-skin", true}});
    if (screened >= 0)
    {
        return screened;
    }
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "bind")
    {
        return Bind(args[1], args[2], args[3], {});
    }
    if (args.size() == 6 && args[0] == "bind" && args[4] == "--default-skin" && !args[5].empty())
    {
        return Bind(args[1], args[2], args[3], args[5]);
    }
    if (args.size() == 2 && args[0] == "list")
    {
        return List(args[1]);
    }
    if ((args.size() == 5 || (args.size() == 6 && args[5] == "--raw")) && args[0] == "extract")
    {
        return Extract(args[1], args[2], args[3], args[4], args.size() == 6);
    }
    return Usage();
}
