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
    for (auto& link : levels)
    {
        link.next = this;
        link.prev = this;
    }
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
        if (finger[0]->levels[0].next->sortOrder >= s)
        {
            while (level < kLevels - 1 && finger[level + 1]->levels[level + 1].next->sortOrder >= s)
            {
                ++level;
            }
        }
        node = finger[level];
    }
    else
    {
        level = kLevels - 1;
        node = this;
    }

    for (;; --level)
    {
        while (node->levels[level].next->sortOrder >= s)
        {
            node = node->levels[level].next;
        }
        finger[level] = node;
        if (level == 0)
        {
            break;
        }
    }

    EventProcessor* predecessor = finger[0];
    for (int l = count; l < kLevels; ++l)
    {
        object->levels[l].next = nullptr;
        object->levels[l].prev = nullptr;
    }
    for (int l = 0; l < count; ++l)
    {
        EventProcessor* before = finger[l];
        EventProcessor* after = before->levels[l].next;
        object->levels[l].prev = before;
        object->levels[l].next = after;
        after->levels[l].prev = object;
        before->levels[l].next = object;
        finger[l] = object;
    }
    object->OnRunListJoined();
    return predecessor == this ? nullptr : predecessor;
}

void ModuleSkipList::Remove(EventProcessor* object)
{
    if (!object->IsInRunList() || object == this)
    {
        return;
    }
    for (int l = 0; l < kLevels; ++l)
    {
        EventProcessor* before = object->levels[l].prev;
        if (!before)
        {
            continue;
        }
        EventProcessor* after = object->levels[l].next;
        before->levels[l].next = after;
        after->levels[l].prev = before;
        // The forward link is kept: the engine may be walking the list through this object.
        object->levels[l].prev = nullptr;
    }
    finger[0] = nullptr;
    object->OnRunListLeft();
}
