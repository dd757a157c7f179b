// A paste is asked for by a window and answered later, by whatever holds the clipboard: the text goes
// to the window that asked while it still holds the focus, and nowhere else.

#include "platform/windows/Clipboard.h"
#include "platform/windows/Window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
class PasteTaker : public WindowClient
{
public:
    void OnPaste(Window& /*window*/, const std::wstring& text) override { pasted.push_back(text); }
    std::vector<std::wstring> pasted;
};

// Two sibling child windows share one top-level window, and each has its own client, so a test can
// tell which of them a paste reached.
class ClipboardPaste : public ::testing::Test
{
protected:
    void SetUp() override
    {
        top = Window::CreateTopLevel({100, 50}, nullptr);
        asking = Window::Create(top, {0, 0, 50, 20}, &askingClient, 1);
        other = Window::Create(top, {50, 0, 100, 20}, &otherClient, 2);
    }
    void TearDown() override
    {
        // The fetcher is shared by all windows and a test's lambda refers to that test's local
        // variables, so it has to go before another test can ask for a paste.
        Clipboard::SetFetcher(nullptr);
        Window::Destroy(top);
    }
    PasteTaker askingClient;
    PasteTaker otherClient;
    Window* top = nullptr;
    Window* asking = nullptr;
    Window* other = nullptr;
};
} // namespace

TEST_F(ClipboardPaste, WithoutADisplayAPasteBringsNothingAndLeavesNothingWaiting)
{
    ::SetFocus(asking);
    Clipboard::RequestPaste(*asking);
    // The window still holds the focus here, so only the request that was never left waiting can
    // explain why this text is dropped.
    Clipboard::Deliver(asking, L"\u05E9\u05DC\u05D5\u05DD");
    EXPECT_TRUE(askingClient.pasted.empty());
}

TEST_F(ClipboardPaste, AnAnswerThatComesLateReachesOnlyTheWindowThatAskedWhileItHoldsTheFocus)
{
    Window* fetchedFor = nullptr;
    // Returning true promises an answer later; the fetcher itself delivers nothing, so the test
    // picks the moment by calling Deliver.
    Clipboard::SetFetcher(
        [&](Window& window)
        {
            fetchedFor = &window;
            return true;
        });
    const struct
    {
        const char* what;
        bool focusMoves;
        bool askedAgainElsewhere;
        size_t reaching;
    } cases[] = {
        {"the focus stays", false, false, 1},
        {"the focus moved on meanwhile", true, false, 0},
        {"another window asked since", false, true, 0},
    };
    for (const auto& c : cases)
    {
        askingClient.pasted.clear();
        otherClient.pasted.clear();
        ::SetFocus(asking);
        Clipboard::RequestPaste(*asking);
        EXPECT_EQ(fetchedFor, asking) << c.what;
        EXPECT_TRUE(askingClient.pasted.empty()) << c.what << ": nothing before the answer";
        if (c.focusMoves)
            ::SetFocus(other);
        // The focus stays on the first window in this case, so its answer is refused only because
        // the newer request took the place of its own.
        if (c.askedAgainElsewhere)
            Clipboard::RequestPaste(*other);
        Clipboard::Deliver(asking, L"\u65E5\u672C");
        EXPECT_EQ(askingClient.pasted.size(), c.reaching) << c.what;
        EXPECT_TRUE(otherClient.pasted.empty()) << c.what;
        // No request comes before this second answer, so the count must stay as it was, whether
        // the first answer was taken or refused.
        Clipboard::Deliver(asking, L"again");
        EXPECT_EQ(askingClient.pasted.size(), c.reaching) << c.what << ": one request, one answer";
    }
}
