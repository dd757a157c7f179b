#pragma once

#include "catalogue/IPlugDescriptionDecorator.h"
#include "platform/mfc/CObject.h"

#include <cstdint>
#include <string>
#include <vector>

class Module_Info;
struct PinDescription;
struct XmlPinDescription;

// Four numbers of a pin's metadata text (e.g. "10,-10,10,-10" on an audio input).
using RangeNumbers = PinRangeNumbers;

// Description of one pin of a module type. Shared by every plug of every module of that type and never
// changed once the catalogue keeps it: per-plug changes live in decorators above it in the plug's chain.
// As the base of a chain it answers through the plug that asks, so decorators above it and the plug's
// own state take part.
class InterfaceObject : public CObject, public IPlugDescriptionDecorator
{
    DECLARE_SERIAL(InterfaceObject, CObject, 1)

public:
    // Form used by every DSP module's pin list, in the order the modules pass their arguments.
    // valueMemberType is accepted for the module's convenience and not kept.
    InterfaceObject(void* valueMember, int32_t valueMemberType, const std::wstring& name, int32_t direction,
                    int32_t datatype, const std::wstring& defaultText, const std::wstring& listText,
                    int32_t flags, const std::wstring& notes, void* samplePointerMember);
    // From a static registration record.
    InterfaceObject(int32_t pinId, const PinDescription& record);
    // From a module-description XML pin record; the reader sets parameter id and field afterwards.
    InterfaceObject(int32_t pinId, const XmlPinDescription& record);
    // Archive factory: empty texts, pin id -1; the record fills the rest.
    InterfaceObject();
    ~InterfaceObject() override;

    // Load-only record; notes are not stored and both member pointers come back null.
    void Serialize(CArchive& ar) override;

    // Fields, without a plug.
    const std::wstring& GetName() const { return m_name; }
    const std::wstring& GetDefault() const { return m_default; }
    const std::wstring& GetListText() const { return m_list; }
    const std::wstring& GetNotes() const { return m_notes; }
    int32_t GetDirection() const { return m_direction; }
    int32_t GetDatatype() const { return m_datatype; }
    int32_t GetFlags() const { return m_flags; }
    int32_t GetPinId() const { return m_pinId; }
    int32_t GetParameterId() const { return m_parameterId; }
    int32_t GetParameterField() const { return m_parameterField; }
    int32_t GetHostControlId() const { return m_hostControlId; }
    void* GetValueMember() const { return m_valueMember; }
    void* GetSamplePointerMember() const { return m_samplePointerMember; }
    bool IsGuiPin() const { return (m_flags & kPinFlagGuiPin) != 0; }
    bool IsParameterPinFlagged() const
    {
        return (m_flags & (kPinFlagReversedDirection | kPinFlagParameterPin)) != 0;
    }

    // The catalogue and the XML reader adjust a description before it is shared.
    void SetPinIdField(int32_t id) { m_pinId = id; }
    void SetParameterIdField(int32_t id) { m_parameterId = id; }
    void SetParameterFieldField(int32_t field) { m_parameterField = field; }
    void SetFlagsField(int32_t flags) { m_flags = flags; }
    void AddFlags(int32_t flags) { m_flags |= flags; }
    void ClearValueMember() { m_valueMember = nullptr; }
    void ClearMembers();

    // The module type that keeps this description. Plugs whose chain ends here count themselves on
    // it, so a description read from a project outlives every plug that still uses it.
    Module_Info* GetOwner() const { return m_owner; }
    void SetOwner(Module_Info* owner) { m_owner = owner; }
    void AddReference();
    void ReleaseReference();

    RangeNumbers GetRangeNumbers() const;
    bool HasAutoEnumListText() const;

