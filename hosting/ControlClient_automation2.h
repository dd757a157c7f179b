#pragma once

#include "gui/VisualObject.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class GuiPatchAutomator;
class HasGuiPins;
class IGuiHost;
class IGuiHostParameter;

// The generic parameter panel of a hosted plug-in (or any parameter host): one row per parameter that is
// not hidden, in the order of the parameters' path texts, every cell bound to a parameter field through
// the table's own automator, so that edits reach the parameter and parameter changes redraw the cells.
// Columns: path (full table only), label, a knob over the normalized value (automatable parameters),
// the value (a "false,true" choice for flags, the entry of its enumeration list for listed integers,
// else text), for numbers their Lo and Hi (full table only), the controller assignment as text with a
// popup of the parameter's menu items (the choice is written as its menu selection), and
// the Ignore PC and Private flags as "false,true" choices (full table only). A click on a choice stores
// the next entry in the parameter's field; a click on the path, label, value, Lo or Hi text opens an
// edit box whose text is stored when written; a file name gets a browse button in the knob's column.
class ControlClient_automation2 : public CTableGroup
{
public:
    struct Column
    {
        int32_t width;
        int32_t modeMask; // bit 0: full table, bit 1: compact
        const wchar_t* heading;
    };
    static constexpr int32_t kColumnCount = 16;
    static const Column kColumns[kColumnCount];
    // A row's height, the gap below its cells included.
    static constexpr int32_t kRowHeight = 18;
    static constexpr int32_t kRowGap = 2;

    ControlClient_automation2(IGuiHost* host, bool compact);
    ~ControlClient_automation2() override;

    int32_t Mode() const { return m_mode; }
    // Rows after the heading row, one per shown parameter, and the handle each shows.
    const std::vector<int32_t>& RowHandles() const { return m_rowHandles; }
    // The cell at (row, column), row 0 being the headings; null when empty.
    CVisualOb* Cell(int32_t row, int32_t column) const;
    GuiPatchAutomator& Automator() const { return *m_automator; }

    void SetRect(const CRect& rect) override;
    void OnChildRectChanged(CVisualOb* child) override;
    void Paint(CDC& dc) override;

private:
    struct Placed
    {
        CVisualOb* child;
        int32_t row;
        int32_t column;
    };
    void Place(CVisualOb* child, int32_t row, int32_t column);
    void AddRow(int32_t row, IGuiHostParameter& parameter, int32_t handle);

    int32_t m_mode;
    std::wstring m_userText = L"user 1";
    std::unique_ptr<GuiPatchAutomator> m_automator;
    std::vector<Placed> m_cells;
    std::vector<std::unique_ptr<HasGuiPins>> m_converters;
    std::vector<int32_t> m_rowHandles;
};
