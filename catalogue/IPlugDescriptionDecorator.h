#pragma once

#include "catalogue/DocGeometry.h"
#include "core/PinFlags.h"

#include <cstdint>
#include <string>

class CLine2;
class CObject;
class generic_control;
class IPlug;
class generic_feature;
class UPlug;

// Four numbers of a pin's metadata text.
struct PinRangeNumbers
{
    double a = 0.0;
    double b = 0.0;
    double c = 0.0;
    double d = 0.0;
    bool operator==(const PinRangeNumbers&) const = default;
};

// One link of a plug's description chain. A plug asks the head; each link answers what it overrides and
// passes the rest to the next one; the chain ends at a base description (the module type's shared pin
// description, or a stand-alone one the plug owns). Queries take the plug that asks, so the answers can
// depend on its wires and owner. Operations with no behaviour in this program are left out.
class IPlugDescriptionDecorator
{
public:
    virtual ~IPlugDescriptionDecorator() = default;

    virtual bool CanEditValue(IPlug* plug) = 0;
    virtual bool RenamesFromConnection(IPlug* plug) = 0;
    virtual bool AcceptsAnotherWire(IPlug* plug) = 0;
    virtual bool IsSurplusDuplicate(IPlug* plug) = 0;
    virtual bool UsesDefaultValue(IPlug* plug) = 0;
    virtual bool IgnoresProgramChange(IPlug* plug) = 0;
    virtual bool IsVisible(IPlug* plug) = 0;
    virtual bool IsFilename(IPlug* plug) = 0;
    virtual bool IsSpareDuplicate(IPlug* plug) = 0;
    virtual bool IsOutsidePinList(IPlug* plug) = 0;
    virtual bool HasAutoRename(IPlug* plug) = 0;
    virtual bool IsParameterPin(IPlug* plug) = 0;
    virtual bool IsHostConnected(IPlug* plug) = 0;
    virtual bool IsPolyphonic(IPlug* plug) = 0;
    virtual bool IsPolyphonicGate(IPlug* plug) = 0;
    virtual bool HasFlag4000000(IPlug* plug) = 0;
    virtual int32_t GetParameterId(IPlug* plug) = 0;
    virtual int32_t GetParameterField(IPlug* plug) = 0;
    virtual int32_t GetHostControlId(IPlug* plug) = 0;
    virtual bool IsGuiPlug(IPlug* plug) = 0;
    virtual bool OwnsValueOnOutput(IPlug* plug) = 0;
    virtual bool IsDspMirroredGuiPin(IPlug* plug) = 0;
    virtual bool IsMinimised(IPlug* plug) = 0;
    virtual bool IsAutoConfigureParameter(IPlug* plug) = 0;
    virtual bool IsIoPlug(IPlug* plug) = 0;
    virtual bool IsPartnerUnused(IPlug* plug) = 0;
    virtual bool HasFlag20(IPlug* plug) = 0;
    virtual bool HasFlag8000000(IPlug* plug) = 0;
    virtual bool IsAutoDuplicate(IPlug* plug) = 0;
    virtual bool LacksFlag4000(IPlug* plug) = 0;
    virtual bool IsPrivate(IPlug* plug) = 0;
    virtual bool HasAutoEnumList(IPlug* plug) = 0;
    virtual std::wstring GetValueText(IPlug* plug) = 0;
    virtual std::wstring GetName(IPlug* plug) = 0;
    virtual int32_t GetDatatype(IPlug* plug) = 0;
    virtual std::wstring GetHelpText(IPlug* plug) = 0;
    virtual std::wstring GetFileExtension(IPlug* plug) = 0;
    virtual std::wstring GetDefault(IPlug* plug) = 0;
    virtual std::wstring GetEffectiveListRaw(IPlug* plug) = 0;
    virtual int32_t GetDirection(IPlug* plug) = 0;
    virtual UPlug* GetDspPlug(IPlug* plug) = 0;
    virtual std::wstring GetNotes(IPlug* plug) = 0;
    virtual PinRangeNumbers GetRangeNumbers(IPlug* plug) = 0;
    virtual std::wstring GetUnits(IPlug* plug) = 0;
    virtual void SetDefault(IPlug* plug, const std::wstring& text) = 0;
    virtual void SetDefaultQuietly(IPlug* plug, const std::wstring& text) = 0;
    virtual void SetName(IPlug* plug, const std::wstring& text) = 0;
    virtual void OnWireAdded(IPlug* plug, CLine2* wire) = 0;
    virtual void DetachGui(IPlug* plug) = 0;
    // Destroys the decorators and the owned base of a plug that is being deleted.
    virtual void ReleaseChain(IPlug* plug) = 0;
    virtual void Initialise(IPlug* plug, bool loaded) = 0;
    virtual void OnConnectionsChanged(IPlug* plug) = 0;
    virtual int32_t GetPinId(IPlug* plug) = 0;
    virtual void SetPinId(IPlug* plug, int32_t id) = 0;
    virtual generic_feature* GetGuiValue(IPlug* plug) = 0;
    virtual generic_control* GetGuiPin(IPlug* plug) = 0;
    virtual CObject* AsObject() = 0;
    // Position in the chain, ascending from the head.
    virtual int32_t GetPriority() const = 0;
    virtual IPlugDescriptionDecorator* GetInner() const = 0;
    virtual void SetInner(IPlugDescriptionDecorator* inner) = 0;
};
