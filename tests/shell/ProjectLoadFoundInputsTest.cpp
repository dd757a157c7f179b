// Damaged projects that fuzzing found, kept as files in data/ and replayed here (the sanitizer build
// shows that each fails without leaking or reading outside its bytes).
#include "document/DocumentTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace doctest_types;

namespace
{
std::vector<uint8_t> ReadData(const std::string& name)
{
#ifdef KV_TESTS_DIR
    // __FILE__ may be relative to the build folder, which is not where ctest runs a test.
    std::ifstream in(std::filesystem::path(KV_TESTS_DIR) / "shell" / "data" / name, std::ios::binary);
#else
    std::ifstream in(std::filesystem::path(__FILE__).parent_path() / "data" / name, std::ios::binary);
#endif
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
} // namespace

TEST(ProjectLoadFoundInputs, DamagedArchivesFailWithAMessageAndLeaveNoProject)
{
    EnsureTypes();
    const struct
    {
        const char* file;
        const char* what;
        bool stored = false;       // scrambled as the plug-in file carries it
        const wchar_t* says = L""; // a part of the message, where the case pins it
    } cases[] = {
        {"plug_list_holds_pin_description.kv1", "a module's plug list holds a new pin description"},
        {"wire_end_is_pin_description.kv1", "a wire's end is a new pin description"},
        {"parameter_plug_is_pin_description.kv1", "a parameter's plug is a new pin description", true},
        // A program-name count and the first child's class tag damaged together: the parameter's plug
        // becomes an object of another class, made for that place alone.
        {"refused_program_names_and_class_tag.kv1", "a parameter's plug is a new object of another class",
         false, L"a parameter's plug is something that is not a plug."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> archive = ReadData(c.file);
        ASSERT_FALSE(archive.empty()) << c.file;
        MessageCapture messages;
        CKorvaneDocVST document;
        EXPECT_EQ(c.stored ? document.LoadProjectBytes(archive) : LoadArchive(document, archive), 0);
        EXPECT_EQ(document.GetRoot(), nullptr);
        ASSERT_FALSE(messages.Messages().empty());
        EXPECT_EQ(messages.Messages().back().icon, MessageBoxIcon::Error);
        EXPECT_NE(messages.Messages().back().text.find(c.says), std::wstring::npos);
    }
}
