/*
 * Ties a panel group to its pattern sequencer: layout changes are passed on to the sequencer, and
 * notices from it come back through OnNotify.
 */
#include "panel/ctl_step_seq.h"

#include "document/CPattSeq.h"

#include <algorithm>

ctl_step_seq::ctl_step_seq(CPattSeq* sequencer, int32_t row) : m_sequencer(sequencer), m_row(row) {}

void ctl_step_seq::Show()
{
    if (m_sequencer == nullptr)
    {
        return;
    }
    // Show can be called repeatedly; the search keeps the group from being added as a watcher
    // twice.
    const std::vector<Notifier*>& watched = Sources();
    if (std::find(watched.begin(), watched.end(), static_cast<Notifier*>(m_sequencer)) == watched.end())
    {
        m_sequencer->AddWatcher(this);
    }
}

void ctl_step_seq::SetRect(const CRect& rect)
{
    CGroup::SetRect(rect);
    if (m_sequencer != nullptr)
    {
        m_sequencer->SetRect(GetViewType(), {rect.left, rect.top, rect.right, rect.bottom});
    }
}

void ctl_step_seq::OnNotify(Notifier* source, int32_t code, intptr_t arg)
{
    if (code == kNotifyDestroyed && source == m_sequencer)
    {
        // Later Show and SetRect calls test this pointer and skip the sequencer.
        m_sequencer = nullptr;
    }
    CGroup::OnNotify(source, code, arg);
}
