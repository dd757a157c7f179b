#include "examples/poly_synth.h"

#include "fuzz/ProjectFieldMutator.h"
#include "fuzz/ProjectSeeds.h"
#include "shell/DamagedProjectPlay.h"
#include "shell/PluginTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace plugin_test;
using namespace damaged_project;

namespace
{
struct Damage
{
    size_t at = 0;
    uint8_t xorMask = 0; // 0: the file is cut at `at`
};

std::string Describe(const Damage& damage)
{
    if (damage.xorMask == 0)
    {
        return "cut to " + std::to_string(damage.at) + " bytes";
    }
    return "byte " + std::to_string(damage.at) + " xor " + std::to_string(damage.xorMask);
}

// A fixed seed: every run damages the same bytes, so a failure names a damage that can be replayed.
std::vector<Damage> SeededDamages(size_t size, int changes, int cuts)
{
    std::mt19937 random(0x4B563133u);
    std::uniform_int_distribution<size_t> position(0, size - 1);
    std::uniform_int_distribution<int> mask(1, 255);
    std::vector<Damage> damages;
    for (int i = 0; i < changes; ++i)
    {
        damages.push_back({position(random), static_cast<uint8_t>(mask(random))});
    }
    for (int i = 0; i < cuts; ++i)
    {
        damages.push_back({position(random), 0});
    }
    return damages;
}
} // namespace

// A damaged project either fails to load with a message to the user, or loads and plays: never a
// crash, never a silent refusal. Under the sanitizers this also shows no stray read or write.
TEST(ProjectMutation, SeededByteChangesAndCutsOfTheSynthExampleNeverCrashAndRefusalsSaySo)
{
    EnsureRegistered();
    const std::vector<uint8_t> original = PolySynthProject(ModuleRegistry::Instance());
    ASSERT_GT(original.size(), 100u);

    int loaded = 0;
    int refused = 0;
    for (const Damage& damage : SeededDamages(original.size(), 200, 8))
    {
        SCOPED_TRACE(Describe(damage));
        std::vector<uint8_t> bytes = original;
        if (damage.xorMask == 0)
        {
            bytes.resize(damage.at);
        }
        else
        {
            bytes[damage.at] ^= damage.xorMask;
        }
        MessageBoxSink::Clear();
        if (LoadAndPlay(bytes))
        {
            ++loaded;
            continue;
        }
        ++refused;
        EXPECT_GT(MessageBoxSink::Count(), 0u) << "a refused project tells the user why";
    }
    // Both outcomes occur, or the damage did not reach the parts that matter.
    EXPECT_GT(loaded, 0);
    EXPECT_GT(refused, 0);
}

// A host scanning many broken projects: the catalogue ends each failed load holding what it held
// before (under the sanitizers, nothing a failed load read is left behind either).
TEST(ProjectMutation, FailedLoadsLeaveTheCatalogueAsTheyFoundIt)
{
    EnsureRegistered();
    ModuleRegistry& registry = ModuleRegistry::Instance();
    const std::vector<uint8_t> original = PolySynthProject(registry);
    registry.PruneProjectDuplicates();
    const size_t types = registry.Modules().size();
    const size_t duplicates = registry.ProjectDuplicates().size();
    for (size_t cut = original.size() - 40; cut < original.size(); cut += 2)
    {
        SCOPED_TRACE(cut);
        std::vector<uint8_t> bytes(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_FALSE(LoadAndPlay(bytes));
        EXPECT_EQ(registry.Modules().size(), types);
        EXPECT_LE(registry.ProjectDuplicates().size(), duplicates);
    }
}

// The fuzz target's field-wise damage over every seed project (the examples, an automator, skins, a
// SoundFont, a hosted guest, a module library, voice host controls): containers listing themselves or
// an ancestor, modules left out of every list, directions and counts on their edges, records dropped
// or doubled. Each damaged project is refused with a message or plays. The seed is fixed, so a failure
// names the steps that replay it.
TEST(ProjectMutation, FieldWiseDamageOfEverySeedProjectIsRefusedWithAMessageOrPlays)
{
    EnsureRegistered();
    constexpr int kCasesPerSeed = 200;
    int loaded = 0;
    int refused = 0;
    for (const project_fuzz::Seed& seed : project_fuzz::ProjectSeeds(ModuleRegistry::Instance()))
    {
        ASSERT_FALSE(seed.project.fields.empty()) << seed.name;
        project_fuzz::FieldMutator mutator(0x4B56u + uint32_t(seed.name.size()));
        for (int i = 0; i < kCasesPerSeed; ++i)
        {
            project_fuzz::MappedProject project = seed.project;
            mutator.Mutate(project);
            SCOPED_TRACE(seed.name + " case " + std::to_string(i) + ": " + mutator.Described());
            MessageBoxSink::Clear();
            if (LoadAndPlay(project.archive))
            {
                ++loaded;
                continue;
            }
            ++refused;
            ASSERT_GT(MessageBoxSink::Count(), 0u) << "a refused project tells the user why";
        }
    }
    EXPECT_GT(loaded, 0);
    EXPECT_GT(refused, 0);
}
