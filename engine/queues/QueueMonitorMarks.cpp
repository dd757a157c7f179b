/*
 * Collects high-water marks and an overflow flag from two threads without locks. The Note methods
 * only ever raise a mark or set the flag, and TakeAndReset starts a new measuring period. Relaxed
 * ordering is enough because no other data is published through these values.
 */
#include "engine/queues/QueueMonitorMarks.h"

#include "engine/queues/interThreadQue.h"

namespace
{
void RaiseTo(std::atomic<int32_t>& mark, int32_t value)
{
    int32_t seen = mark.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop ends either when value is stored or when another
    // thread has put the mark at or above it.
    while (value > seen && !mark.compare_exchange_weak(seen, value, std::memory_order_relaxed))
    {
    }
}
} // namespace

void QueueMonitorMarks::NoteDspToGui(const interThreadQue& dspToGui)
{
    NoteDspToGuiReadable(dspToGui.Readable());
    NoteDspToGuiDirect(dspToGui.IsDirect());
}

void QueueMonitorMarks::NoteGuiToDsp(const interThreadQue& guiToDsp)
{
    NoteGuiToDspReadable(guiToDsp.Readable());
}

void QueueMonitorMarks::NoteDspToGuiReadable(int32_t readable)
{
    RaiseTo(dspToGuiPeak_, readable);
}

void QueueMonitorMarks::NoteGuiToDspReadable(int32_t readable)
{
    RaiseTo(guiToDspPeak_, readable);
}

void QueueMonitorMarks::NoteDspToGuiDirect(bool direct)
{
    if (!direct)
    {
        dspToGuiOverflowSeen_.store(true, std::memory_order_relaxed);
    }
}

QueueMonitorMarks::Snapshot QueueMonitorMarks::TakeAndReset()
{
    Snapshot snapshot;
    // Exchange reads and clears in one step, so a peak raised in between is not lost. The three
    // marks are still taken one after another, not as a single moment.
    snapshot.dspToGuiPeak = dspToGuiPeak_.exchange(0, std::memory_order_relaxed);
    snapshot.guiToDspPeak = guiToDspPeak_.exchange(0, std::memory_order_relaxed);
    snapshot.dspToGuiOverflowSeen = dspToGuiOverflowSeen_.exchange(false, std::memory_order_relaxed);
    return snapshot;
}

QueueMonitorMarks::Snapshot QueueMonitorMarks::Peek() const
{
    Snapshot snapshot;
    snapshot.dspToGuiPeak = dspToGuiPeak_.load(std::memory_order_relaxed);
    snapshot.guiToDspPeak = guiToDspPeak_.load(std::memory_order_relaxed);
    snapshot.dspToGuiOverflowSeen = dspToGuiOverflowSeen_.load(std::memory_order_relaxed);
    return snapshot;
}
