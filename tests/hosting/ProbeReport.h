#pragma once

#include <cstdint>

// What the probe VST library saw, read by the tests through its exported "ProbeVstReport".
struct ProbeReport
{
    static constexpr int kMaxEvents = 64;
    static constexpr int kMaxCalls = 256;
    static constexpr int kMaxSysex = 16384;

    struct Event
    {
        int32_t type;
        int32_t deltaFrames;
        int32_t length;
        uint8_t bytes[4];
        int32_t sysexOffset; // into sysex[]
    };

    int32_t blockSize;
    float sampleRate;
    int32_t resumed;
    int32_t eventCount;
    Event events[kMaxEvents];
    int32_t sysexUsed;
    uint8_t sysex[kMaxSysex];
    int32_t callCount;
    int32_t callSizes[kMaxCalls];
    int32_t replacingCalls;
    int32_t accumulatingCalls;
    float parameters[2];
    int32_t chunksSet;
    // State calls and processing seen running at the same time (updated atomically).
    int32_t busy;
    int32_t overlaps;
    // Set by a test: each process call reports a parameter change and asks for a display update.
    int32_t talkFromProcess;
    // Set by a test: the product name the probe reports (with interface version 2400); empty: none.
    char productName[64];
    // Copy-program requests (index of the last one), and what the probe answers them (set by a test).
    int32_t copyRequests;
    int32_t lastCopyTarget;
    int32_t acceptCopy;
    // The old editor calls: brought to the front, put to sleep.
    int32_t editorTops;
    int32_t editorSleeps;
    // Capability questions (the last one asked), idle calls and editor idle calls received.
    int32_t canDoCalls;
    char lastCanDo[64];
    int32_t idleCalls;
    int32_t editorIdleCalls;
    // Set by a test: the next process call asks the host for idle with this host opcode (3 or 14).
    int32_t askIdle;
    // Idle calls that came while the probe was itself inside a call to the host.
    int32_t idleCallsInsideHostCall;
    // Set by a test: the name of the probe's one program.
    char programName[32];
    // Reads of the program name; dispatcher calls (other than events) on a thread that has processed,
    // and the last such opcode.
    int32_t nameReads;
    int32_t dispatchesOnAudioThread;
    int32_t lastOpcodeOnAudioThread;
    // Editor calls (with an editor, see ProbeSettings): rectangle questions, opens and closes, and the
    // window the last open was given.
    int32_t editorRectAsks;
    int32_t editorOpens;
    int32_t editorCloses;
    uint64_t editorParent;
    // Set by a test: every text the probe answers (names, labels, displays, pin labels) runs this many
    // bytes, past any size the interface gives, as some guests write them.
    int32_t overlongTexts;
};

// How the probe presents itself from its entry point on; kept across loads (set by a test before the
// probe's copy is loaded).
struct ProbeSettings
{
    // Nonzero: it answers that it does not send MIDI (it otherwise says that it does).
    int32_t deniesMidiOut;
    // Nonzero: when opened, or when resumed, it asks the host for idle with this host opcode.
    int32_t askIdleWhenOpened;
    int32_t askIdleWhenResumed;
    // Nonzero: it has an editor, which opens into the host's window without windows of its own. Its
    // rectangle is read at each question: that size at (0, 0), or a null rectangle when editorRectNull.
    int32_t hasEditor;
    int32_t editorWidth;
    int32_t editorHeight;
    int32_t editorRectNull;
};

using ProbeReportFunction = ProbeReport* (*)();
using ProbeSettingsFunction = ProbeSettings* (*)();
