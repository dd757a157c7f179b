/*
 * Checks the message box calls against a sink that records boxes and answers them at once, so no
 * user is needed. MessageBoxW and AfxMessageBox feed the sink; the tests read the boxes back with
 * Messages, or with TakePending from a separate waiting list that fills only while windows are
 * switched on. MessageWindows is tested apart, on records built by hand. The sink's state is
 * reached through static calls and outlives a test, so the fixture resets it around each one, and
 * tests that name owners forget them again.
 */
#include "platform/win32/MessageBox.h"

#include "platform/gfx/Gdi.h"
#include "platform/win32/CodePages.h"
#include "platform/windows/MessageWindow.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <thread>
#include <vector>

namespace
{
// The tests share one sink, so a forced answer or a box left by one of them would change the
// counts and answers of the next.
class MessageBoxSinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MessageBoxSink::Clear();
        MessageBoxSink::SetAnswer(std::nullopt);
        // Echo is off while a test runs and on again afterwards; the test of the echo itself
        // switches it on for its own boxes.
        MessageBoxSink::SetEchoToStderr(false);
    }
    void TearDown() override
    {
        MessageBoxSink::Clear();
        MessageBoxSink::SetAnswer(std::nullopt);
        MessageBoxSink::SetEchoToStderr(true);
        // Only some tests switch windows on, so switching them off here is enough for the next
        // test to start with nothing kept waiting.
        MessageBoxSink::SetShowWindows(false);
    }
};
} // namespace

TEST_F(MessageBoxSinkTest, RecordsTextCaptionTypeAndIconInOrder)
{
    EXPECT_EQ(MessageBoxW(L"Timeout during suspend()", L"", MB_OK | MB_ICONERROR), IDOK);
    EXPECT_EQ(AfxMessageBox(L"SDK3 (internal). ID: x", MB_ICONINFORMATION), IDOK);
    // The text mixes an accented letter with a character above U+FFFF, so it comes back equal only
    // if nothing on the way narrows or splits it.
    EXPECT_EQ(MessageBoxW(L"caf\u00E9 \U0001F3B9", L"Caption", MB_ICONEXCLAMATION), IDOK);
    EXPECT_EQ(AfxMessageBox(L"plain"), IDOK);

    const auto messages = MessageBoxSink::Messages();
    // An assertion, not an expectation: the lines below index up to messages[3] and must not run
    // on a shorter list.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0].text, L"Timeout during suspend()");
    EXPECT_EQ(messages[0].icon, MessageBoxIcon::Error);
    EXPECT_EQ(messages[0].type, MB_OK | MB_ICONERROR);
    // AfxMessageBox takes no caption, and the record then holds an empty one.
    EXPECT_EQ(messages[1].caption, L"");
    EXPECT_EQ(messages[1].icon, MessageBoxIcon::Information);
    EXPECT_EQ(messages[2].text, L"caf\u00E9 \U0001F3B9");
    EXPECT_EQ(messages[2].caption, L"Caption");
    EXPECT_EQ(messages[2].icon, MessageBoxIcon::Exclamation);
    EXPECT_EQ(messages[3].icon, MessageBoxIcon::None);

    MessageBoxSink::Clear();
    EXPECT_EQ(MessageBoxSink::Count(), 0u);
}

TEST_F(MessageBoxSinkTest, IconKindsFromTypeFlags)
{
    // The icon is read from its own bits of the type, so button, default-button and topmost flags
    // beside it change nothing. An icon value that has no kind, such as 0x80, counts as None.
    const std::pair<uint32_t, MessageBoxIcon> cases[] = {
        {MB_OK, MessageBoxIcon::None},
        {MB_ICONERROR, MessageBoxIcon::Error},
        {MB_ICONSTOP | MB_YESNO, MessageBoxIcon::Error},
        {MB_ICONQUESTION, MessageBoxIcon::Question},
        {MB_ICONWARNING | MB_TOPMOST, MessageBoxIcon::Exclamation},
        {MB_ICONASTERISK | MB_DEFBUTTON2, MessageBoxIcon::Information},
        {0x80, MessageBoxIcon::None},
    };
    for (const auto& [type, icon] : cases)
    {
        EXPECT_EQ(MessageBoxSink::IconOf(type), icon) << std::hex << type;
    }
}

