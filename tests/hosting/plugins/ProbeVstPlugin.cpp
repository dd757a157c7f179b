// A tiny VST 2 library for the hosting tests: one input, one output (out = in x 2), two parameters.
// It records the rate, block size, events and call sizes it is given ("ProbeVstReport"), echoes each
// note-on back to the host as MIDI out, can replace, and keeps its state as a chunk. Its entry point
// asks the host for the sample rate before it has an effect record to carry the host's state; when
// that early call goes unanswered (0) or is answered 4321 it hands out a record without the magic.
// It says it sends MIDI unless told otherwise ("ProbeVstSettings"), counts its idle calls, and asks
// the host for idle from its processing when a test tells it to. It names its one program as a test
// says and notes dispatcher calls made on a thread that has processed. With an editor (a setting) it
// answers the rectangle a test sets and notes the editor calls.

#include "platform/vst/VstAbi.h"

#include "../ProbeReport.h"

#include <algorithm>
#include <cstring>

namespace
{
// Opcodes of the first editor interface, which the ABI header leaves out.
constexpr VstInt32 kEditTop = 20;
constexpr VstInt32 kEditSleep = 21;

AEffect effect{};
audioMasterCallback host = nullptr;
ProbeReport report{};
ProbeSettings settings{};
ERect editorRect{};
int insideHostCall = 0;
// Set on every thread that has run the probe's processing.
thread_local bool audioThread = false;

// A request to the host, noting that the probe is waiting for its answer.
VstIntPtr AskHost(VstInt32 opcode)
{
    ++insideHostCall;
    const VstIntPtr answer = host(&effect, opcode, 0, 0, nullptr, 0.0f);
    --insideHostCall;
    return answer;
}

void Record(const VstEvents* events)
{
    const auto* pointers = reinterpret_cast<VstEvent* const*>(reinterpret_cast<const char*>(events) + 16);
    for (int i = 0; i < events->numEvents && report.eventCount < ProbeReport::kMaxEvents; ++i)
    {
        const VstEvent* event = pointers[i];
        ProbeReport::Event& out = report.events[report.eventCount++];
        out = {};
        out.type = event->type;
        out.deltaFrames = event->deltaFrames;
        if (event->type == kVstMidiType)
        {
            const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
            out.length = 4;
            std::memcpy(out.bytes, midi->midiData, 4);
            if ((static_cast<unsigned char>(midi->midiData[0]) & 0xF0) == 0x90 && host != nullptr)
            {
                VstMidiEvent echo = *midi;
                VstEvents list{};
                list.numEvents = 1;
                list.events[0] = reinterpret_cast<VstEvent*>(&echo);
                host(&effect, audioMasterProcessEvents, 0, 0, &list, 0.0f);
            }
        }
        else if (event->type == kVstSysExType)
        {
            const auto* sysex = reinterpret_cast<const VstMidiSysexEvent*>(event);
            out.length = sysex->dumpBytes;
            out.sysexOffset = report.sysexUsed;
            if (report.sysexUsed + sysex->dumpBytes <= ProbeReport::kMaxSysex)
            {
                std::memcpy(report.sysex + report.sysexUsed, sysex->sysexDump,
                            static_cast<size_t>(sysex->dumpBytes));
                report.sysexUsed += sysex->dumpBytes;
            }
        }
    }
}

// Marks a stretch of work that must never run beside another marked stretch; stays a while so that an
// unguarded overlap is seen.
struct Busy
{
    Busy()
    {
        if (__atomic_add_fetch(&report.busy, 1, __ATOMIC_ACQ_REL) != 1)
        {
            __atomic_add_fetch(&report.overlaps, 1, __ATOMIC_ACQ_REL);
        }
        for (int k = 0; k < 2000; ++k)
        {
            __atomic_load_n(&report.busy, __ATOMIC_ACQUIRE);
        }
    }
    ~Busy() { __atomic_sub_fetch(&report.busy, 1, __ATOMIC_ACQ_REL); }
};

bool ChangesState(VstInt32 opcode)
{
    return opcode == effSetSampleRate || opcode == effSetBlockSize || opcode == effMainsChanged ||
           opcode == effSetChunk || opcode == effGetChunk || opcode == effSetProgram;
}

VstIntPtr Dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);

