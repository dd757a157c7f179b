/*
 * Tracked objects report their construction and destruction to the current tracker of their own
 * thread, which thus knows the ones still alive. Clean-up deletes those without an owner and lets
 * their destructors take the parts along. With no tracker current, both reports do nothing.
 */
#include "document/DocumentLoadTracker.h"

#include "catalogue/InterfaceObject.h"
#include "catalogue/Module_Info.h"

namespace
{
thread_local DocumentLoadTracker* t_current = nullptr;
} // namespace

LoadTracked::LoadTracked()
{
    if (t_current)
    {
        t_current->NoteCreated(this);
    }
}

LoadTracked::~LoadTracked()
{
    if (t_current)
    {
        t_current->NoteDestroyed(this);
    }
}

DocumentLoadTracker::DocumentLoadTracker()
{
    if (t_current == nullptr)
    {
        t_current = this;
    }
}

DocumentLoadTracker::~DocumentLoadTracker()
{
    // Must run while this tracker is still current: parts deleted with a root then leave m_alive
    // through NoteDestroyed, and the search meets no dangling pointer.
    DeleteUnowned();
    if (t_current == this)
    {
        t_current = nullptr;
    }
}

void DocumentLoadTracker::OnPinDescriptionDestroyed(InterfaceObject* description)
{
    std::erase(m_looseDescriptions, description);
}

DocumentLoadTracker* DocumentLoadTracker::Current()
{
    return t_current;
}

void DocumentLoadTracker::DropMisplaced(CObject* object, bool created)
{
    if (object == nullptr || !created || dynamic_cast<LoadTracked*>(object) != nullptr)
    {
        return;
    }
    // Outside a load, a module description falls through to the delete below.
    if (auto* info = dynamic_cast<Module_Info*>(object))
    {
        if (t_current)
        {
            t_current->NoteModuleInfo(info);
            return;
        }
    }
    if (auto* description = dynamic_cast<InterfaceObject*>(object); description && description->GetOwner())
    {
        return;
    }
    delete object;
}

size_t DocumentLoadTracker::DeleteUnowned()
{
    size_t deleted = 0;
    // The search restarts after each deletion, because a root's destructor erases entries and
    // invalidates iterators. An unowned container with two adopted modules empties three entries
    // but counts as 1.
    for (;;)
    {
        LoadTracked* root = nullptr;
        for (LoadTracked* object : m_alive)
        {
            if (!object->IsAdopted())
            {
                root = object;
                break;
            }
        }
        if (root == nullptr)
        {
            break;
        }
        // The destructor takes the root and everything it owns out of m_alive.
        delete root;
        m_alive.erase(root);
        ++deleted;
    }
    m_alive.clear();
    return deleted;
}