TEST_F(MessageBoxSinkTest, AnswersTheDefaultButtonUnlessATestForcesOne)
{
    // A default button the set does not have falls back to the first: MB_CANCELTRYCONTINUE has
    // three buttons, so MB_DEFBUTTON4 answers IDCANCEL. An unknown set is answered like a plain OK
    // box.
    const std::pair<uint32_t, int> cases[] = {
        {MB_OK, IDOK},
        {MB_OK | MB_DEFBUTTON2, IDOK}, // no second button: the first
        {MB_OKCANCEL, IDOK},
        {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_YESNO | MB_ICONQUESTION, IDYES},
        {MB_YESNO | MB_DEFBUTTON2, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, IDIGNORE},
        {MB_RETRYCANCEL, IDRETRY},
        {MB_CANCELTRYCONTINUE | MB_DEFBUTTON4, IDCANCEL},
        {0x0000000E, IDOK}, // unknown button set
    };
    for (const auto& [type, answer] : cases)
    {
        EXPECT_EQ(MessageBoxW(L"q", L"", type), answer) << std::hex << type;
    }
    // The last row of the table was the unknown button set, and the record keeps the same answer
    // the caller got.
    EXPECT_EQ(MessageBoxSink::Messages().back().answer, IDOK);

    // Without a forced answer this MB_YESNO box would give IDYES, so IDNO can only come from
    // SetAnswer.
    MessageBoxSink::SetAnswer(IDNO);
    EXPECT_EQ(MessageBoxW(L"Save?", L"", MB_YESNO), IDNO);
    EXPECT_EQ(MessageBoxSink::Messages().back().answer, IDNO);
}

TEST_F(MessageBoxSinkTest, KeepsOnlyTheNewestThousand)
{
    // Boxes 0 to 1004 are raised and 1000 are kept, so the five oldest, 0 to 4, drop out and "5"
    // becomes the front.
    for (int i = 0; i < 1005; ++i)
    {
        AfxMessageBox(std::to_wstring(i));
    }
    const auto messages = MessageBoxSink::Messages();
    ASSERT_EQ(messages.size(), 1000u);
    EXPECT_EQ(messages.front().text, L"5");
    EXPECT_EQ(messages.back().text, L"1004");
}

TEST_F(MessageBoxSinkTest, EchoesToStderrWithTheIconKind)
{
    MessageBoxSink::SetEchoToStderr(true);
    ::testing::internal::CaptureStderr();
    // The capture is already running here and echo is on; a box raised before either would be
    // missing from the log.
    MessageBoxW(L"Unable to write", L"Korvane", MB_ICONERROR);
    AfxMessageBox(L"No VoiceMute Type", MB_ICONINFORMATION);
    const std::string log = ::testing::internal::GetCapturedStderr();
    // A caption goes before the text with a colon; a box without one, as in the next check, has
    // neither caption nor colon.
    EXPECT_NE(log.find("[message box, error] Korvane: Unable to write\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[message box, information] No VoiceMute Type\n"), std::string::npos) << log;
}

// The windows take the boxes from a short list: a flood waits no further than its first boxes, and a
// program that shows no windows keeps nothing waiting.
TEST_F(MessageBoxSinkTest, OnlyTheFirstBoxesOfAFloodWaitToBeShown)
{
    MessageBoxSink::SetShowWindows(true);
    // Ten boxes more than the waiting list holds. It keeps the first ones and turns away the
    // later, the reverse of the message list, which drops its oldest.
    for (size_t i = 0; i < MessageBoxSink::kMaxPending + 10; ++i)
        AfxMessageBox(std::to_wstring(i));
    std::vector<MessageBoxRecord> pending = MessageBoxSink::TakePending();
    ASSERT_EQ(pending.size(), MessageBoxSink::kMaxPending);
    EXPECT_EQ(pending.front().text, L"0");
    EXPECT_EQ(pending.back().text, std::to_wstring(MessageBoxSink::kMaxPending - 1));
    EXPECT_TRUE(MessageBoxSink::TakePending().empty()) << "taken once";
    EXPECT_EQ(MessageBoxSink::Count(), MessageBoxSink::kMaxPending + 10) << "every box is still listed";

    // Windows are still switched on, so this box does wait; it is Clear that takes it away before
    // TakePending looks.
    AfxMessageBox(L"cleared");
    MessageBoxSink::Clear();
    EXPECT_TRUE(MessageBoxSink::TakePending().empty());

    MessageBoxSink::SetShowWindows(false);
    AfxMessageBox(L"not shown");
    EXPECT_TRUE(MessageBoxSink::TakePending().empty());
    // Clear emptied the message list too, so the one box counted is the one raised with windows
    // off: it is recorded although it never waits.
    EXPECT_EQ(MessageBoxSink::Count(), 1u);
}

