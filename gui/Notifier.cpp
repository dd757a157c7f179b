/*
 * Keeps observer links as a pair of raw-pointer lists, one on each side, and delivers notification
 * codes along them. Adding or removing a watcher changes both lists together, and either
 * destructor ends its remaining links, so neither side keeps a pointer to a destroyed partner.
 */
#include "gui/Notifier.h"

#include <algorithm>

namespace
{
template<class T>
bool EraseFirst(std::vector<T*>& list, T* item)
{
    const auto it = std::find(list.begin(), list.end(), item);
    if (it == list.end())
    {
        return false;
    }
    list.erase(it);
    return true;
}
} // namespace

Notifier::~Notifier()
{
    // Derived parts of the source are already gone here, so a watcher may compare the pointer it
    // gets but not cast it down.
    NotifyAndDetachAll(kNotifyDestroyed);
}

void Notifier::AddWatcher(Notifiable* watcher)
{
    m_watchers.push_back(watcher);
    watcher->m_sources.push_back(this);
}

void Notifier::RemoveWatcher(Notifiable* watcher)
{
    if (EraseFirst(m_watchers, watcher))
    {
        EraseFirst(watcher->m_sources, static_cast<Notifier*>(this));
    }
}

void Notifier::NotifyAll(int32_t code, intptr_t arg)
{
    for (Notifiable* watcher : m_watchers)
    {
        watcher->OnNotify(this, code, arg);
    }
}

void Notifier::NotifySafe(int32_t code, intptr_t arg)
{
    const std::vector<Notifiable*> snapshot = m_watchers;
    for (Notifiable* watcher : snapshot)
    {
        // An earlier watcher may have destroyed this one, whose destructor took it off m_watchers;
        // the test compares addresses and does not touch the object.
        if (std::find(m_watchers.begin(), m_watchers.end(), watcher) != m_watchers.end())
        {
            watcher->OnNotify(this, code, arg);
        }
    }
}

void Notifier::NotifyAndDetachAll(int32_t code)
{
    while (!m_watchers.empty())
    {
        const size_t before = m_watchers.size();
        Notifiable* last = m_watchers.back();
        last->OnNotify(this, code, 0);
        // A watcher that ignores the code would keep this loop spinning; take it off ourselves.
        if (m_watchers.size() == before && !m_watchers.empty() && m_watchers.back() == last)
        {
            RemoveWatcher(last);
        }
    }
}

void Notifiable::OnNotify(Notifier* source, int32_t code, intptr_t)
{
    if (code == kNotifyDestroyed && source)
    {
        source->RemoveWatcher(this);
    }
}

Notifiable::~Notifiable()
{
    while (!m_sources.empty())
    {
        // RemoveWatcher also shortens m_sources, which ends the loop.
        m_sources.back()->RemoveWatcher(this);
    }
}
