#pragma once

#include <functional>
#include <string>

class Window;

// The text clipboard of the window layer. A window asks for a paste and gets the text later, as
// OnPaste, while it still holds the focus: on a real display the text comes from whichever program
// holds the clipboard and answers when it likes, so nothing waits for it.
namespace Clipboard
{
// Fetches the text for a window shown on a real display and hands it to Deliver when it comes;
// answers false when it cannot (the window is not shown there).
using Fetcher = std::function<bool(Window& window)>;
void SetFetcher(Fetcher fetcher);

// Asks for the clipboard's text on behalf of the window. A later request replaces an earlier one; a
// window no display shows gets nothing.
void RequestPaste(Window& window);
// The fetched text reaches the window when it still waits for it and holds the focus.
void Deliver(Window* window, const std::wstring& text);
} // namespace Clipboard