// A box's picture: a long path with no space to break at wraps inside the window's text width instead
// of widening the window past the screen, and the OK button lies inside the picture.
TEST_F(MessageBoxSinkTest, AMessageWindowWrapsLongTextAndKeepsItsButtonInside)
{
    struct Case
    {
        const wchar_t* name;
        std::wstring text;
        uint32_t type;
    };
    // The rows press on different limits: one word wider than the window, one of 200000 letters
    // that would also be far too tall, an empty line between two others, and 600 short words that
    // can wrap at spaces.
    const Case cases[] = {
        {L"short", L"Save Disabled by plugin", MB_OK},
        {L"path", L"Can't open: /home/user/" + std::wstring(300, L'x') + L".wav", MB_ICONERROR},
        {L"huge name", L"Can't open: " + std::wstring(200000, L'b') + L".wav", MB_ICONERROR},
        {L"lines", std::wstring(L"line\n") + L"\n" + std::wstring(40, L'w'), MB_ICONINFORMATION},
        {L"flood of words",
         []
         {
             std::wstring t;
             for (int i = 0; i < 600; ++i)
                 t += L"word ";
             return t;
         }(),
         MB_ICONEXCLAMATION},
    };
    for (const Case& c : cases)
    {
        MessageBoxRecord box;
        box.text = c.text;
        box.type = c.type;
        box.icon = MessageBoxSink::IconOf(c.type);
        CBitmap picture;
        // Draw fills the picture and returns the button's rectangle in the picture's own
        // coordinates, which is why it can be compared with a rectangle starting at (0, 0).
        const KvRect button = MessageWindows::Draw(box, picture);
        // Copies the wide name character by character into a narrow string, which is enough for
        // the plain ASCII names of the table.
        const std::string name(c.name, c.name + std::wcslen(c.name));
        ASSERT_FALSE(picture.IsNull()) << name;
        EXPECT_LE(picture.Width(), 480) << name;
        EXPECT_LE(picture.Height(), 520) << name;
        EXPECT_TRUE(KvRect({0, 0, picture.Width(), picture.Height()}).Contains(button)) << name;
        EXPECT_FALSE(button.IsEmpty()) << name;
    }
}

// The title names the instance that speaks and keeps a caption of the box's own.
TEST_F(MessageBoxSinkTest, TitleNamesTheInstanceAndKeepsTheBoxsOwnCaption)
{
    struct Case
    {
        const wchar_t* ownerName;
        const wchar_t* caption;
        const wchar_t* title;
    };
    // With neither name the title falls back to a fixed default. A caption that equals that
    // default or the owner's name adds nothing and is left out; only a caption of its own is
    // joined on with a dash.
    const Case cases[] = {
        {L"", L"", L"Korvane"},
        {L"", L"Caption", L"Caption"},
        {L"Strings", L"", L"Strings"},
        {L"Strings", L"Korvane", L"Strings"},
        {L"Strings", L"Strings", L"Strings"},
        {L"Strings", L"Caption", L"Strings - Caption"},
    };
    for (const Case& c : cases)
    {
        MessageBoxRecord box;
        box.ownerName = c.ownerName;
        box.caption = c.caption;
        EXPECT_EQ(MessageWindows::TitleOf(box), c.title)
            << WStringToUtf8(c.ownerName) << " / " << WStringToUtf8(c.caption);
    }
}

