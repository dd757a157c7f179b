#pragma once

#include "catalogue/IPlug.h"
#include "document/DocumentLoadTracker.h"
#include "gui/Notifier.h"
#include "platform/mfc/CObject.h"

#include <cstdint>
#include <string>
#include <vector>

class InterfaceObject;

// The ordinary document plug. It owns its wire list (the wires themselves belong to the container), its
// watchers and its description chain.
class CPlug4 : public CObject, public IPlug, public Notifier, public LoadTracked
{
    DECLARE_SERIAL(CPlug4, CObject, 1)

public:
    CPlug4() = default;
    CPlug4(CUG* owner, IPlugDescriptionDecorator* chainHead);
    ~CPlug4() override;

    // Load only: the chain head, then the wires (a count and references from 119080, else an object list).
    void Serialize(CArchive& ar) override;

    bool CanEditValue() override;
    bool RenamesFromConnection() override;
    bool AcceptsAnotherWire() override;
    bool IsSurplusDuplicate() override;
    bool UsesDefaultValue() override;
    bool IgnoresProgramChange() override;
    bool IsVisible() override;
    bool IsFilename() override;
    bool IsSpareDuplicate() override;
    bool IsOutsidePinList() override;
    bool HasAutoRename() override;
    bool IsParameterPin() override;
    bool IsHostConnected() override;
    bool IsPolyphonic() override;
    bool IsPolyphonicGate() override;
    bool HasFlag4000000() override;
    int32_t GetParameterId() override;
    int32_t GetParameterField() override;
    int32_t GetHostControlId() override;
    bool IsGuiPlug() override;
    bool OwnsValueOnOutput() override;
    bool IsDspMirroredGuiPin() override;
    bool IsMinimised() override;
    bool IsAutoConfigureParameter() override;
    bool IsIoPlug() override;
    bool IsPartnerUnused() override;
    bool HasFlag20() override;
    bool HasFlag8000000() override;
    bool IsAutoDuplicate() override;
    bool LacksFlag4000() override;
    bool IsPrivate() override;
    bool HasAutoEnumList() override;
    std::wstring GetValueText() override;
    std::wstring GetName() override;
    int32_t GetDatatype() override;
    std::wstring GetHelpText() override;
    std::wstring GetFileExtension() override;
    std::wstring GetDefault() override;
    int32_t GetDirection() override;
    UPlug* GetDspPlug() override;
    std::wstring GetNotes() override;
    PinRangeNumbers GetRangeNumbers() override;
    std::wstring GetUnits() override;
    int32_t GetPinId() override;
    void SetPinId(int32_t id) override;
    generic_feature* GetGuiValue() override;
    generic_control* GetGuiPin() override;

    bool IsHidden() const override { return m_hidden; }
    void SetHidden(bool hidden) override { m_hidden = hidden; }
    bool IsConnectedTo(IPlug* other) const override;
    CUG* GetOwner() const override { return m_owner; }
    void SetOwner(CUG* owner) override { m_owner = owner; }
    IPlug* GetFirstPeer() const override;
    int32_t GetWireCount() const override { return int32_t(m_wires.size()); }
    bool IsWiredToEnabledModule() const override;
    std::wstring GetEffectiveList() override;
    const std::vector<CLine2*>& GetWires() const override { return m_wires; }
    void SetDefault(const std::wstring& text) override;
    void SetDefaultQuietly(const std::wstring& text) override;
    void SetName(const std::wstring& text) override;
    void AddWire(CLine2* wire) override;
    void OnPlugRemoved() override {}
    void DetachGui() override;
    void Initialise(bool loaded) override;
    void RemoveWire(CLine2* wire) override;
    void OnWireRemoved() override;
    void DeleteAllWires() override;
    void NotifyWires(int32_t code, intptr_t data) override;
    void NotifyUpstream(IPlug* source, int32_t code) override;
    void NotifyDownstream(IPlug* source, int32_t code) override;
    void OnConnectionsChanged() override;
    IPlug* CreateDuplicate() override;
    void AddDecorator(IPlugDescriptionDecorator* decorator) override;
    void RemoveDecorator(IPlugDescriptionDecorator* decorator) override;
    void Notify(int32_t code, intptr_t data) override { NotifyAll(code, data); }
    IPlug* FindByDirection(int32_t direction) override;
    CObject* AsObject() override { return this; }
    Notifier* AsNotifier() override { return this; }
    IPlugDescriptionDecorator* GetChainHead() const override { return m_chain; }
    IPlugDescriptionDecorator* GetBaseDescription() const override;
    UPlug* GetOwnerDspPin() override;
    bool OwnerHidesUnwiredPins() const override;
    void KeepOwnDefault(const std::wstring& text, bool quietly) override;
    void KeepOwnName(const std::wstring& text) override;
    void KeepOwnPinId(int32_t id) override;

