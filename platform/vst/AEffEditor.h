#pragma once

#include "platform/vst/VstAbi.h"

class AudioEffect;

// The editor side of a plug-in: the host asks for its size, opens it into a parent window it made,
// idles it and closes it. Subclasses draw.
class AEffEditor
{
public:
    explicit AEffEditor(AudioEffect* effect) : effect(effect) {}
    virtual ~AEffEditor() = default;

    virtual bool getRect(ERect** rect)
    {
        *rect = nullptr;
        return false;
    }
    virtual bool open(void* ptr)
    {
        systemWindow = ptr;
        return false;
    }
    virtual void close() { systemWindow = nullptr; }
    virtual void idle() {}
    virtual bool onKeyDown(VstInt32 /*character*/, VstInt32 /*virtualKey*/, VstInt32 /*modifiers*/)
    {
        return false;
    }
    virtual bool onKeyUp(VstInt32 /*character*/, VstInt32 /*virtualKey*/, VstInt32 /*modifiers*/)
    {
        return false;
    }
    virtual bool setKnobMode(VstInt32 /*mode*/) { return false; }

    bool isOpen() const { return systemWindow != nullptr; }
    AudioEffect* getEffect() const { return effect; }

protected:
    AudioEffect* effect;
    void* systemWindow = nullptr;
};
