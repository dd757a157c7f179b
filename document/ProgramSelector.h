#pragma once

#include "gui/PaintObject.h"

#include <cstdint>

class CUG_with_patches;

// The program selector of a module with programs: the current program's number and name, the word
// "EDIT" that opens the module's panel, and a small triangle that opens a menu of every program.
class ProgramSelector : public CPaintObject
{
public:
    // Program n (counted from 1) is menu command 34926 + n; the module's menu handler selects it.
    static constexpr int32_t kProgramCommandBase = 34926;

    explicit ProgramSelector(CUG_with_patches* module);

    CSize Measure(int32_t /*maxWidth*/, int32_t /*maxHeight*/) override
    {
        return ClampMeasuredSize(128, 50, 128, 50, 128, 50);
    }
    void OnPaint(CDC& dc) override;
    void OnLButtonDown(uint32_t flags, int32_t x, int32_t y) override;
    void OnContextMenuCommand(int32_t id, int32_t x, int32_t y) override;

    // Where "EDIT" was drawn last (empty before the first paint).
    const CRect& GetEditRect() const { return m_editRect; }
    // The triangle, edges included: 118 <= x <= 126, 2 <= y <= 6.
    static bool InTriangle(int32_t x, int32_t y) { return x >= 118 && x <= 126 && y >= 2 && y <= 6; }

private:
    void ShowProgramMenu();

    CUG_with_patches* m_module;
    CRect m_editRect;
};
