/*
 * Connects a host's C calls to a C++ effect object, and the object's requests back to the host.
 * The constructor fills an effect record with plain entry functions, which find the object through
 * the record's object pointer and call the matching virtual method under a catch-all. For an
 * AudioEffectX, opcode calls go to its dispatcher first, which passes what it does not handle to
 * AudioEffect::dispatcher. Requests to the host go through callHost. The record is a member of the
 * object, so it is gone once effClose has deleted the object.
 */
#include "platform/vst/AudioEffectX.h"

#include <cstdlib>
#include <cstring>

namespace
{
// The C entry points the host calls. Each one catches everything: an exception must never unwind into
// a host that knows nothing of C++.
extern "C" VstIntPtr DispatchEntry(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                   void* ptr, float opt)
{
    AudioEffect* self = AudioEffect::fromAeffect(effect);
    if (!self)
        return 0;
    try
    {
        VstIntPtr result = self->dispatcher(opcode, index, value, ptr, opt);
        // The delete comes last: dispatcher has run close() on the complete object by now, and the
        // answer is already saved in a local.
        if (opcode == effClose)
            delete self;
        return result;
    }
    catch (...)
    {
        return 0;
    }
}

// The modifier word of a key call comes as a float; a host may pass any float, which is read only
// inside the int range (anything else, NaN included, is no modifier).
VstInt32 KeyModifiers(float opt)
{
    // Both bounds are exclusive and the fraction is cut off: 3.0 gives 3, shift and alternate
    // together, while 2147483648.0 gives 0.
    return opt > -2147483648.0f && opt < 2147483648.0f ? static_cast<VstInt32>(opt) : 0;
}

// Silences the output buffers for one block, with the channel count taken from the effect record.
// 512 frames are 2048 bytes per channel.
void ClearOutputs(AEffect* effect, float** outputs, VstInt32 frames)
{
    if (!outputs || frames <= 0)
        return;
    for (VstInt32 i = 0; i < effect->numOutputs; ++i)
    {
        if (outputs[i])
            std::memset(outputs[i], 0, sizeof(float) * static_cast<size_t>(frames));
    }
}

// Nothing is cleared when process throws, unlike in ProcessReplacingEntry: this call adds to what
// the buffers already hold, so zeroing them would wipe out other signals too.
extern "C" void ProcessEntry(AEffect* effect, float** inputs, float** outputs, VstInt32 frames)
{
    AudioEffect* self = AudioEffect::fromAeffect(effect);
    if (!self)
        return;
    try
    {
        self->process(inputs, outputs, frames);
    }
    catch (...)
    {
    }
}

extern "C" void ProcessReplacingEntry(AEffect* effect, float** inputs, float** outputs, VstInt32 frames)
{
    AudioEffect* self = AudioEffect::fromAeffect(effect);
    if (!self)
    {
        ClearOutputs(effect, outputs, frames);
        return;
    }
    try
    {
        self->processReplacing(inputs, outputs, frames);
    }
    catch (...)
    {
        // The throw may have come halfway through the block, so silence replaces whatever was left
        // in the buffers.
        ClearOutputs(effect, outputs, frames);
    }
}

extern "C" void SetParameterEntry(AEffect* effect, VstInt32 index, float value)
{
    AudioEffect* self = AudioEffect::fromAeffect(effect);
    if (!self)
        return;
    try
    {
        self->setParameter(index, value);
    }
    catch (...)
    {
    }
}

extern "C" float GetParameterEntry(AEffect* effect, VstInt32 index)
{
    AudioEffect* self = AudioEffect::fromAeffect(effect);
    if (!self)
        return 0.0f;
    try
    {
        return self->getParameter(index);
    }
    catch (...)
    {
        return 0.0f;
    }
}
} // namespace

