/*
 * Paints the state of a soundfont module as a few text rows and turns clicks on them into a file
 * dialog or popup menus. The face keeps no copy of the selection: painting and menus read it from
 * the module, and choices go back to the module, whose redraw notification repaints the face.
 * OnPaint and OnLButtonUp share kRows and fixed coordinates, so a change to the layout has to be
 * made in both. The module pointer is cleared when the module is destroyed, after which the face
 * paints nothing.
 */
#include "panel/SoundfontPanelFace.h"

#include "document/Ctl_Soundfont_base.h"
#include "document/IKvDocument.h"
#include "gui/Skins.h"
#include "gui/WndOb.h"
#include "panel/CMyBmpCtrl3.h"
#include "platform/windows/Window.h"

#include <string>

namespace
{
constexpr int32_t kNotifyRedraw = 28;
constexpr int32_t kBankCount = 129;
constexpr COLORREF kOffColour = RGB(220, 80, 50);
constexpr COLORREF kRomColour = RGB(240, 0, 0);
const std::wstring kFontCategory = L"tty";

std::wstring RightAligned(int32_t value, size_t width)
{
    std::wstring text = std::to_wstring(value);
    // With width 3, 7 becomes two spaces and "7"; a longer number is left whole, and the check
    // keeps the unsigned subtraction from wrapping.
    if (text.size() < width)
    {
        text.insert(text.begin(), width - text.size(), L' ');
    }
    return text;
}

bool Inside(int32_t x, int32_t y, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    // All four edges count as inside.
    return x >= left && x <= right && y >= top && y <= bottom;
}

COLORREF Halved(COLORREF c)
{
    return RGB(GetRValue(c) / 2, GetGValue(c) / 2, GetBValue(c) / 2);
}
} // namespace

SoundfontPanelFace::SoundfontPanelFace(Ctl_Soundfont_base* module) : m_module(module)
{
    if (m_module != nullptr)
    {
        WatchOwner(m_module);
    }
}

CSize SoundfontPanelFace::Measure(int32_t maxWidth, int32_t maxHeight)
{
    const int32_t w = Ctl_Soundfont_base::kFaceWidth;
    const int32_t h = Ctl_Soundfont_base::kFaceHeight;
    return ClampMeasuredSize(maxWidth, maxHeight, w, h, w, h);
}

void SoundfontPanelFace::OnNotify(Notifier* source, int32_t code, intptr_t arg)
{
    if (code == kNotifyRedraw && m_module != nullptr && source == m_module)
    {
        Invalidate(true);
        return;
    }
    if (code == kNotifyDestroyed && source == m_module)
    {
        // The handlers test this pointer, so it has to be cleared before the module is gone.
        m_module = nullptr;
    }
    CPaintObject::OnNotify(source, code, arg);
}

void SoundfontPanelFace::OnPaint(CDC& dc)
{
    if (m_module == nullptr)
    {
        return;
    }
    SkinInfo* skin = PanelSkin();
    const bool multi = m_module->IsMultiChannel();
    COLORREF text = 0;
    {
        SkinFontSelection font(skin, dc, kFontCategory, -1);
        // Read while the skin font is selected, since the arrows drawn after this block take their
        // colours from it.
        text = dc.GetTextColor();
        const SoundfontBank* bank = m_module->GetBank();
        if (bank != nullptr)
        {
            const int32_t channel = m_module->GetCurrentChannel();
            const ChannelSelection& s = m_module->GetSelection(channel);
            if (multi)
            {
                dc.TextOut(0, 0, L"CH " + RightAligned(channel + 1, 2));
                if (s.enabled)
                {
                    dc.TextOut(40, 0, L"[ON ]");
                }
                else
                {
                    const COLORREF before = dc.SetTextColor(kOffColour);
                    dc.TextOut(40, 0, L"[OFF]");
                    dc.SetTextColor(before);
                }
            }
            dc.TextOut(0, 12, L"BNK " + RightAligned(s.bank, 3));
            // Programs are stored from 0 and shown from 1, so program 0 reads "1 - ".
            std::wstring patch = std::to_wstring(s.program + 1) + L" - ";
            // Of the results, 0 alone has a name to show; 1 marks an empty place, and any other
            // value is shown as a missing ROM sample.
            switch (bank->CheckPreset(s.bank, s.program))
            {
                case 0:
                    patch += bank->PresetName(s.bank, s.program);
                    break;
                case 1:
                    patch += L"EMPTY";
                    break;
                default:
                    patch += L"ROM SAMPLE NA";
                    break;
            }
            dc.TextOut(0, 24, patch);
            if (m_module->GetDspStatus() != 0)
            {
                const COLORREF before = dc.SetTextColor(kRomColour);
                dc.TextOut(50, 12, L"ROM SAMPLE");
                dc.SetTextColor(before);
            }
        }
        else
        {
            dc.TextOut(0, 0, L"NOT LOADED");
        }
        dc.TextOut(1, 44, L"[LOAD]");
    }
    CPen pen(PS_SOLID, 1, text);
    CBrush brush(Halved(text));
    CPen* oldPen = dc.SelectObject(&pen);
    CBrush* oldBrush = dc.SelectObject(&brush);
    // The first arrow belongs to the channel row, which is not drawn for a module with a single
    // channel, so the loop then starts at 1.
    for (int32_t i = multi ? 0 : 1; i < 3; ++i)
    {
        const int32_t row = kRows[i];
        const CPoint triangle[] = {{92, row}, {100, row}, {96, row + 4}};
        dc.Polygon(triangle, 3);
    }
    // The old objects go back before the local pen and brush are destroyed, because a GDI object
    // must not be deleted while it is selected into a device context.
    dc.SelectObject(oldBrush);
    dc.SelectObject(oldPen);
}

