// Stored pin descriptions that do not fit the module type they belong to, played by the command-line
// host: each project is refused with a message, or its module is left out and the rest plays; the host
// never crashes.

#include "PlayTestSupport.h"
#include "catalogue/ModuleRegistry.h"
#include "core/Datatype.h"
#include "core/FileVersion.h"
#include "document/writer/ProjectWriter.h"
#include "shell/LoadTimeRegistrations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace play_test;

namespace
{
// "1 KHz Tone" into the plug-in's output, with the field map of the archive.
std::vector<uint8_t> ToneProject(std::vector<ProjectField>& fields)
{
    RunLoadTimeRegistrations();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvSp";
    auto* top = writer.AddContainer(writer.Root(), L"Top");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto audioOut = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Out");
    auto* tone = writer.AddModule(top, L"1 KHz Tone", L"Tone");
    writer.Connect(writer.PlugNamed(tone, L"Signal Out"), audioOut.second);
    return writer.Write(kCurrentFileVersion, &fields);
}

std::vector<uint8_t> StoredText(const std::u16string& text)
{
    std::vector<uint8_t> out{0xFF, 0xFE, 0xFF, uint8_t(text.size())};
    for (char16_t c : text)
    {
        out.push_back(uint8_t(c));
        out.push_back(uint8_t(c >> 8));
    }
    return out;
}

// A stored pin description: its direction, name, default, list, flags, datatype and pin id, in that
// order. Each change sets one of the numbers of the tone's "Signal Out".
struct PinChange
{
    const char* name;
    int32_t flags;
    int32_t datatype;
    int32_t pinId;
    int32_t direction;
    // Otherwise the pin is taken as the type's own pin of that id and the tone plays.
    bool leftOut;
};

void Put32(std::vector<uint8_t>& archive, const ProjectField& field, int32_t value)
{
    ASSERT_EQ(field.kind, ProjectFieldKind::Number);
    ASSERT_EQ(field.size, 4u);
    std::memcpy(&archive[field.offset], &value, 4);
}

std::vector<uint8_t> ToneWithStoredPin(const PinChange& change)
{
    std::vector<ProjectField> fields;
    std::vector<uint8_t> archive = ToneProject(fields);
    const std::vector<uint8_t> name = StoredText(u"Signal Out");
    size_t at = fields.size();
    for (size_t i = 1; i + 5 < fields.size(); ++i)
    {
        const ProjectField& f = fields[i];
        if (f.kind == ProjectFieldKind::Text && f.size == name.size() &&
            std::equal(name.begin(), name.end(), archive.begin() + f.offset) &&
            fields[i - 1].kind == ProjectFieldKind::Number && fields[i + 1].kind == ProjectFieldKind::Text)
        {
            at = i;
            break;
        }
    }
    EXPECT_LT(at, fields.size()) << "the tone's pin description is stored";
    if (at == fields.size())
    {
        return archive;
    }
    Put32(archive, fields[at - 1], change.direction);
    Put32(archive, fields[at + 3], change.flags);
    Put32(archive, fields[at + 4], change.datatype);
    Put32(archive, fields[at + 5], change.pinId);
    return archive;
}

} // namespace

// A stored pin that stands for none of the type's pins (an id the type lacks, whatever its flags say
// about repeating) leaves its module out with a message, and the host plays the rest and exits 0. One
// with the id of a type's pin is taken as that pin, whatever its stored flags, direction or datatype.
TEST(StoredPinPlay, PinThatFitsNoPinOfItsTypeLeavesTheModuleOutWithAMessage)
{
    constexpr int32_t kOut = 1;
    const PinChange changes[] = {
        {"unknown id", 0, DT_AUDIO, -1, kOut, true},
        {"auto-duplicating, id -1", 0x8, DT_AUDIO, -1, kOut, true},
        {"value-field pin, id -1", 0x40, DT_AUDIO, -1, kOut, true},
        {"both, id -1", 0x48, DT_AUDIO, -1, kOut, true},
        {"auto-duplicating, id past the type's", 0x8, DT_AUDIO, 5, kOut, true},
        {"value-field pin, id past the type's", 0x40, DT_AUDIO, 1, kOut, true},
        {"auto-duplicating, the type's id", 0x8, DT_AUDIO, 0, kOut, false},
        {"value-field pin, the type's id", 0x40, DT_AUDIO, 0, kOut, false},
        {"an input where the type has an output", 0, DT_AUDIO, 0, 0, false},
        {"text where the type has audio", 0, DT_TEXT, 0, kOut, false},
    };
    for (const PinChange& change : changes)
    {
        SCOPED_TRACE(change.name);
        PlayFolder folder("kv-stored-pin-");
        const std::string plugin = (folder.path / "StoredPin.so").string();
        ASSERT_TRUE(WritePluginWithProject(ToneWithStoredPin(change), plugin));
        int status = -1;
        const std::string printed =
            RunHostWithMessages({plugin, "--rate", "44100", "--block", "64", "--seconds", "0.1", "-o",
                                 (folder.path / "out.wav").string()},
                                folder.path / "printed.txt", status);
        if (!WIFEXITED(status))
        {
            ADD_FAILURE() << "the host ends by itself\n" << printed;
            continue;
        }
        EXPECT_EQ(WEXITSTATUS(status), 0) << printed;
        const bool told =
            printed.find("The project is damaged: the module \"Tone\" has a pin its type does not "
                         "know. The module is left out.") != std::string::npos;
        EXPECT_EQ(told, change.leftOut) << printed;
        const auto channels = ReadFloatWav(folder.path / "out.wav");
        ASSERT_FALSE(channels.empty()) << printed;
        const float peak = *std::max_element(channels[0].begin(), channels[0].end());
        EXPECT_NEAR(peak, change.leftOut ? 0.0f : 0.5f, 0.001f);
    }
}
