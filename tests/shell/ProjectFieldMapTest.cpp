#include "examples/ExampleProjects.h"
#include "shell/PluginTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace plugin_test;

namespace
{
uint16_t U16(const std::vector<uint8_t>& bytes, size_t at)
{
    return uint16_t(bytes[at] | bytes[at + 1] << 8);
}
} // namespace

// The map covers the archive field by field, in order and without gaps, and asking for it changes no
// byte; every field's kind matches what its bytes hold.
TEST(ProjectFieldMap, FieldsTileTheArchiveAndMatchTheirBytesForEveryExampleAndVersion)
{
    EnsureRegistered();
    ModuleRegistry& registry = ModuleRegistry::Instance();
    for (const ExampleProject& example : kExampleProjects)
    {
        SCOPED_TRACE(example.fileName);
        std::vector<ProjectField> fields;
        const std::vector<uint8_t> mapped = example.make(registry, &fields);
        EXPECT_EQ(mapped, example.make(registry)) << "the map does not change the bytes";
        ASSERT_FALSE(fields.empty());
        size_t at = 0;
        size_t references = 0;
        for (const ProjectField& f : fields)
        {
            ASSERT_EQ(f.offset, at) << "no gap and no overlap";
            ASSERT_GT(f.size, 0u);
            ASSERT_GE(f.end, f.offset + f.size);
            ASSERT_LE(f.end, mapped.size());
            switch (f.kind)
            {
                case ProjectFieldKind::Number:
                    EXPECT_TRUE(f.size == 1 || f.size == 2 || f.size == 4 || f.size == 8) << f.offset;
                    EXPECT_EQ(f.end, f.offset + f.size);
                    break;
                case ProjectFieldKind::Text:
                    // The marker of a stored text: 0xFF, then 0xFFFE.
                    EXPECT_EQ(mapped[f.offset], 0xFF) << f.offset;
                    EXPECT_EQ(U16(mapped, f.offset + 1), 0xFFFE) << f.offset;
                    break;
                case ProjectFieldKind::Reference:
                {
                    ++references;
                    const uint16_t tag = U16(mapped, f.offset);
                    // Only a new object's reference stands for more than its own bytes.
                    const bool makesObject = tag == 0xFFFF || (tag & 0x8000) != 0;
                    if (!makesObject)
                    {
                        EXPECT_EQ(f.end, f.offset + f.size) << f.offset;
                    }
                    break;
                }
                default:
                    break;
            }
            at += f.size;
        }
        EXPECT_EQ(at, mapped.size());
        EXPECT_GT(references, 10u);
        // The root is the first object the archive makes; its record runs to the module descriptions.
        const auto root =
            std::find_if(fields.begin(), fields.end(),
                         [](const ProjectField& f) { return f.kind == ProjectFieldKind::Reference; });
        ASSERT_NE(root, fields.end());
        EXPECT_GT(root->end, root->offset + mapped.size() / 4);
    }
}

// An older version's gates map as well (counts in the variable-width form).
TEST(ProjectFieldMap, OlderVersionsMapTheirCounts)
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    auto* top = writer.AddContainer(writer.Root(), L"Top");
    writer.AddModule(top, L"1 KHz Tone", L"Tone");
    writer.AddEmbeddedFile(L"a.txt", {1, 2, 3});
    std::vector<ProjectField> fields;
    const std::vector<uint8_t> bytes = writer.Write(95000, &fields);
    EXPECT_EQ(bytes, writer.Write(95000));
    size_t counts = 0;
    size_t covered = 0;
    for (const ProjectField& f : fields)
    {
        counts += f.kind == ProjectFieldKind::Count ? 1 : 0;
        covered += f.size;
    }
    EXPECT_GE(counts, 1u);
    EXPECT_EQ(covered, bytes.size());
}
