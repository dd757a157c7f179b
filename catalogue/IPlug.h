#pragma once

#include "catalogue/IPlugDescriptionDecorator.h"

#include <cstdint>
#include <string>
#include <vector>

class CLine2;
class CObject;
class CUG;
class Notifier;

// A pin instance of a document module: what wires attach to. What the plug is (name, direction,
// datatype, flags...) is answered by its description chain.
class IPlug
{
public:
    virtual ~IPlug() = default;

    // Queries answered by the description chain (container IO plugs override some).
    virtual bool CanEditValue() = 0;
    virtual bool RenamesFromConnection() = 0;
    virtual bool AcceptsAnotherWire() = 0;
    virtual bool IsSurplusDuplicate() = 0;
    virtual bool UsesDefaultValue() = 0;
    virtual bool IgnoresProgramChange() = 0;
    virtual bool IsVisible() = 0;
    virtual bool IsFilename() = 0;
    virtual bool IsSpareDuplicate() = 0;
    virtual bool IsOutsidePinList() = 0;
    virtual bool HasAutoRename() = 0;
    virtual bool IsParameterPin() = 0;
    virtual bool IsHostConnected() = 0;
    virtual bool IsPolyphonic() = 0;
    virtual bool IsPolyphonicGate() = 0;
    virtual bool HasFlag4000000() = 0;
    virtual int32_t GetParameterId() = 0;
    virtual int32_t GetParameterField() = 0;
    virtual int32_t GetHostControlId() = 0;
    virtual bool IsGuiPlug() = 0;
    virtual bool OwnsValueOnOutput() = 0;
    virtual bool IsDspMirroredGuiPin() = 0;
    virtual bool IsMinimised() = 0;
    virtual bool IsAutoConfigureParameter() = 0;
    virtual bool IsIoPlug() = 0;
    virtual bool IsPartnerUnused() = 0;
    virtual bool HasFlag20() = 0;
    virtual bool HasFlag8000000() = 0;
    virtual bool IsAutoDuplicate() = 0;
    virtual bool LacksFlag4000() = 0;
    virtual bool IsPrivate() = 0;
    virtual bool HasAutoEnumList() = 0;
    virtual std::wstring GetValueText() = 0;
    virtual std::wstring GetName() = 0;
    virtual int32_t GetDatatype() = 0;
    virtual std::wstring GetHelpText() = 0;
    virtual std::wstring GetFileExtension() = 0;
    virtual std::wstring GetDefault() = 0;
    virtual int32_t GetDirection() = 0;
    virtual UPlug* GetDspPlug() = 0;
    virtual std::wstring GetNotes() = 0;
    virtual PinRangeNumbers GetRangeNumbers() = 0;
    virtual std::wstring GetUnits() = 0;
    virtual int32_t GetPinId() = 0;
    virtual void SetPinId(int32_t id) = 0;
    virtual generic_feature* GetGuiValue() = 0;
    virtual generic_control* GetGuiPin() = 0;

    // The plug's own state.
    virtual bool IsHidden() const = 0;
    virtual void SetHidden(bool hidden) = 0;
    virtual bool IsConnectedTo(IPlug* other) const = 0;
    virtual CUG* GetOwner() const = 0;
    virtual void SetOwner(CUG* owner) = 0;
    virtual IPlug* GetFirstPeer() const = 0;
    virtual int32_t GetWireCount() const = 0;
    virtual bool IsWiredToEnabledModule() const = 0;
    virtual std::wstring GetEffectiveList() = 0;
    virtual const std::vector<CLine2*>& GetWires() const = 0;
    virtual void SetDefault(const std::wstring& text) = 0;
    virtual void SetDefaultQuietly(const std::wstring& text) = 0;
    virtual void SetName(const std::wstring& text) = 0;
    virtual void AddWire(CLine2* wire) = 0;
    virtual void OnPlugRemoved() = 0;
    virtual void DetachGui() = 0;
    virtual void Initialise(bool loaded) = 0;
    virtual void RemoveWire(CLine2* wire) = 0;
    virtual void OnWireRemoved() = 0;
    virtual void DeleteAllWires() = 0;
    virtual void NotifyWires(int32_t code, intptr_t data) = 0;
    virtual void NotifyUpstream(IPlug* source, int32_t code) = 0;
    virtual void NotifyDownstream(IPlug* source, int32_t code) = 0;
    virtual void OnConnectionsChanged() = 0;
    virtual IPlug* CreateDuplicate() = 0;
    // The chain keeps ascending priority from the head; the plug owns the decorator from then on.
    virtual void AddDecorator(IPlugDescriptionDecorator* decorator) = 0;
    // Unlinks and deletes the decorator; the base description at the end is never removed.
    virtual void RemoveDecorator(IPlugDescriptionDecorator* decorator) = 0;
    virtual void Notify(int32_t code, intptr_t data) = 0;
    virtual IPlug* FindByDirection(int32_t direction) = 0;
    virtual CObject* AsObject() = 0;
    virtual Notifier* AsNotifier() = 0;

    // The chain itself.
    virtual IPlugDescriptionDecorator* GetChainHead() const = 0;
    virtual IPlugDescriptionDecorator* GetBaseDescription() const = 0;

    // What a shared pin description asks of the plug's document side.
    // The pin of the owner module's DSP object that stands for this plug; null before the graph is built.
    virtual UPlug* GetOwnerDspPin() = 0;
    // True when the owner is a container that hides its unwired pins.
    virtual bool OwnerHidesUnwiredPins() const = 0;
    // A change the shared description cannot hold is kept in a new decorator of this plug.
    virtual void KeepOwnDefault(const std::wstring& text, bool quietly) = 0;
    virtual void KeepOwnName(const std::wstring& text) = 0;
    virtual void KeepOwnPinId(int32_t id) = 0;
};

// The order of a module's plug vector: a before b.
bool ComparePlugOrder(IPlug* a, IPlug* b);
