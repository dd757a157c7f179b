#include "engine/EventProcessor.h"

#include "engine/DspEvent.h"
#include "engine/IKvAudioMaster.h"

void dsp_msg_target::OnMessage(int32_t /*messageId*/, my_input_stream& /*stream*/) {}

EventProcessor::~EventProcessor()
{
    DeleteAllEvents();
}

void EventProcessor::Wake()
{
    if (master)
    {
        master->ReactivateModule(this);
    }
    asleep = false;
}

void EventProcessor::ProcessWithEvents(int32_t /*bufferOffset*/, int32_t /*sampleCount*/) {}

void EventProcessor::OnGuiNotify(int32_t /*code*/, int32_t /*value*/) {}

void EventProcessor::HandleEvent(DspEvent* /*event*/) {}

void EventProcessor::Unlink(DspEvent* event)
{
    if (event->prev)
    {
        event->prev->next = event->next;
    }
    else
    {
        eventsHead = event->next;
    }
    if (event->next)
    {
        event->next->prev = event->prev;
    }
    else
    {
        eventsTail = event->prev;
    }
    event->prev = nullptr;
    event->next = nullptr;
}

void EventProcessor::LinkAfter(DspEvent* before, DspEvent* event)
{
    event->prev = before;
    event->next = before ? before->next : eventsHead;
    if (event->next)
    {
        event->next->prev = event;
    }
    else
    {
        eventsTail = event;
    }
    if (before)
    {
        before->next = event;
    }
    else
    {
        eventsHead = event;
    }
}

// Events are kept in time order; equal times keep their order of arrival, except that pin events stand
// first within their time, in ascending pin order, and a newer pin event replaces an older one of the
// same pin and time. The scan starts at the newest event because new events nearly always belong at
// or near the end.
void EventProcessor::InsertEvent(DspEvent* event)
{
    if (asleep && (flags & kFlagSuspendedOnRequest) == 0)
    {
        Wake();
    }

    DspEvent* found = eventsTail;
    while (found && found->time > event->time)
    {
        found = found->prev;
    }

    if (!IsPinEvent(event->type))
    {
        LinkAfter(found, event);
        return;
    }

    const int32_t pin = event->param1;
    DspEvent* walk = found;
    while (walk && walk->time == event->time)
    {
        if (IsPinEvent(walk->type) && walk->param1 <= pin)
        {
            LinkAfter(walk, event);
            if (walk->param1 == pin)
            {
                DeleteEvent(walk); // the newer value replaces the older one
            }
            return;
        }
        walk = walk->prev;
    }
    // In front of the whole group of its time.
    LinkAfter(walk, event);
}

void EventProcessor::QueueControlEvent(int64_t time, int32_t type, int32_t param1, int32_t param2,
                                       int32_t maxPending)
{
    DspEvent* newest = nullptr;
    int32_t pending = 0;
    for (DspEvent* e = eventsTail; e; e = e->prev)
    {
        if (e->type == type && e->param2 == param2)
        {
            newest = newest ? newest : e;
            if (++pending >= maxPending)
            {
                break; // enough to thin: the rest of the queue need not be read
            }
        }
    }
    if (newest && (newest->time == time || pending >= maxPending))
    {
        Unlink(newest);
        newest->time = time;
        newest->param1 = param1;
        InsertEvent(newest);
        return;
    }
    InsertEvent(new DspEvent(time, type, param1, param2));
}

void EventProcessor::SyncClock(int64_t time)
{
    for (DspEvent* e = eventsHead; e && e->time < time; e = e->next)
    {
        e->time = time;
    }
    clock = time;
}

void EventProcessor::PurgeEventsOfType(int32_t type)
{
    const int64_t limit = master ? master->BlockStartClock() : clock;
    DspEvent* e = eventsHead;
    while (e && e->time <= limit)
    {
        DspEvent* next = e->next;
        if (e->type == type)
        {
            DeleteEvent(e);
        }
        e = next;
    }
}

void EventProcessor::DeleteAllEvents()
{
    DspEvent* e = eventsHead;
    while (e)
    {
        DspEvent* next = e->next;
        delete e;
        e = next;
    }
    eventsHead = nullptr;
    eventsTail = nullptr;
}

DspEvent* EventProcessor::PopFirstEvent()
{
    DspEvent* e = eventsHead;
    if (e)
    {
        Unlink(e);
    }
    return e;
}

void EventProcessor::DeleteEvent(DspEvent* event)
{
    Unlink(event);
    delete event;
}
