#include "engine/ModuleSkipList.h"

#include <bit>
#include <climits>
#include <cstdlib>

ModuleSkipList::ModuleSkipList() : seed(static_cast<uint32_t>(std::rand()))
{
    sortOrder = INT_MIN; // ends every forward search
    Reset();
}

void ModuleSkipList::Reset()
{
    for (auto& next : nextInRun)
    {
        next = this;
    }
    prevInRun = this;
    runHeight = kRunLevels; // ends every backward search for a predecessor
    for (auto& f : finger)
    {
        f = nullptr;
    }
}

// 1 to 5 levels with probabilities 1/2, 1/4, 1/8, 1/16, 1/16.
int ModuleSkipList::DrawLevelCount()
{
    seed = seed * 1664525u + 1013904223u;
    return 1 + std::countr_zero(seed | 16u);
}

EventProcessor* ModuleSkipList::Insert(EventProcessor* object)
{
    const int count = DrawLevelCount();
    const int32_t s = object->sortOrder;

    int level;
    EventProcessor* node;
    if (finger[0] && finger[0]->sortOrder > s)
    {
        level = 0;
        if (finger[0]->nextInRun[0]->sortOrder >= s)
        {
            while (level < kRunLevels - 1 && finger[level + 1]->nextInRun[level + 1]->sortOrder >= s)
            {
                ++level;
            }
        }
        node = finger[level];
    }
    else
    {
        level = kRunLevels - 1;
        node = this;
    }

    for (;; --level)
    {
        while (node->nextInRun[level]->sortOrder >= s)
        {
            node = node->nextInRun[level];
        }
        finger[level] = node;
        if (level == 0)
        {
            break;
        }
    }

    EventProcessor* predecessor = finger[0];
    object->runHeight = static_cast<uint8_t>(count);
    for (int l = 0; l < count; ++l)
    {
        EventProcessor* before = finger[l];
        object->nextInRun[l] = before->nextInRun[l];
        before->nextInRun[l] = object;
        finger[l] = object;
    }
    object->prevInRun = predecessor;
    object->nextInRun[0]->prevInRun = object;
    object->OnRunListJoined();
    return predecessor == this ? nullptr : predecessor;
}

void ModuleSkipList::Remove(EventProcessor* object)
{
    if (!object->IsInRunList() || object == this)
    {
        return;
    }
    EventProcessor* before = object->prevInRun;
    EventProcessor* after = object->nextInRun[0];
    before->nextInRun[0] = after;
    after->prevInRun = before;
    // Above level 0 the predecessor is the nearest object before this one that stands at least that high
    // (the head stands at every level): about 2^level steps back, and only for the few tall objects.
    for (int l = 1; l < object->runHeight; ++l)
    {
        while (before->runHeight <= l)
        {
            before = before->prevInRun;
        }
        before->nextInRun[l] = object->nextInRun[l];
    }
    // The forward links are kept: the engine may be walking the list through this object.
    object->prevInRun = nullptr;
    finger[0] = nullptr;
    object->OnRunListLeft();
}
