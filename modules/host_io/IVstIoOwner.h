#pragma once

class ug_vst_in;
class ug_vst_out;

// What the host IO modules see of the plug-in object: where they register while open and whether the
// host asked for replacing output.
class IVstIoOwner
{
public:
    virtual ~IVstIoOwner() = default;
    virtual void SetVstIn(ug_vst_in* module) = 0;
    virtual void SetVstOut(ug_vst_out* module) = 0;
    virtual ug_vst_in* GetVstIn() const = 0;
    virtual ug_vst_out* GetVstOut() const = 0;
    virtual bool IsReplacing() const = 0;
};

// Implemented by a shell that belongs to a plug-in object; the IO modules reach it from the engine's
// shell pointer.
class IVstIoOwnerSource
{
public:
    virtual ~IVstIoOwnerSource() = default;
    virtual IVstIoOwner* GetVstIoOwner() = 0;
};
