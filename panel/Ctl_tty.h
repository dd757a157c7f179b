#pragma once

#include "panel/Ctl_SelfDrawing.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// A small read-only console: the last lines a DSP module printed with "prnt". The lines are not
// stored; the console starts empty.
class Ctl_tty : public Ctl_SelfDrawing
{
    DECLARE_SERIAL(Ctl_tty, Ctl_SelfDrawing, 1)

public:
    static constexpr size_t kShownLines = 7;
    static constexpr int32_t kLineHeight = 12;

    Ctl_tty() : Ctl_tty(nullptr) {}
    explicit Ctl_tty(Module_Info* moduleType) : Ctl_SelfDrawing(moduleType) { SetDatatype(0); }

    // "prnt" carries one text: each line of it waits to be shown, then the console refreshes.
    void OnMessage(int32_t messageId, my_input_stream& stream) override;
    // Shows the waiting lines and redraws.
    void Refresh() override;
    // "<CLS>" empties the console; other lines beginning with '<' are not shown.
    void AddLine(const std::wstring& line);
    void OnPaint(CVisualOb* visual, CDC& dc) override;
    CSize GetPreferredSize() override { return {200, 100}; }

    const std::deque<std::wstring>& Lines() const { return m_lines; }

private:
    std::deque<std::wstring> m_lines;
    std::vector<std::wstring> m_pending;
};