AudioEffect::AudioEffect(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams)
    : audioMaster(audioMaster), numPrograms(numPrograms), numParams(numParams)
{
    // Zeroing first leaves flags and processDoubleReplacing empty, so an ability such as replacing
    // is announced only once its setter adds the bit.
    std::memset(&cEffect, 0, sizeof(cEffect));
    cEffect.magic = kEffectMagic;
    cEffect.dispatcher = DispatchEntry;
    cEffect.process = ProcessEntry;
    cEffect.setParameter = SetParameterEntry;
    cEffect.getParameter = GetParameterEntry;
    cEffect.processReplacing = ProcessReplacingEntry;
    cEffect.numPrograms = numPrograms;
    cEffect.numParams = numParams;
    cEffect.numInputs = 1;
    cEffect.numOutputs = 2;
    cEffect.ioRatio = 1.0f;
    // Stored as an AudioEffect pointer, the same type fromAeffect casts back to, so the trip
    // through void* stays exact even for a subclass with several bases.
    cEffect.object = this;
    cEffect.uniqueID = 0x4E6F4566; // 'NoEf' until the plug-in sets its own
    cEffect.version = 1;
}

AudioEffect::~AudioEffect()
{
    // The subclass part is already destroyed here, so the editor's destructor must not reach into
    // it through its effect pointer.
    delete editor;
}

AudioEffect* AudioEffect::fromAeffect(AEffect* effect)
{
    return effect ? static_cast<AudioEffect*>(effect->object) : nullptr;
}

VstIntPtr AudioEffect::callHost(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    return audioMaster ? audioMaster(&cEffect, opcode, index, value, ptr, opt) : 0;
}

void AudioEffect::setFlag(VstInt32 flag, bool state)
{
    if (state)
        cEffect.flags |= flag;
    else
        cEffect.flags &= ~flag;
}

// Takes ownership, as the destructor deletes the editor held last. The flag follows the pointer,
// so passing null also tells the host there is no editor.
void AudioEffect::setEditor(AEffEditor* newEditor)
{
    editor = newEditor;
    setFlag(effFlagsHasEditor, editor != nullptr);
}

void AudioEffect::setParameterAutomated(VstInt32 index, float value)
{
    // The value is in place before the host hears of it, so a host that reads the parameter back
    // during the call gets the new one.
    setParameter(index, value);
    callHost(audioMasterAutomate, index, 0, nullptr, value);
}

VstIntPtr AudioEffect::getMasterVersion()
{
    VstIntPtr version = callHost(audioMasterVersion);
    return version ? version : 1;
}

void AudioEffect::updateDisplay()
{
    callHost(audioMasterUpdateDisplay);
}

// Unpacks the host's generic arguments, whose meaning depends on the opcode. Text operations with
// a null buffer are skipped, because even the default getters write a terminator through the
// pointer.
VstIntPtr AudioEffect::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    switch (opcode)
    {
        case effOpen:
            open();
            return 0;
        case effClose:
            close();
            return 0;
        case effSetProgram:
            // The range is checked on the full 64-bit value before narrowing: 4294967296 would
            // otherwise become program 0. A program out of range is ignored.
            if (value >= 0 && value < numPrograms)
                setProgram(static_cast<VstInt32>(value));
            return 0;
        case effGetProgram:
            return getProgram();
        case effSetProgramName:
            if (ptr)
                setProgramName(static_cast<char*>(ptr));
            return 0;
        case effGetProgramName:
            if (ptr)
                getProgramName(static_cast<char*>(ptr));
            return 0;
        case effGetParamLabel:
            if (ptr)
                getParameterLabel(index, static_cast<char*>(ptr));
            return 0;
        case effGetParamDisplay:
            if (ptr)
                getParameterDisplay(index, static_cast<char*>(ptr));
            return 0;
        case effGetParamName:
            if (ptr)
                getParameterName(index, static_cast<char*>(ptr));
            return 0;
        case effSetSampleRate:
            setSampleRate(opt);
            return 0;
        case effSetBlockSize:
            setBlockSize(static_cast<VstInt32>(value));
            return 0;
        case effMainsChanged:
            if (value)
                resume();
            else
                suspend();
            return 0;
        case effEditGetRect:
            if (editor && ptr)
                return editor->getRect(static_cast<ERect**>(ptr)) ? 1 : 0;
            return 0;
        case effEditOpen:
            return editor ? (editor->open(ptr) ? 1 : 0) : 0;
        case effEditClose:
            if (editor)
                editor->close();
            return 0;
        case effEditIdle:
            if (editor)
                editor->idle();
            return 0;
        case effIdentify:
            return 0x4E764566; // 'NvEf'
        case effGetChunk:
            // A non-zero index means a single program, zero the whole bank. The effect puts the
            // data's address in *ptr and returns its byte count; for effSetChunk the count arrives
            // in value.
            return ptr ? getChunk(static_cast<void**>(ptr), index != 0) : 0;
        case effSetChunk:
            return ptr ? setChunk(ptr, static_cast<VstInt32>(value), index != 0) : 0;
        default:
            return 0;
    }
}