VstIntPtr Dispatcher(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    if (audioThread && opcode != effProcessEvents)
    {
        __atomic_add_fetch(&report.dispatchesOnAudioThread, 1, __ATOMIC_ACQ_REL);
        report.lastOpcodeOnAudioThread = opcode;
    }
    if (ChangesState(opcode))
    {
        Busy busy;
        return Dispatch(opcode, index, value, ptr, opt);
    }
    return Dispatch(opcode, index, value, ptr, opt);
}

// Writes `start` padded to the overlong length the test set, then a terminator.
void WriteOverlong(void* ptr, const char* start)
{
    auto* out = static_cast<char*>(ptr);
    const auto length = static_cast<size_t>(report.overlongTexts);
    std::memset(out, 'x', length);
    std::memcpy(out, start, std::min(std::strlen(start), length));
    out[length] = 0;
}

VstIntPtr Dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    if (report.overlongTexts > 0 && ptr != nullptr)
    {
        switch (opcode)
        {
            case effGetParamName:
                WriteOverlong(ptr, "Gain");
                return 0;
            case effGetParamDisplay:
                WriteOverlong(ptr, "shown");
                return 0;
            case effGetParamLabel:
                WriteOverlong(ptr, "dB");
                return 0;
            case effGetProgramName:
            case effGetProgramNameIndexed:
                WriteOverlong(ptr, "Program");
                return 1;
            case effGetEffectName:
                WriteOverlong(ptr, "Probe");
                return 1;
            case effGetInputProperties:
            case effGetOutputProperties:
                WriteOverlong(static_cast<VstPinProperties*>(ptr)->label, "Pin");
                return 1;
            default:
                break;
        }
    }
    switch (opcode)
    {
        case effSetSampleRate:
            report.sampleRate = opt;
            return 0;
        case effSetBlockSize:
            report.blockSize = static_cast<int32_t>(value);
            return 0;
        case effMainsChanged:
            report.resumed = static_cast<int32_t>(value);
            if (value != 0 && settings.askIdleWhenResumed != 0 && host != nullptr)
            {
                AskHost(settings.askIdleWhenResumed);
            }
            return 0;
        case effProcessEvents:
            Record(static_cast<const VstEvents*>(ptr));
            return 1;
        case effGetParamName:
            // The second name runs past plain ASCII ("Level" then an e-acute in UTF-8).
            std::strcpy(static_cast<char*>(ptr), index == 0 ? "Gain" : "Level\xC3\xA9x");
            return 0;
        case effGetProgramName:
            ++report.nameReads;
            std::memcpy(ptr, report.programName, 24);
            static_cast<char*>(ptr)[24] = 0;
            return 0;
        case effGetProgramNameIndexed:
            if (index != 0 || report.programName[0] == 0)
            {
                return 0;
            }
            ++report.nameReads;
            std::memcpy(ptr, report.programName, 24);
            static_cast<char*>(ptr)[24] = 0;
            return 1;
        case effGetParamDisplay:
            std::strcpy(static_cast<char*>(ptr), "shown");
            return 0;
        case effCanBeAutomated:
            return 1;
        case effCanDo:
        {
            ++report.canDoCalls;
            const char* text = static_cast<const char*>(ptr);
            std::strncpy(report.lastCanDo, text != nullptr ? text : "", sizeof(report.lastCanDo) - 1);
            const bool midiOut = text != nullptr && std::strcmp(text, "sendVstMidiEvent") == 0;
            return midiOut ? (settings.deniesMidiOut != 0 ? -1 : 1) : 0;
        }
        case effOpen:
            if (settings.askIdleWhenOpened != 0 && host != nullptr)
            {
                AskHost(settings.askIdleWhenOpened);
            }
            return 0;
        case effIdle:
            ++report.idleCalls;
            report.idleCallsInsideHostCall += insideHostCall > 0 ? 1 : 0;
            return 1;
        case effEditGetRect:
            ++report.editorRectAsks;
            editorRect = ERect{0, 0, static_cast<int16_t>(settings.editorHeight),
                               static_cast<int16_t>(settings.editorWidth)};
            *static_cast<ERect**>(ptr) = settings.editorRectNull != 0 ? nullptr : &editorRect;
            return settings.editorRectNull != 0 ? 0 : 1;
        case effEditOpen:
            ++report.editorOpens;
            report.editorParent = reinterpret_cast<uintptr_t>(ptr);
            return 1;
        case effEditClose:
            ++report.editorCloses;
            return 0;
        case effEditIdle:
            ++report.editorIdleCalls;
            return 0;
        case effGetVstVersion:
            return report.productName[0] != 0 ? 2400 : 0;
        case effGetEffectName:
            std::memcpy(ptr, report.productName, sizeof(report.productName));
            return report.productName[0] != 0 ? 1 : 0;
        case effGetChunk:
            // The state is the two parameter values.
            *static_cast<void**>(ptr) = report.parameters;
            return sizeof(report.parameters);
        case effCopyProgram:
            ++report.copyRequests;
            report.lastCopyTarget = index;
            return report.acceptCopy;
        case kEditTop:
            ++report.editorTops;
            return 0;
        case kEditSleep:
            ++report.editorSleeps;
            return 0;
        case effSetChunk:
            ++report.chunksSet;
            if (value == sizeof(report.parameters))
            {
                std::memcpy(report.parameters, ptr, sizeof(report.parameters));
            }
            return 1;
        default:
            return 0;
    }
}

