/*
 * Draws a module's current program with a triangle and an EDIT label, and turns clicks on them
 * into a program menu or the module's panel window. Painting stores the label's rectangle, which
 * the mouse handler then tests. A menu choice returns as a command id, which is handed to the
 * module before a repaint.
 */
#include "document/ProgramSelector.h"

#include "core/EnumList.h"
#include "document/CUG_with_patches.h"
#include "gui/ContextMenuBuilder.h"
#include "gui/Skins.h"
#include "gui/WndOb.h"

#include <string>

ProgramSelector::ProgramSelector(CUG_with_patches* module) : m_module(module) {}

void ProgramSelector::OnPaint(CDC& dc)
{
    if (m_module == nullptr)
    {
        return;
    }
    SkinFontSelection font(SkinManager::Instance().FindSkin(L"default"), dc, std::wstring(L"tty"), -1);
    const int32_t program = m_module->GetCurrentProgram();
    // Programs count from zero but show from one: program 0 reads as "1" and its name.
    dc.TextOut(0, 0, std::to_wstring(program + 1) + L" " + m_module->GetProgramName());
    const std::wstring edit = L"EDIT";
    const CSize extent = dc.GetTextExtent(edit);
    // Right-aligned at x = 126: a label 30 wide starts at 96.
    dc.TextOut(126 - extent.cx, 20, edit);
    m_editRect = CRect{126 - extent.cx, 20, 126, 20 + extent.cy};

    const CPoint triangle[] = {{118, 2}, {126, 2}, {122, 6}};
    CPen outline(PS_SOLID, 1, RGB(0, 255, 0));
    CBrush fill(RGB(0, 155, 0));
    CPen* oldPen = dc.SelectObject(&outline);
    CBrush* oldBrush = dc.SelectObject(&fill);
    dc.Polygon(triangle, 3);
    // The old brush and pen go back before the local ones are destroyed, since GDI objects must
    // not be deleted while selected.
    dc.SelectObject(oldBrush);
    dc.SelectObject(oldPen);
}

void ProgramSelector::OnLButtonDown(uint32_t flags, int32_t x, int32_t y)
{
    if (m_module != nullptr && m_editRect.PtInRect(CPoint{x, y}))
    {
        m_module->OpenPanelWindow();
        return;
    }
    if (m_module != nullptr && InTriangle(x, y))
    {
        ShowProgramMenu();
        return;
    }
    CPaintObject::OnLButtonDown(flags, x, y);
}

void ProgramSelector::ShowProgramMenu()
{
    ContextMenuBuilder& builder = ContextMenuBuilder::Instance();
    builder.Clear();
    builder.SetViewType(GetViewType());
    it_enum_list list(m_module->GetProgramNameList());
    // Numbering from one makes the first id kProgramCommandBase + 1, the lowest
    // OnContextMenuCommand accepts.
    int32_t n = 1;
    for (list.First(); !list.IsDone(); list.Next(), ++n)
    {
        builder.AddItemWithId(this, kProgramCommandBase + n, std::to_wstring(n) + L":" + list.Current().text,
                              0, 0);
    }
    // The chosen entry comes back through the window's menu command, which runs it on this object.
    ContextTarget() = this;
    const CPoint at = ToScreen(118, 2);
    Window* owner = GetMenuWindow();
    if (owner == nullptr)
    {
        // Outside an editor, the window this selector is drawn in takes the command.
        CWndOb* host = FindHostWindow();
        owner = host ? host->GetWindow() : nullptr;
    }
    builder.Show(at.x, at.y, owner);
}

void ProgramSelector::OnContextMenuCommand(int32_t id, int32_t x, int32_t y)
{
    // Offsets 1 to 128 are program entries; other ids go to the base class.
    if (m_module != nullptr && id > kProgramCommandBase && id <= kProgramCommandBase + 128)
    {
        // The module gets the whole id, base included.
        m_module->OnMenuCommand(id);
        Invalidate(false);
        return;
    }
    CPaintObject::OnContextMenuCommand(id, x, y);
}
