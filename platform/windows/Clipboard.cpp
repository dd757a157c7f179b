#include "platform/windows/Clipboard.h"

#include "platform/windows/Window.h"

namespace
{
struct ClipboardState
{
    Clipboard::Fetcher fetcher;
    const Window* pending = nullptr;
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
    // No display shows the window: there is no clipboard to paste from.
    state.pending = nullptr;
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
} // namespace Clipboard