// ------------------------------------------------------------------------------------------ AudioEffectX

VstIntPtr AudioEffectX::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    switch (opcode)
    {
        case effProcessEvents:
            return ptr ? processEvents(static_cast<VstEvents*>(ptr)) : 0;
        case effCanBeAutomated:
            return canParameterBeAutomated(index) ? 1 : 0;
        case effString2Parameter:
            return ptr && string2parameter(index, static_cast<char*>(ptr)) ? 1 : 0;
        case effGetProgramNameIndexed:
            // The arguments change places here: value holds the category and index the program.
            return ptr && getProgramNameIndexed(static_cast<VstInt32>(value), index, static_cast<char*>(ptr))
                       ? 1
                       : 0;
        case effCopyProgram:
            return copyProgram(index) ? 1 : 0;
        case effGetInputProperties:
            return ptr && getInputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
        case effGetOutputProperties:
            return ptr && getOutputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
        case effGetPlugCategory:
            return getPlugCategory();
        case effSetSpeakerArrangement:
            // The input arrangement's address travels as an integer in value, the output's in ptr.
            // Both are passed on as they came, null included.
            return setSpeakerArrangement(reinterpret_cast<VstSpeakerArrangement*>(value),
                                         static_cast<VstSpeakerArrangement*>(ptr))
                       ? 1
                       : 0;
        case effSetBypass:
            return setBypass(value != 0) ? 1 : 0;
        case effGetEffectName:
            return ptr && getEffectName(static_cast<char*>(ptr)) ? 1 : 0;
        case effGetVendorString:
            return ptr && getVendorString(static_cast<char*>(ptr)) ? 1 : 0;
        case effGetProductString:
            return ptr && getProductString(static_cast<char*>(ptr)) ? 1 : 0;
        case effGetVendorVersion:
            return getVendorVersion();
        case effVendorSpecific:
            return vendorSpecific(index, value, ptr, opt);
        case effCanDo:
            return ptr ? canDo(static_cast<char*>(ptr)) : 0;
        case effGetTailSize:
            return getGetTailSize();
        case effIdle:
            return fxIdle();
        case effGetParameterProperties:
            return ptr && getParameterProperties(index, static_cast<VstParameterProperties*>(ptr)) ? 1 : 0;
        case effGetVstVersion:
            return getVstVersion();
        case effEditKeyDown:
            return editor && editor->onKeyDown(index, static_cast<VstInt32>(value), KeyModifiers(opt)) ? 1
                                                                                                       : 0;
        case effEditKeyUp:
            return editor && editor->onKeyUp(index, static_cast<VstInt32>(value), KeyModifiers(opt)) ? 1 : 0;
        case effSetEditKnobMode:
            return editor && editor->setKnobMode(static_cast<VstInt32>(value)) ? 1 : 0;
        case effBeginSetProgram:
            return beginSetProgram();
        case effEndSetProgram:
            return endSetProgram();
        case effGetSpeakerArrangement:
            // Both addresses must be present, because the default getSpeakerArrangement already
            // writes null through each.
            if (!ptr || !value)
                return 0;
            return getSpeakerArrangement(reinterpret_cast<VstSpeakerArrangement**>(value),
                                         static_cast<VstSpeakerArrangement**>(ptr))
                       ? 1
                       : 0;
        case effStartProcess:
            return startProcess();
        case effStopProcess:
            return stopProcess();
        case effSetTotalSampleToProcess:
            return setTotalSampleToProcess(static_cast<VstInt32>(value));
        default:
            return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
    }
}

