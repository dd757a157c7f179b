#pragma once

#include "gui/VisualObject.h"

#include <cstdint>

class CPattSeq;

// The panel group a pattern sequencer shows for its current row. It keeps the sequencer's rectangle for
// the group's view in step with its own and watches the sequencer once shown.
class ctl_step_seq : public CGroup
{
public:
    ctl_step_seq(CPattSeq* sequencer, int32_t row);

    CPattSeq* GetSequencer() const { return m_sequencer; }
    int32_t GetRow() const { return m_row; }

    // Only starts watching the sequencer: the visible flag and the children stay as they are.
    void Show() override;
    void SetRect(const CRect& rect) override;
    void OnNotify(Notifier* source, int32_t code, intptr_t arg) override;

private:
    CPattSeq* m_sequencer;
    int32_t m_row;
};