void SoundfontPanelFace::OnLButtonUp(uint32_t flags, int32_t x, int32_t y)
{
    CPaintObject::OnLButtonUp(flags, x, y);
    if (m_module == nullptr)
    {
        return;
    }
    // Tested before the bank, so that a file can be loaded when none is present; everything below
    // needs a bank.
    if (Inside(x, y, 0, 44, 33, 55))
    {
        LoadFromDialog();
        return;
    }
    if (m_module->GetBank() == nullptr)
    {
        return;
    }
    const bool multi = m_module->IsMultiChannel();
    if (multi && Inside(x, y, 40, 0, 62, 12))
    {
        m_module->ToggleChannelEnabled();
        return;
    }
    for (int32_t kind = multi ? 0 : 1; kind < 3; ++kind)
    {
        const int32_t row = kRows[kind];
        // The target is a little larger than the arrow: for a row at 12 it spans 91 to 101 across
        // and 11 to 18 down, while the arrow covers 92 to 100 and 12 to 16.
        if (Inside(x, y, 91, row - 1, 101, row + 6))
        {
            ShowMenu(kind, row);
            return;
        }
    }
}

void SoundfontPanelFace::AddContextMenuItems(IContextMenuBuilder& builder, int32_t x, int32_t y)
{
    if (m_module != nullptr)
    {
        m_module->AddMenuItems(builder, this);
    }
    CPaintObject::AddContextMenuItems(builder, x, y);
}

void SoundfontPanelFace::OnContextMenuCommand(int32_t id, int32_t x, int32_t y)
{
    // Unload is passed to the module here; other commands go to the base class.
    if (id == Ctl_Soundfont_base::kCommandUnload && m_module != nullptr)
    {
        m_module->OnMenuCommand(id);
        return;
    }
    CPaintObject::OnContextMenuCommand(id, x, y);
}

void SoundfontPanelFace::LoadFromDialog()
{
    IKvDocument* document = m_module->GetDocument();
    IDocumentHost* host = document != nullptr ? document->GetHost() : nullptr;
    if (host == nullptr)
    {
        return;
    }
    const std::wstring text = m_module->GetValueText();
    // The value text starts with the path, followed by a comma when more is stored. Without a
    // comma, find gives npos and substr returns the whole text.
    std::wstring path = text.substr(0, text.find(L','));
    // The selections are not carried over to another file: the next load starts from its defaults.
    host->BeginFileDialog(true, L"sf2", path, m_dialog,
                          [this](const std::wstring& chosen) { m_module->SetValueFromText(chosen); });
}

void SoundfontPanelFace::ShowMenu(int32_t kind, int32_t row)
{
    const SoundfontBank* bank = m_module->GetBank();
    PopupMenu menu;
    constexpr int32_t first = Ctl_Soundfont_base::kCommandFirstValue;
    const int32_t channel = m_module->GetCurrentChannel();
    const ChannelSelection& chosen = m_module->GetSelection(channel);
    // The current choice is ticked, so that a long list opens with it in view.
    auto flags = [](bool current) { return current ? MF_STRING | MF_CHECKED : MF_STRING; };
    if (kind == Ctl_Soundfont_base::kMenuChannel)
    {
        for (int32_t n = 1; n <= 16; ++n)
        {
            // The command carries the channel counted from 0, while the label counts from 1: "Chan
            // 1" has the id first + 0.
            menu.AppendItem(flags(n - 1 == channel), first + n - 1, L"Chan " + RightAligned(n, 2));
        }
    }
    else if (kind == Ctl_Soundfont_base::kMenuBank)
    {
        for (int32_t b = 0; b < kBankCount; ++b)
        {
            // A nonzero result leaves the bank out, so the menu can have gaps in its numbers; the
            // id still carries the bank number, not the position in the menu.
            if (!bank->CheckBank(b))
            {
                menu.AppendItem(flags(b == chosen.bank), first + b, L"Bank " + RightAligned(b, 3));
            }
        }
    }
    else
    {
        const int32_t bankNumber = chosen.bank;
        for (int32_t p = 0; p < 128; ++p)
        {
            // Lists just the presets that OnPaint would show by name, leaving out empty places and
            // those with missing ROM samples.
            if (bank->CheckPreset(bankNumber, p) == 0)
            {
                menu.AppendItem(flags(p == chosen.program), first + p,
                                RightAligned(p + 1, 3) + L" - " + bank->PresetName(bankNumber, p));
            }
        }
    }
    const CPoint at = ToScreen(96, row);
    // Without a menu window of its own, the face uses the window that hosts it as the menu's
    // owner.
    Window* owner = GetMenuWindow();
    if (owner == nullptr)
    {
        CWndOb* host = FindHostWindow();
        owner = host ? host->GetWindow() : nullptr;
    }
    m_menu.Hold(ShowPopupMenu(
        menu, at.x, at.y, owner,
        [this, kind](int32_t id)
        {
            // The range check drops ids that are not menu values, and the pointer is tested again
            // because the module may have gone while the menu was open. Subtracting first restores
            // the number from 0 that was added when the item was made.
            if (id >= first && id <= Ctl_Soundfont_base::kCommandLastValue && m_module != nullptr)
            {
                m_module->ChooseMenuValue(static_cast<Ctl_Soundfont_base::MenuKind>(kind), id - first);
            }
        }));
}
