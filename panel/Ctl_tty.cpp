/*
 * Turns each printed text into console lines and paints them. OnMessage cuts the text into
 * m_pending, Refresh passes these lines through AddLine into m_lines, and OnPaint draws that list
 * from the top.
 */
#include "panel/Ctl_tty.h"

#include "core/FourCC.h"
#include "engine/queues/my_output_stream.h"
#include "gui/Skins.h"
#include "panel/CMyBmpCtrl3.h"

void Ctl_tty::OnMessage(int32_t messageId, my_input_stream& stream)
{
    if (messageId != MakeFourCC('p', 'r', 'n', 't'))
    {
        CUG::OnMessage(messageId, stream);
        return;
    }
    std::wstring text = stream.ReadWString();
    // "a\nb" gives two lines and "a\n" gives one, because an empty rest is not queued; a line feed
    // on its own still gives an empty line.
    for (size_t feed = text.find(L'\n'); feed != std::wstring::npos; feed = text.find(L'\n'))
    {
        m_pending.push_back(text.substr(0, feed));
        text.erase(0, feed + 1);
    }
    if (!text.empty())
    {
        m_pending.push_back(text);
    }
    Refresh();
}

void Ctl_tty::Refresh()
{
    std::vector<std::wstring> pending;
    pending.swap(m_pending);
    for (const std::wstring& line : pending)
    {
        AddLine(line);
    }
    Ctl_SelfDrawing::Refresh();
}

void Ctl_tty::AddLine(const std::wstring& line)
{
    if (!line.empty() && line[0] == L'<')
    {
        if (line == L"<CLS>")
        {
            m_lines.clear();
        }
        return;
    }
    m_lines.push_back(line);
    // An eighth line pushes out the oldest.
    if (m_lines.size() > kShownLines)
    {
        m_lines.pop_front();
    }
}

void Ctl_tty::OnPaint(CVisualOb* visual, CDC& dc)
{
    SkinInfo* skin = visual->GetSkin();
    SkinFontSelection font(skin ? skin : PanelSkin(), dc, L"tty", -1);
    int32_t y = 0;
    for (const std::wstring& line : m_lines)
    {
        dc.TextOut(0, y, line);
        y += kLineHeight;
    }
}
