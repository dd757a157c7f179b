#pragma once

#include "catalogue/InterfaceObject.h"

#include <cstddef>
#include <unordered_set>
#include <vector>

class CObject;
class InterfaceObject;
class Module_Info;

// Objects that a project load may create. While a load runs they note their construction and
// destruction with the load's tracker, so that a load that fails half-way can delete exactly the
// objects that nothing owns (the rest go with their owners) and a damaged project leaks nothing.
class LoadTracked
{
public:
    LoadTracked();
    virtual ~LoadTracked();
    LoadTracked(const LoadTracked&) = delete;
    LoadTracked& operator=(const LoadTracked&) = delete;

    // True once an owner holds the object (a container's child list, a module's plug vector, a chain).
    virtual bool IsAdopted() const = 0;
};

// While a document tree is torn down (a container's destructor, a failed load's clean-up) plugs that
// lose wires are not re-arranged (no surplus duplicates removed, no spares made).
class DocumentTeardown
{
public:
    DocumentTeardown() { ++Depth(); }
    ~DocumentTeardown() { --Depth(); }
    DocumentTeardown(const DocumentTeardown&) = delete;
    DocumentTeardown& operator=(const DocumentTeardown&) = delete;
    static bool Active() { return Depth() > 0; }

private:
    static int& Depth()
    {
        thread_local int depth = 0;
        return depth;
    }
};

// Bounds the walks that follow wires and partner links, which a damaged project could make circular.
class WalkDepthGuard
{
public:
    WalkDepthGuard() { ++Depth(); }
    ~WalkDepthGuard() { --Depth(); }
    WalkDepthGuard(const WalkDepthGuard&) = delete;
    WalkDepthGuard& operator=(const WalkDepthGuard&) = delete;
    bool TooDeep() const { return Depth() > 256; }

private:
    static int& Depth()
    {
        thread_local int depth = 0;
        return depth;
    }
};

class DocumentLoadTracker : public PinDescriptionObserver
{
public:
    // Becomes the current tracker of this thread until destroyed; trackers do not nest.
    DocumentLoadTracker();
    // Deletes what is still unowned.
    ~DocumentLoadTracker();
    DocumentLoadTracker(const DocumentLoadTracker&) = delete;
    DocumentLoadTracker& operator=(const DocumentLoadTracker&) = delete;

    static DocumentLoadTracker* Current();

    // An object the archive made just now (created) for a place where it does not belong, and that the
    // reader drops: a module description joins the current load's like any other (the catalogue or the
    // rollback takes it), tracked objects go with the tracker, a pin description no module description
    // holds and anything else are deleted, since nothing else will own them.
    static void DropMisplaced(CObject* object, bool created);

    void NoteCreated(LoadTracked* object) { m_alive.insert(object); }
    void NoteDestroyed(LoadTracked* object) { m_alive.erase(object); }
    // Module descriptions read inside document records; the catalogue adopts those of the registry block.
    void NoteModuleInfo(Module_Info* info) { m_moduleInfos.push_back(info); }
    std::vector<Module_Info*>& ModuleInfos() { return m_moduleInfos; }
    // Pin descriptions stored inline in a plug's chain rather than inside a module description.
    void NoteLooseDescription(InterfaceObject* description) { m_looseDescriptions.push_back(description); }
    std::vector<InterfaceObject*> TakeLooseDescriptions() { return std::move(m_looseDescriptions); }
    // A pin description deleted during the load (with the module description that adopted it, or with
    // a record the archive discarded) leaves the loose list, so what the list holds is still alive.
    void OnPinDescriptionDestroyed(InterfaceObject* description) override;

    // Deletes every object that nothing owns, one root at a time (owners take their parts with them),
    // and forgets the rest. Returns how many roots were deleted.
    size_t DeleteUnowned();
    size_t AliveCount() const { return m_alive.size(); }
    std::vector<LoadTracked*> Alive() const { return {m_alive.begin(), m_alive.end()}; }

private:
    std::unordered_set<LoadTracked*> m_alive;
    std::vector<Module_Info*> m_moduleInfos;
    std::vector<InterfaceObject*> m_looseDescriptions;
};