    // Replaces the base of the chain by the owner's current module type's description of the same pin.
    // False when the type has no such pin (the old description stays).
    bool RebindBaseDescription();
    // Takes the wire out of the list without any notification (a wire that is being destroyed).
    void ForgetWire(CLine2* wire);
    // A wire read from a project that ends here joins the list, once, without any notification.
    void ListWireWhileLoading(CLine2* wire);

    bool IsAdopted() const override { return m_owner != nullptr; }

protected:
    void AddWireCommon(CLine2* wire);
    // The plug being duplicated takes a copy of its parameter under the next free id and is bound to it.
    void GiveDuplicatedParameterPinItsOwnParameter(InterfaceObject* description);

    CUG* m_owner = nullptr;
    std::vector<CLine2*> m_wires;
    bool m_hidden = false;
    IPlugDescriptionDecorator* m_chain = nullptr;
};

// The plug of a container boundary, paired with the partner plug on the other side. Its own direction
// and datatype replace the description's; an unpaired spare adapts itself to its first wire.
class CPlugIO4 : public CPlug4
{
    DECLARE_SERIAL(CPlugIO4, CPlug4, 1)

public:
    CPlugIO4() = default;
    CPlugIO4(CUG* owner, IPlugDescriptionDecorator* chainHead) : CPlug4(owner, chainHead) {}
    ~CPlugIO4() override;

    void Serialize(CArchive& ar) override;

    bool IsSurplusDuplicate() override;
    bool IsSpareDuplicate() override { return IsSurplusDuplicate(); }
    bool IsOutsidePinList() override { return true; }
    bool IsGuiPlug() override;
    bool IsIoPlug() override { return true; }
    bool IsPartnerUnused() override;
    bool IsAutoDuplicate() override { return true; }
    int32_t GetDatatype() override { return m_datatype; }
    int32_t GetDirection() override { return m_direction; }
    std::wstring GetFileExtension() override;
    std::wstring GetEffectiveList() override;
    PinRangeNumbers GetRangeNumbers() override;
    generic_feature* GetGuiValue() override;
    generic_control* GetGuiPin() override { return nullptr; }
    void SetName(const std::wstring& text) override;
    void AddWire(CLine2* wire) override;
    void OnPlugRemoved() override;
    void NotifyUpstream(IPlug* source, int32_t code) override;
    void NotifyDownstream(IPlug* source, int32_t code) override;
    IPlug* FindByDirection(int32_t direction) override;

    CPlugIO4* GetPartner() const { return m_partner; }
    void SetPartner(CPlugIO4* partner) { m_partner = partner; }
    void SetDirection(int32_t direction) { m_direction = direction; }
    void SetDatatype(int32_t datatype) { m_datatype = datatype; }

private:
    CPlugIO4* m_partner = nullptr;
    int32_t m_direction = 0;
    int32_t m_datatype = 5;
};

// The run-time plug of older-interface hosted modules; a CPlug4 under another class name.
class CPlugSdk2Dynamic : public CPlug4
{
    DECLARE_SERIAL(CPlugSdk2Dynamic, CPlug4, 1)

public:
    CPlugSdk2Dynamic() = default;
    CPlugSdk2Dynamic(CUG* owner, IPlugDescriptionDecorator* chainHead) : CPlug4(owner, chainHead) {}
};
