#pragma once

#include "engine/EventProcessor.h"

#include <cstdint>

// The engine's run list: active DSP objects in descending sort order, objects of equal order in the
// order they joined. A skip list with a search finger, so that an object that wakes near the last
// insertion point is placed without a search from the head. This object is the list's head node.
class ModuleSkipList : public EventProcessor
{
public:
    ModuleSkipList();

    // Empties the list: every level of the head points to the head.
    void Reset();
    // Links the object in; returns the object now before it at level 0, or null when it became first.
    EventProcessor* Insert(EventProcessor* object);
    // Unlinks the object at every level it occupies; an object not in the list is left alone.
    void Remove(EventProcessor* object);

    EventProcessor* First() { return nextInRun[0]; }
    bool IsEnd(const EventProcessor* node) const { return node == this; }
    bool IsEmpty() const { return nextInRun[0] == this; }

private:
    int DrawLevelCount();

    EventProcessor* finger[kRunLevels] = {};
    uint32_t seed;
};
