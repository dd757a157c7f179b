// kvpack: the plug-in's resource tool.
//
//   kvpack bind <plug-in> <project archive> <output> [--default-skin <folder> | --no-default-skin]
//                                                      copy of the plug-in carrying the project and the
//                                                      default skin's files (the folder "default" beside
//                                                      the plug-in, or the folder given), so the copy
//                                                      draws its controls wherever it is put; with
//                                                      --no-default-skin it carries no skin and needs a
//                                                      folder "default" beside it
//   kvpack list <file>                                 the resources of a plug-in file
//   kvpack extract <file> <type> <id> <output> [--raw] one resource; the project comes out unscrambled
//                                                      unless --raw is given
//
// The project archive given to bind is the plain archive (as the project writer makes it); bind
// scrambles it as the plug-in expects. Other resources the plug-in already carries are kept, its default
// skin too when no folder gives one. bind says what the copy carries.

#include "gui/EmbeddedSkin.h"
#include "platform/win32/CodePages.h"
#include "platform/win32/Resources.h"
#include "tools/common/ToolArguments.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
const char* const kUsage = "usage:\n"
                           "  kvpack bind <plug-in> <project archive> <output> [--default-skin <folder> | "
                           "--no-default-skin]\n"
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

// Where the copy's default skin comes from.
enum class SkinSource
{
    BesidePlugin, // the folder "default" beside the plug-in, else the skin the plug-in carries
    Folder,       // the folder given
    None,         // no skin at all
};

std::string SkinSummary(const std::vector<SkinFile>& files)
{
    size_t bytes = 0;
    for (const SkinFile& file : files)
    {
        bytes += file.bytes.size();
    }
    return std::to_string(files.size()) + " files, " + std::to_string(bytes) + " bytes";
}

// The copy's skin bundle (empty for none) and a line saying what it is; false, with the reason
// printed, when no skin can be had.
bool ChooseSkin(const std::string& plugin, SkinSource source, std::string folder,
                std::vector<uint8_t>& bundle, std::string& said)
{
    bundle.clear();
    if (source == SkinSource::None)
    {
        said = "no default skin: the copy draws its controls with a folder \"default\" beside it";
        return true;
    }
    std::vector<SkinFile> files;
    if (source == SkinSource::BesidePlugin)
    {
        folder = (std::filesystem::path(plugin).parent_path() / "default").string();
    }
    if (ReadSkinFolder(Utf8ToWString(folder), files))
    {
        bundle = PackSkinFiles(files);
        said = "default skin from " + folder + ": " + SkinSummary(files);
        return true;
    }
    if (source == SkinSource::Folder)
    {
        std::cerr << "kvpack: " << folder << " is no skin folder (it needs a global.txt)\n";
        return false;
    }
    // A copy bound before carries the skin itself.
    if (LoadResourceFromFile(plugin, kSkinResourceType, kDefaultSkinResourceId, bundle) &&
        UnpackSkinFiles(bundle, files))
    {
        said = "default skin kept from " + plugin + ": " + SkinSummary(files);
        return true;
    }
    std::cerr << "kvpack: no default skin for the copy: " << folder << " is no skin folder (it needs a "
              << "global.txt) and " << plugin << " carries none; give --default-skin <folder>, or "
              << "--no-default-skin for a copy that needs a folder \"default\" beside it\n";
    return false;
}

int Bind(const std::string& plugin, const std::string& project, const std::string& output, SkinSource source,
         const std::string& skinFolder)
{
    std::vector<uint8_t> archive;
    if (!ReadFile(project, archive))
    {
        std::cerr << "kvpack: cannot read " << project << "\n";
        return 1;
    }
    std::vector<uint8_t> skinBundle;
    std::string skinSaid;
    if (!ChooseSkin(plugin, source, skinFolder, skinBundle, skinSaid))
    {
        return 1;
    }
    const size_t projectBytes = archive.size();
    ScrambleResourceBytes(archive.data(), archive.size());
    std::vector<ResourceEntry> entries;
    if (const auto existing = ReadResourceDirectory(plugin))
    {
        for (const ResourceDirectoryEntry& e : existing->entries)
        {
            // The skin resource is always written anew (or left out).
            if (IsProject(e.type, e.id) || IsDefaultSkin(e.type, e.id))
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
    std::cout << "kvpack: bound " << output << "\n"
              << "  project " << project << ": " << projectBytes << " bytes\n"
              << "  " << skinSaid << "\n";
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
    const int screened = tool_arguments::Screen(argc, argv, "kvpack", kUsage,
                                                {{"--raw"}, {"--default-skin", true}, {"--no-default-skin"}});
    if (screened >= 0)
    {
        return screened;
    }
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "bind")
    {
        return Bind(args[1], args[2], args[3], SkinSource::BesidePlugin, {});
    }
    if (args.size() == 5 && args[0] == "bind" && args[4] == "--no-default-skin")
    {
        return Bind(args[1], args[2], args[3], SkinSource::None, {});
    }
    if (args.size() == 6 && args[0] == "bind" && args[4] == "--default-skin" && !args[5].empty())
    {
        return Bind(args[1], args[2], args[3], SkinSource::Folder, args[5]);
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
