#pragma once

#include "document/CUG.h"

class CArchive;

// A module that keeps a panel rectangle of its own instead of the one its panel object reports: the
// panel view (128) reads and writes it here, every other view goes to CUG.
class CUG_with_panel_rect : public CUG
{
public:
    CUG_with_panel_rect() = default;
    explicit CUG_with_panel_rect(Module_Info* moduleType) : CUG(moduleType) {}

    DocRect GetRect(int32_t view) const override;
    // The panel rectangle notifies code 35 only when it changes.
    void SetRect(int32_t view, const DocRect& rect) override;

protected:
    // 16 bytes: left, top, right, bottom. Whether the record holds them is the caller's question; a
    // short record raises the archive's end-of-file error.
    static DocRect ReadPanelRect(CArchive& ar);

    DocRect m_panelRect;
};
