#include "platform/windows/Clipboard.h"

#include "platform/windows/Window.h"

namespace
{
struct ClipboardState
{
    Clipboard::Fetcher fetcher;
    const Window* pending = nullptr;
    std::wstring text;
};

// GUI thread only, as every window.
ClipboardState& State()
{
    static ClipboardState state;
    return state;
}
} // namespace

namespace Clipboard
{
void SetFetcher(Fetcher fetcher)
{
    State().fetcher = std::move(fetcher);
}

void RequestPaste(Window& window)
{
    ClipboardState& state = State();
    state.pending = &window;
    if (state.fetcher && state.fetcher(window))
        return;
    Deliver(&window, state.text);
}

void Deliver(Window* window, const std::wstring& text)
{
    ClipboardState& state = State();
    // Only compared until it holds the focus: a window that went meanwhile takes nothing.
    if (window == nullptr || state.pending != window || GetFocus() != window)
        return;
    state.pending = nullptr;
    if (window->Client() != nullptr)
        window->Client()->OnPaste(*window, text);
    PumpMessages();
}

bool IsPending(const Window& window)
{
    return State().pending == &window;
}

void SetText(const std::wstring& text)
{
    State().text = text;
}

const std::wstring& Text()
{
    return State().text;
}
} // namespace Clipboard
