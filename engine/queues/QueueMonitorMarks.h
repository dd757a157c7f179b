#pragma once

#include <atomic>
#include <cstdint>

class interThreadQue;

// The shell's three queue marks: the largest readable count seen on each queue and a sticky flag
// for the DSP-to-GUI queue writing into its overflow. Each side notes its queue before reading it;
// the queue monitor takes and clears them on the GUI thread, so they are atomics (the GUI-to-DSP
// mark is raised by the audio thread while the GUI may clear it).
class QueueMonitorMarks
{
public:
    struct Snapshot
    {
        int32_t dspToGuiPeak = 0;
        int32_t guiToDspPeak = 0;
        bool dspToGuiOverflowSeen = false;
    };

    // GUI thread, on the timer tick before reading the DSP-to-GUI queue.
    void NoteDspToGui(const interThreadQue& dspToGui);
    // Audio thread, in the queue service before reading the GUI-to-DSP queue.
    void NoteGuiToDsp(const interThreadQue& guiToDsp);

    void NoteDspToGuiReadable(int32_t readable);
    void NoteGuiToDspReadable(int32_t readable);
    void NoteDspToGuiDirect(bool direct);

    // The marks as they are, then all cleared.
    Snapshot TakeAndReset();
    Snapshot Peek() const;

private:
    std::atomic<int32_t> dspToGuiPeak_{0};
    std::atomic<int32_t> guiToDspPeak_{0};
    std::atomic<bool> dspToGuiOverflowSeen_{false};
};