// A box belongs to the instance the raising thread works for; the name comes with it, also when the
// instance was named only after the box was raised, and stays when the instance goes.
TEST_F(MessageBoxSinkTest, BoxesCarryTheInstanceTheThreadWorksForAndItsName)
{
    MessageBoxSink::SetShowWindows(true);
    // The sink knows an owner by its address alone, so the addresses of two local integers serve
    // as instances; their values are not used.
    int first = 0;
    int second = 0;
    MessageBoxSink::NameOwner(&first, L"First");
    {
        const MessageBoxOwnerScope outer(&first);
        AfxMessageBox(L"from the first");
        {
            // The inner scope hides the outer one until it ends, so the box raised here belongs to
            // second although first is still in force around it.
            const MessageBoxOwnerScope inner(&second);
            AfxMessageBox(L"from the second, not yet named");
        }
        std::thread other([] { AfxMessageBox(L"from another thread"); });
        // Joined while the outer scope is still open, so the missing owner of this box comes from
        // the other thread having no scope, not from the scope having ended.
        other.join();
    }
    AfxMessageBox(L"from nobody");
    // Names the second owner after its box was raised but before the waiting boxes are taken,
    // which is when the name is looked for again.
    MessageBoxSink::NameOwner(&second, L"Second");

    const std::vector<MessageBoxRecord> listed = MessageBoxSink::Messages();
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed[0].owner, &first);
    EXPECT_EQ(listed[0].ownerName, L"First");
    EXPECT_EQ(listed[1].owner, &second);
    EXPECT_EQ(listed[2].owner, nullptr) << "the scope is the raising thread's";
    EXPECT_EQ(listed[3].owner, nullptr);

    // The order matters: first is forgotten while its box still waits, so the box must carry the
    // name already and lose only the address.
    MessageBoxSink::ForgetOwner(&first);
    const std::vector<MessageBoxRecord> pending = MessageBoxSink::TakePending();
    ASSERT_EQ(pending.size(), 4u);
    EXPECT_EQ(pending[0].ownerName, L"First") << "named before its instance went";
    EXPECT_EQ(pending[0].owner, nullptr) << "a gone instance's address may name another later";
    EXPECT_EQ(pending[1].ownerName, L"Second") << "named once taken";
    EXPECT_EQ(MessageBoxSink::OwnerName(&first), L"");
    // Neither SetUp nor TearDown calls ForgetOwner, and a later test's variable may get the same
    // address, so the name is dropped here.
    MessageBoxSink::ForgetOwner(&second);
}

using MessageBoxSinkThreads = MessageBoxSinkTest;

// Copies of one plug-in file give one effect name: each instance after the first is numbered in the order
// they named themselves, naming again keeps the number, and a number freed by an instance that went is
// given to the next.
TEST_F(MessageBoxSinkTest, InstancesOfOneNameAreToldApartByNumber)
{
    const int a = 0;
    const int b = 0;
    const int c = 0;
    const int d = 0;
    const struct
    {
        const void* owner;
        const wchar_t* given; // null: the owner goes
        // The name OwnerName must give right after the step; it is empty once the owner has gone
        // or has named itself with nothing.
        const wchar_t* shown;
    } steps[] = {
        {&a, L"Strings", L"Strings"},     {&b, L"Strings", L"Strings (2)"},
        {&c, L"Other", L"Other"},         {&a, L"Strings", L"Strings"},
        {&b, L"Strings", L"Strings (2)"}, {&a, nullptr, L""},
        {&d, L"Strings", L"Strings"},     {&c, L"Strings", L"Strings (3)"},
        {&b, L"Other", L"Other"},         {&a, L"", L""},
    };
    // The steps build on each other. Once a goes, the plain "Strings" is free and d gets it; c
    // then renames itself while d and b hold 1 and 2, so it becomes "Strings (3)". That gave up
    // "Other", which b can take without a number.
    for (const auto& step : steps)
    {
        if (step.given != nullptr)
            MessageBoxSink::NameOwner(step.owner, step.given);
        else
            MessageBoxSink::ForgetOwner(step.owner);
        EXPECT_EQ(MessageBoxSink::OwnerName(step.owner), step.shown)
            << (step.given ? WStringToUtf8(step.given) : "gone");
    }
    for (const void* owner : {&a, &b, &c, &d})
        MessageBoxSink::ForgetOwner(owner);
}

TEST_F(MessageBoxSinkThreads, BoxesFromManyThreadsAreAllKept)
{
    constexpr int kThreads = 4;
    // Four threads of 100 boxes make 400, well under the 1000 the sink keeps, so a missing box
    // cannot be blamed on that limit.
    constexpr int kEach = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        // The index is captured by value, because the loop changes t while earlier threads are
        // still running.
        threads.emplace_back(
            [t]
            {
                for (int i = 0; i < kEach; ++i)
                {
                    MessageBoxW(std::to_wstring(t), L"", MB_ICONERROR);
                }
            });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    const auto messages = MessageBoxSink::Messages();
    ASSERT_EQ(messages.size(), static_cast<size_t>(kThreads * kEach));
    int perThread[kThreads] = {};
    for (const auto& m : messages)
    {
        // Each text is the number of the thread that raised it, so the counts also show a box lost
        // by one thread and doubled by another.
        ++perThread[std::stoi(m.text)];
    }
    for (int count : perThread)
    {
        EXPECT_EQ(count, kEach);
    }
}