VstPlugCategory AudioEffectX::getPlugCategory()
{
    return (cEffect.flags & effFlagsIsSynth) ? kPlugCategSynth : kPlugCategUnknown;
}

VstTimeInfo* AudioEffectX::getTimeInfo(VstInt32 filter)
{
    // The host returns the record's address as an integer. A 0, also the answer when there is no
    // host callback, becomes null, so callers must test the pointer.
    return reinterpret_cast<VstTimeInfo*>(callHost(audioMasterGetTime, 0, filter));
}

bool AudioEffectX::wantEvents(VstInt32 filter)
{
    return callHost(audioMasterWantMidi, 0, filter) != 0;
}

bool AudioEffectX::sendVstEventsToHost(VstEvents* events)
{
    // Only an exact 1 counts as accepted, whereas wantEvents and the edit calls take any non-zero
    // answer.
    return callHost(audioMasterProcessEvents, 0, 0, events) == 1;
}

bool AudioEffectX::beginEdit(VstInt32 index)
{
    return callHost(audioMasterBeginEdit, index) != 0;
}

bool AudioEffectX::endEdit(VstInt32 index)
{
    return callHost(audioMasterEndEdit, index) != 0;
}

bool AudioEffectX::ioChanged()
{
    return callHost(audioMasterIOChanged) != 0;
}

namespace
{
// Bytes for one arrangement: up to 8 channels take the declared 904, and 10 channels take 904 + 2
// * 112 = 1128.
size_t ArrangementSize(VstInt32 channels)
{
    // The declared record holds 8 speakers; hosts and plug-ins size it for the real count.
    size_t size = sizeof(VstSpeakerArrangement);
    if (channels > 8)
        size += sizeof(VstSpeakerProperties) * static_cast<size_t>(channels - 8);
    return size;
}
} // namespace

// Replaces *arrangement with a zeroed record for the given channel count. The pointer must be null
// or come from an earlier call, because the old record is freed first. A negative count leaves it
// alone; when memory runs out it ends up null.
bool AudioEffectX::allocateArrangement(VstSpeakerArrangement** arrangement, VstInt32 channels)
{
    if (!arrangement || channels < 0)
        return false;
    deallocateArrangement(arrangement);
    auto* created = static_cast<VstSpeakerArrangement*>(std::calloc(1, ArrangementSize(channels)));
    if (!created)
        return false;
    created->numChannels = channels;
    created->type = kSpeakerArrUserDefined;
    // Zeroed memory would read as type 0, which is kSpeakerM, so the speakers are marked undefined
    // explicitly.
    for (VstInt32 i = 0; i < channels; ++i)
        VstSpeakerAt(created, i)->type = kSpeakerUndefined;
    *arrangement = created;
    return true;
}

bool AudioEffectX::deallocateArrangement(VstSpeakerArrangement** arrangement)
{
    if (!arrangement)
        return false;
    // Freeing null does nothing and the pointer is cleared afterwards, so a repeated call still
    // returns true.
    std::free(*arrangement);
    *arrangement = nullptr;
    return true;
}

bool AudioEffectX::copySpeaker(VstSpeakerProperties* to, const VstSpeakerProperties* from)
{
    if (!to || !from)
        return false;
    std::memcpy(to, from, sizeof(VstSpeakerProperties));
    return true;
}

// Makes *to a full copy of from. The old *to is freed before the copying starts, so from must not
// be that same record.
bool AudioEffectX::matchArrangement(VstSpeakerArrangement** to, const VstSpeakerArrangement* from)
{
    if (!to || !from || from->numChannels < 0)
        return false;
    if (!allocateArrangement(to, from->numChannels))
        return false;
    (*to)->type = from->type;
    for (VstInt32 i = 0; i < from->numChannels; ++i)
        copySpeaker(VstSpeakerAt(*to, i), VstSpeakerAt(from, i));
    return true;
}
