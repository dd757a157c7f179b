#pragma once
// Counting what the user was told: the reports the GUI side showed, found by a piece of their text.

#include "platform/win32/MessageBox.h"

#include <cstddef>
#include <string>

namespace message_reports
{
// Reports shown so far that hold `text`.
inline size_t Holding(const std::wstring& text)
{
    size_t count = 0;
    for (const MessageBoxRecord& box : MessageBoxSink::Messages())
        count += box.text.find(text) != std::wstring::npos ? 1 : 0;
    return count;
}
} // namespace message_reports
