// A file name the plug-in refuses to open, in a project rendered offline by the command-line host: the
// refusal reaches the user even though the host closes the plug-in long before a real-time host's GUI
// would have shown it.

#include "PlayTestSupport.h"
#include "WavePlayerProject.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace play_test;

TEST(FileRefusalPlay, OfflineRenderPrintsWhyAWavePlayerFileWasRefused)
{
    struct Case
    {
        const char* what;
        std::wstring fileName;
        const char* reason;
    };
    const Case cases[] = {
        {"climbing out", L"../../../../etc/passwd.wav", "a relative name stays inside"},
        {"1,024 characters", std::wstring(1020, L'a') + L".wav", "the name is longer than"},
        {"5,004 characters", std::wstring(5000, L'b') + L".wav", "the name is longer than"},
        // An empty name is a player with no file yet: nothing to say, in real time or offline.
        {"empty", L"", nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        PlayFolder folder("kv-file-refusal-");
        const std::string plugin = (folder.path / "Refused.so").string();
        ASSERT_TRUE(WritePluginWithProject(WavePlayerProject(L"KvFr", c.fileName, {L"Out"}), plugin));
        for (const bool realtime : {false, true})
        {
            std::vector<std::string> arguments = {plugin, "-q", "--seconds",
                                                  "0.05", "-o", (folder.path / "out.wav").string()};
            if (realtime)
                arguments.push_back("--realtime");
            int status = -1;
            const std::string printed = RunHostWithMessages(arguments, folder.path / "printed.txt", status);
            EXPECT_TRUE(ExitedCleanly(status)) << printed;
            const char* mode = realtime ? "real time" : "offline";
            if (c.reason == nullptr)
            {
                EXPECT_EQ(printed.find("Can't open"), std::string::npos) << mode << "\n" << printed;
                continue;
            }
            EXPECT_NE(printed.find("Can't open: "), std::string::npos) << mode << "\n" << printed;
            EXPECT_NE(printed.find(c.reason), std::string::npos) << mode << "\n" << printed;
        }
    }
}