void Count(VstInt32 frames, bool replacing)
{
    audioThread = true;
    Busy busy;
    if (report.askIdle != 0 && host != nullptr)
    {
        const VstInt32 opcode = report.askIdle;
        report.askIdle = 0;
        AskHost(opcode);
    }
    if (report.talkFromProcess != 0 && host != nullptr)
    {
        host(&effect, audioMasterAutomate, 1, 0, nullptr, 0.75f);
        host(&effect, audioMasterUpdateDisplay, 0, 0, nullptr, 0.0f);
    }
    if (report.callCount < ProbeReport::kMaxCalls)
    {
        report.callSizes[report.callCount] = frames;
    }
    ++report.callCount;
    ++(replacing ? report.replacingCalls : report.accumulatingCalls);
}

void ProcessReplacing(AEffect*, float** inputs, float** outputs, VstInt32 frames)
{
    Count(frames, true);
    for (VstInt32 k = 0; k < frames; ++k)
    {
        outputs[0][k] = inputs[0][k] * 2.0f;
    }
}

void Process(AEffect*, float** inputs, float** outputs, VstInt32 frames)
{
    Count(frames, false);
    for (VstInt32 k = 0; k < frames; ++k)
    {
        outputs[0][k] += inputs[0][k] * 2.0f;
    }
}

void SetParameter(AEffect*, VstInt32 index, float value)
{
    if (index >= 0 && index < 2)
    {
        report.parameters[index] = value;
    }
}

float GetParameter(AEffect*, VstInt32 index)
{
    return index >= 0 && index < 2 ? report.parameters[index] : 0.0f;
}
} // namespace

extern "C" __attribute__((visibility("default"))) ProbeReport* ProbeVstReport()
{
    return &report;
}

extern "C" __attribute__((visibility("default"))) ProbeSettings* ProbeVstSettings()
{
    return &settings;
}

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback callback)
{
    report = ProbeReport{};
    host = callback;
    const VstIntPtr rate = callback(nullptr, audioMasterGetSampleRate, 0, 0, nullptr, 0.0f);
    effect = AEffect{};
    effect.magic = rate != 0 && rate != 4321 ? kEffectMagic : 0x12345678;
    effect.dispatcher = &Dispatcher;
    effect.process = &Process;
    effect.processReplacing = &ProcessReplacing;
    effect.setParameter = &SetParameter;
    effect.getParameter = &GetParameter;
    effect.numPrograms = 1;
    effect.numParams = 2;
    effect.numInputs = 1;
    effect.numOutputs = 1;
    effect.flags =
        effFlagsCanReplacing | effFlagsProgramChunks | (settings.hasEditor != 0 ? effFlagsHasEditor : 0);
    effect.uniqueID = 0x50726F62;
    return &effect;
}
