#pragma once

#include "platform/mfc/CObject.h"

#include <cstdint>
#include <string>
#include <vector>

class Module_Info;
struct PinDescription;
struct XmlPinDescription;

// Four numbers of a pin's metadata text (e.g. "10,-10,10,-10" on an audio input).
struct RangeNumbers
{
    double a = 0.0;
    double b = 0.0;
    double c = 0.0;
    double d = 0.0;
};

// Description of one pin of a module type. Shared by every plug of every module of that type and never
// changed once the catalogue keeps it: per-plug changes live in decorators above it in the plug's chain.
class InterfaceObject : public CObject
{
    DECLARE_SERIAL(InterfaceObject, CObject, 1)

public:
    // Form used by every DSP module's pin list, in the order the modules pass their arguments.
    // valueMemberType is accepted for the module's convenience and not kept.
    InterfaceObject(void* valueMember, int32_t valueMemberType, const std::wstring& name, int32_t direction,
                    int32_t datatype, const std::wstring& defaultText, const std::wstring& listText, int32_t flags,
                    const std::wstring& notes, void* samplePointerMember);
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
    bool IsGuiPin() const { return (m_flags & 0x400) != 0; }
    bool IsParameterPinFlagged() const { return (m_flags & (0x8000 | 0x10000)) != 0; }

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

private:
    void ApplyAudioInputRule();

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

// Deletes every description a module's pin-listing operation filled and empties the list.
void DestroyPinDescriptionList(std::vector<InterfaceObject*>& list);
