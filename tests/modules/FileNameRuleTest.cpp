/*
 * Runs one table of names through FileNameRule::Check under three settings, then checks the text
 * that quotes a name back to the user. Each row carries the result expected for each setting, so a
 * new case needs only a new row. The expected message is spelled out in full, so a change of
 * wording in the rule has to be matched here.
 */
#include "modules/FileNameRule.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using FileNameRule::AbsoluteNames;
using FileNameRule::Refusal;
} // namespace

// One rule for recorders and readers; where they differ is only what the caller says of absolute names.
TEST(FileNameRule, RefusesWhatLeavesTheDataFolderOrNamesNoFile)
{
    struct Case
    {
        const char* what;
        // Held as a wstring, not a pointer, so that the NUL row keeps its full 7 characters.
        std::wstring name;
        Refusal onlyChosen; // a recorder's typed name
        Refusal accepted;   // a reader's name
        // A dialog pick lifts the climbing, absolute and drive refusals; empty, folder, NUL and
        // over-long names stay refused.
        Refusal chosen;     // picked in a file dialog
    };
    // The name a\..\..\x.wav goes one folder down and two up, so it ends outside. A name that is
    // both absolute and climbing is reported as climbing. The two long rows sit on the limit: 1019
    // + 4 = 1023 characters pass, 1020 + 4 = 1024 do not.
    const Case cases[] = {
        {"plain", L"take.wav", Refusal::kNone, Refusal::kNone, Refusal::kNone},
        {"in a sub-folder", L"takes\\one.wav", Refusal::kNone, Refusal::kNone, Refusal::kNone},
        {"a dot-dot inside a part", L"a..b/..c.wav", Refusal::kNone, Refusal::kNone, Refusal::kNone},
        {"climbing", L"../x.wav", Refusal::kClimbsOut, Refusal::kClimbsOut, Refusal::kNone},
        {"climbing with backslashes", L"a\\..\\..\\x.wav", Refusal::kClimbsOut, Refusal::kClimbsOut,
         Refusal::kNone},
        {"absolute", L"/home/u/x.wav", Refusal::kAbsolute, Refusal::kNone, Refusal::kNone},
        {"absolute, climbing", L"/data/../etc/x", Refusal::kClimbsOut, Refusal::kClimbsOut, Refusal::kNone},
        {"a drive", L"C:\\x.wav", Refusal::kDrive, Refusal::kDrive, Refusal::kNone},
        {"empty", L"", Refusal::kEmpty, Refusal::kEmpty, Refusal::kEmpty},
        {"a folder", L"takes/", Refusal::kNotAFile, Refusal::kNotAFile, Refusal::kNotAFile},
        {"dot-dot alone", L"..", Refusal::kNotAFile, Refusal::kNotAFile, Refusal::kNotAFile},
        {"ends in a dot", L"a/.", Refusal::kNotAFile, Refusal::kNotAFile, Refusal::kNotAFile},
        {"NUL inside", std::wstring(L"x\0y.wav", 7), Refusal::kNul, Refusal::kNul, Refusal::kNul},
        {"1023 characters", std::wstring(1019, L'a') + L".wav", Refusal::kNone, Refusal::kNone,
         Refusal::kNone},
        {"1024 characters", std::wstring(1020, L'a') + L".wav", Refusal::kTooLong, Refusal::kTooLong,
         Refusal::kTooLong},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FileNameRule::Check(c.name, false, AbsoluteNames::kOnlyChosen), c.onlyChosen);
        EXPECT_EQ(FileNameRule::Check(c.name, false, AbsoluteNames::kAccepted), c.accepted);
        EXPECT_EQ(FileNameRule::Check(c.name, true, AbsoluteNames::kOnlyChosen), c.chosen);
        EXPECT_EQ(FileNameRule::Reason(c.accepted).empty(), c.accepted == Refusal::kNone);
    }
}

TEST(FileNameRule, MessagesQuoteAtMostAShortPartOfTheName)
{
    EXPECT_EQ(
        FileNameRule::CannotOpenText(L"../x.wav", Refusal::kClimbsOut),
        L"Can't open: ../x.wav (a relative name stays inside the plug-in's data folder and may not climb "
        L"out of it with \"..\")");
    // 261 characters: the first 260 are kept and the final b gives way to the dots.
    const std::wstring name = std::wstring(260, L'a') + L"b";
    EXPECT_EQ(FileNameRule::Quoted(name), std::wstring(260, L'a') + L"...");
    // The length 5 carries the NUL into the string; NUL and newline each turn into one question
    // mark.
    EXPECT_EQ(FileNameRule::Quoted(std::wstring(L"a\0b\nc", 5)), L"a?b?c");
}