    // --- Answers as the base of a plug's description chain ------------------------------------------
    bool CanEditValue(IPlug* plug) override;
    bool RenamesFromConnection(IPlug* plug) override;
    bool AcceptsAnotherWire(IPlug* plug) override;
    bool IsSurplusDuplicate(IPlug* plug) override;
    bool UsesDefaultValue(IPlug* plug) override;
    bool IgnoresProgramChange(IPlug*) override { return Flag(kPinFlagIgnorePatchChange); }
    bool IsVisible(IPlug* plug) override;
    bool IsFilename(IPlug*) override { return Flag(kPinFlagIsFilename); }
    bool IsSpareDuplicate(IPlug* plug) override { return IsSurplusDuplicate(plug); }
    bool IsOutsidePinList(IPlug*) override { return Flag(kPinFlagValueFieldPin); }
    bool HasAutoRename(IPlug*) override { return Flag(kPinFlagAutoRename); }
    bool IsParameterPin(IPlug*) override
    {
        return Flag(kPinFlagReversedDirection) || Flag(kPinFlagParameterPin);
    }
    bool IsHostConnected(IPlug*) override { return Flag(kPinFlagHostControlPin); }
    bool IsPolyphonic(IPlug*) override { return Flag(kPinFlagIsPolyphonic); }
    bool IsPolyphonicGate(IPlug*) override { return Flag(kPinFlagIsPolyphonicGate); }
    bool HasFlag4000000(IPlug*) override { return Flag(kPinFlag4000000); }
    int32_t GetParameterId(IPlug*) override { return m_parameterId; }
    int32_t GetParameterField(IPlug*) override { return m_parameterField; }
    int32_t GetHostControlId(IPlug*) override { return m_hostControlId; }
    bool IsGuiPlug(IPlug*) override { return Flag(kPinFlagGuiPin); }
    bool OwnsValueOnOutput(IPlug*) override { return Flag(kPinFlagValueOnOutput); }
    bool IsDspMirroredGuiPin(IPlug*) override
    {
        return Flag(kPinFlagGuiPin) && Flag(kPinFlagReversedDirection);
    }
    bool IsMinimised(IPlug*) override { return Flag(kPinFlagIsMinimised); }
    bool IsAutoConfigureParameter(IPlug*) override { return Flag(kPinFlagAutoConfigureParameter); }
    bool IsIoPlug(IPlug*) override { return false; }
    bool IsPartnerUnused(IPlug*) override { return false; }
    bool HasFlag20(IPlug*) override { return Flag(kPinFlagValueFromDefault); }
    bool HasFlag8000000(IPlug*) override { return Flag(kPinFlag8000000); }
    bool IsAutoDuplicate(IPlug*) override { return Flag(kPinFlagAutoDuplicate); }
    bool LacksFlag4000(IPlug*) override { return !Flag(kPinFlag4000); }
    bool IsPrivate(IPlug*) override { return Flag(kPinFlagPrivate); }
    bool HasAutoEnumList(IPlug* plug) override;
    std::wstring GetValueText(IPlug* plug) override;
    std::wstring GetName(IPlug*) override { return m_name; }
    int32_t GetDatatype(IPlug*) override { return m_datatype; }
    std::wstring GetHelpText(IPlug*) override { return m_notes; }
    std::wstring GetFileExtension(IPlug* plug) override;
    std::wstring GetDefault(IPlug*) override { return m_default; }
    std::wstring GetEffectiveListRaw(IPlug*) override { return m_list; }
    int32_t GetDirection(IPlug*) override { return m_direction; }
    UPlug* GetDspPlug(IPlug* plug) override;
    std::wstring GetNotes(IPlug*) override { return m_notes; }
    PinRangeNumbers GetRangeNumbers(IPlug*) override { return GetRangeNumbers(); }
    std::wstring GetUnits(IPlug* plug) override;
    // Reached only when nothing above handles them: a change is kept in a new decorator of the plug.
    void SetDefault(IPlug* plug, const std::wstring& text) override;
    void SetDefaultQuietly(IPlug* plug, const std::wstring& text) override;
    void SetName(IPlug* plug, const std::wstring& text) override;
    void OnWireAdded(IPlug*, CLine2*) override {}
    void DetachGui(IPlug*) override {}
    // The module type owns the description: releasing a plug's chain leaves it alone.
    void ReleaseChain(IPlug*) override {}
    void Initialise(IPlug*, bool) override {}
    void OnConnectionsChanged(IPlug*) override {}
    int32_t GetPinId(IPlug*) override { return m_pinId; }
    void SetPinId(IPlug* plug, int32_t id) override;
    generic_feature* GetGuiValue(IPlug*) override { return nullptr; }
    generic_control* GetGuiPin(IPlug*) override { return nullptr; }
    CObject* AsObject() override { return this; }
    int32_t GetPriority() const override { return 100; }
    IPlugDescriptionDecorator* GetInner() const override { return nullptr; }
    void SetInner(IPlugDescriptionDecorator*) override {}

private:
    void ApplyAudioInputRule();
    bool Flag(int32_t bit) const { return (m_flags & bit) != 0; }

    void* m_samplePointerMember = nullptr;
    int32_t m_direction = 0;
    std::wstring m_notes;
    std::wstring m_name;
    std::wstring m_default;
    std::wstring m_list;
    int32_t m_flags = 0;
    int32_t m_datatype = 0;
    void* m_valueMember = nullptr;
    int32_t m_pinId = -1;
    int32_t m_parameterId = -1;
    int32_t m_parameterField = 0;
    int32_t m_hostControlId = -1;
    Module_Info* m_owner = nullptr;
};

// Hears of pin descriptions that die on this thread while it is installed (a project load keeps track of
// the descriptions it read). The first one constructed on a thread is the current one; they do not nest.
class PinDescriptionObserver
{
public:
    PinDescriptionObserver();
    virtual ~PinDescriptionObserver();
    PinDescriptionObserver(const PinDescriptionObserver&) = delete;
    PinDescriptionObserver& operator=(const PinDescriptionObserver&) = delete;

    static PinDescriptionObserver* Current();
    virtual void OnPinDescriptionDestroyed(InterfaceObject* description) = 0;
};

// Deletes every description a module's pin-listing operation filled and empties the list.
void DestroyPinDescriptionList(std::vector<InterfaceObject*>& list);
