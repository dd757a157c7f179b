#pragma once

#include "catalogue/IPlugDescriptionDecorator.h"
#include "document/DocumentLoadTracker.h"
#include "platform/mfc/CObject.h"

#include <cstdint>
#include <string>

class InterfaceObject;

// Forwarding base of every decorator: each query goes unchanged to the next description, so a decorator
// overrides only what it changes. Its record is one object reference, the next description (anything
// that is not a description reads as null).
class PlugDescriptionDecorator : public CObject, public IPlugDescriptionDecorator, public LoadTracked
{
    DECLARE_SERIAL(PlugDescriptionDecorator, CObject, 1)

public:
    PlugDescriptionDecorator() = default;
    // The rest of the chain goes with it (ReleaseChain takes the chain apart link by link instead).
    ~PlugDescriptionDecorator() override;

    void Serialize(CArchive& ar) override;

    bool CanEditValue(IPlug* plug) override;
    bool RenamesFromConnection(IPlug* plug) override;
    bool AcceptsAnotherWire(IPlug* plug) override;
    bool IsSurplusDuplicate(IPlug* plug) override;
    bool UsesDefaultValue(IPlug* plug) override;
    bool IgnoresProgramChange(IPlug* plug) override;
    bool IsVisible(IPlug* plug) override;
    bool IsFilename(IPlug* plug) override;
    bool IsSpareDuplicate(IPlug* plug) override;
    bool IsOutsidePinList(IPlug* plug) override;
    bool HasAutoRename(IPlug* plug) override;
    bool IsParameterPin(IPlug* plug) override;
    bool IsHostConnected(IPlug* plug) override;
    bool IsPolyphonic(IPlug* plug) override;
    bool IsPolyphonicGate(IPlug* plug) override;
    bool HasFlag4000000(IPlug* plug) override;
    int32_t GetParameterId(IPlug* plug) override;
    int32_t GetParameterField(IPlug* plug) override;
    int32_t GetHostControlId(IPlug* plug) override;
    bool IsGuiPlug(IPlug* plug) override;
    bool OwnsValueOnOutput(IPlug* plug) override;
    bool IsDspMirroredGuiPin(IPlug* plug) override;
    bool IsMinimised(IPlug* plug) override;
    bool IsAutoConfigureParameter(IPlug* plug) override;
    bool IsIoPlug(IPlug* plug) override;
    bool IsPartnerUnused(IPlug* plug) override;
    bool HasFlag20(IPlug* plug) override;
    bool HasFlag8000000(IPlug* plug) override;
    bool IsAutoDuplicate(IPlug* plug) override;
    bool LacksFlag4000(IPlug* plug) override;
    bool IsPrivate(IPlug* plug) override;
    bool HasAutoEnumList(IPlug* plug) override;
    std::wstring GetValueText(IPlug* plug) override;
    std::wstring GetName(IPlug* plug) override;
    int32_t GetDatatype(IPlug* plug) override;
    std::wstring GetHelpText(IPlug* plug) override;
    std::wstring GetFileExtension(IPlug* plug) override;
    std::wstring GetDefault(IPlug* plug) override;
    std::wstring GetEffectiveListRaw(IPlug* plug) override;
    int32_t GetDirection(IPlug* plug) override;
    UPlug* GetDspPlug(IPlug* plug) override;
    std::wstring GetNotes(IPlug* plug) override;
    PinRangeNumbers GetRangeNumbers(IPlug* plug) override;
    std::wstring GetUnits(IPlug* plug) override;
    void SetDefault(IPlug* plug, const std::wstring& text) override;
    void SetDefaultQuietly(IPlug* plug, const std::wstring& text) override;
    void SetName(IPlug* plug, const std::wstring& text) override;
    void OnWireAdded(IPlug* plug, CLine2* wire) override;
    void DetachGui(IPlug* plug) override;
    void Initialise(IPlug* plug, bool loaded) override;
    void OnConnectionsChanged(IPlug* plug) override;
    int32_t GetPinId(IPlug* plug) override;
    void SetPinId(IPlug* plug, int32_t id) override;
    generic_feature* GetGuiValue(IPlug* plug) override;
    generic_control* GetGuiPin(IPlug* plug) override;
    void ReleaseChain(IPlug* plug) override;
    CObject* AsObject() override { return this; }
    int32_t GetPriority() const override { return 100; }
    IPlugDescriptionDecorator* GetInner() const override { return m_inner; }
    void SetInner(IPlugDescriptionDecorator* inner) override { m_inner = inner; }

    // A decorator belongs to the plug whose chain holds it.
    bool IsAdopted() const override { return m_adopted; }
    void SetAdopted(bool adopted) { m_adopted = adopted; }

protected:
    IPlugDescriptionDecorator* m_inner = nullptr;
    bool m_adopted = false;
};

// Reads an object reference that should be a description: a decorator, a stand-alone description or a
// module type's shared pin description (wrapped for the plug that will own the chain). Other objects,
// and null, give null; an object of another kind that the archive created is left to the load's tracker.
IPlugDescriptionDecorator* ReadDescriptionReference(CArchive& ar);

// A user-given pin name.
class Plug_decorator_namable : public PlugDescriptionDecorator
{
    DECLARE_SERIAL(Plug_decorator_namable, PlugDescriptionDecorator, 1)

public:
    Plug_decorator_namable() = default;
    explicit Plug_decorator_namable(std::wstring name) : m_name(std::move(name)) {}
    void Serialize(CArchive& ar) override;
    std::wstring GetName(IPlug*) override { return m_name; }
    void SetName(IPlug* plug, const std::wstring& text) override;
    int32_t GetPriority() const override { return 20; }

private:
    std::wstring m_name;
};

// The pin name of a hosted VST plug-in: "Input" or "Output" while no plug-in is loaded.
class Plug_decorator_vst : public PlugDescriptionDecorator
{
    DECLARE_SERIAL(Plug_decorator_vst, PlugDescriptionDecorator, 1)

public:
    std::wstring GetName(IPlug* plug) override;
    int32_t GetPriority() const override { return 20; }
};

// The GUI value binding of plugs whose value belongs to their output side: a value holder for an
// output, a control for an input, made at initialisation and owned here.
class Plug_decorator_sdk2 : public PlugDescriptionDecorator
{
    DECLARE_SERIAL(Plug_decorator_sdk2, PlugDescriptionDecorator, 1)

public:
    Plug_decorator_sdk2() = default;
    // valueOnOutput: the plug's own description leaves the value to the object behind the plug (a panel
    // object's output); this decorator gives the plug one, so wires reach it.
    explicit Plug_decorator_sdk2(bool valueOnOutput) : m_valueOnOutput(valueOnOutput) {}
    ~Plug_decorator_sdk2() override;
    void Serialize(CArchive& ar) override;

    int32_t GetParameterId(IPlug* plug) override;
    std::wstring GetValueText(IPlug* plug) override;
    std::wstring GetEffectiveListRaw(IPlug* plug) override;
    void Initialise(IPlug* plug, bool loaded) override;
    void OnWireAdded(IPlug* plug, CLine2* wire) override;
    void DetachGui(IPlug* plug) override;
    void OnConnectionsChanged(IPlug* plug) override;
    generic_feature* GetGuiValue(IPlug*) override { return m_value; }
    generic_control* GetGuiPin(IPlug*) override { return m_control; }
    bool OwnsValueOnOutput(IPlug* plug) override;
    int32_t GetPriority() const override { return 30; }

    int32_t GetOwnParameterId() const { return m_ownParameterId; }
    void SetOwnParameterId(int32_t id) { m_ownParameterId = id; }
    // Storage the module keeps itself (not owned here), given before initialisation.
    void UseModuleStorage(generic_feature* value, generic_control* control);
    // The module's storage is going: the control leaves its value and both are forgotten.
    void ReleaseModuleStorage();

private:
    generic_feature* m_value = nullptr;
    generic_control* m_control = nullptr;
    bool m_owned = false;
    bool m_valueOnOutput = false;
    int32_t m_ownParameterId = -1;
};

// A default value that differs from the shared description's.
class Plug_decorator_default : public PlugDescriptionDecorator
{
    DECLARE_SERIAL(Plug_decorator_default, PlugDescriptionDecorator, 1)

public:
    Plug_decorator_default() = default;
    explicit Plug_decorator_default(std::wstring text) : m_default(std::move(text)) {}
    void Serialize(CArchive& ar) override;
    std::wstring GetDefault(IPlug*) override { return m_default; }
    void SetDefault(IPlug* plug, const std::wstring& text) override;
    void SetDefaultQuietly(IPlug* plug, const std::wstring& text) override;
    void Initialise(IPlug* plug, bool loaded) override;
    int32_t GetPriority() const override { return 40; }

private:
    void Change(IPlug* plug, const std::wstring& text, bool tellOwner);
    void Apply(IPlug* plug);

    std::wstring m_default;
};

// The pin id of a duplicated pin.
class Plug_decorator_autoduplicate : public PlugDescriptionDecorator
{
    DECLARE_SERIAL(Plug_decorator_autoduplicate, PlugDescriptionDecorator, 1)

public:
    Plug_decorator_autoduplicate() = default;
    explicit Plug_decorator_autoduplicate(int32_t id) : m_pinId(id) {}
    void Serialize(CArchive& ar) override;
    int32_t GetPinId(IPlug*) override { return m_pinId; }
    void SetPinId(IPlug*, int32_t id) override { m_pinId = id; }
    int32_t GetPriority() const override { return 50; }

private:
    int32_t m_pinId = -1;
};

// A stand-alone base description owned by one plug (dynamic pins of hosted modules).
class PlugDescriptionSelfContained : public PlugDescriptionDecorator
{
    DECLARE_SERIAL(PlugDescriptionSelfContained, PlugDescriptionDecorator, 1)

public:
    PlugDescriptionSelfContained() = default;
    PlugDescriptionSelfContained(int32_t pinId, std::wstring name, int32_t datatype, int32_t direction,
                                 bool minimised = false)
        : m_pinId(pinId), m_minimised(minimised), m_name(std::move(name)), m_datatype(datatype),
          m_direction(direction)
    {
    }
    // Read and written (the only description record with a writer).
    void Serialize(CArchive& ar) override;

    bool CanEditValue(IPlug*) override { return m_direction == 1; }
    bool AcceptsAnotherWire(IPlug*) override { return true; }
    bool IsGuiPlug(IPlug*) override { return true; }
    bool OwnsValueOnOutput(IPlug*) override { return true; }
    bool IsVisible(IPlug*) override { return !m_minimised; }
    bool IsMinimised(IPlug*) override { return m_minimised; }
    std::wstring GetName(IPlug*) override { return m_name; }
    int32_t GetDatatype(IPlug*) override { return m_datatype; }
    int32_t GetDirection(IPlug*) override { return m_direction; }
    int32_t GetPinId(IPlug*) override { return m_pinId; }
    PinRangeNumbers GetRangeNumbers(IPlug*) override { return {10, 0, 10, 0}; }
    void SetName(IPlug*, const std::wstring& text) override { m_name = text; }
    void SetPinId(IPlug*, int32_t id) override { m_pinId = id; }
    void SetDefault(IPlug* plug, const std::wstring& text) override;
    void SetDefaultQuietly(IPlug* plug, const std::wstring& text) override;
    void ReleaseChain(IPlug* plug) override;
    void SetInner(IPlugDescriptionDecorator*) override {}
    int32_t GetPriority() const override { return 100; }

private:
    int32_t m_pinId = -1;
    bool m_minimised = false;
    std::wstring m_name;
    int32_t m_datatype = 6;
    int32_t m_direction = 0;
};

// The base of a plug's chain when it is the module type's shared pin description: answers as the
// shared description does, using the plug's own state. Owned by the plug; the description is not.
class SharedPinDescription : public PlugDescriptionDecorator
{
public:
    explicit SharedPinDescription(InterfaceObject* description) : m_description(description) {}
    const CRuntimeClass* GetRuntimeClass() const override { return &CObject::classInfo; }

    InterfaceObject* GetDescription() const { return m_description; }
    void SetDescription(InterfaceObject* description) { m_description = description; }
    CObject* AsObject() override;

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
    int32_t GetParameterId(IPlug* plug) override;
    int32_t GetParameterField(IPlug* plug) override;
    int32_t GetHostControlId(IPlug* plug) override;
    bool IsGuiPlug(IPlug*) override { return Flag(kPinFlagGuiPin); }
    bool OwnsValueOnOutput(IPlug*) override { return Flag(kPinFlagValueOnOutput); }
    bool IsDspMirroredGuiPin(IPlug*) override
    {
        return Flag(kPinFlagGuiPin) && Flag(kPinFlagReversedDirection);
    }
    bool IsMinimised(IPlug*) override { return Flag(kPinFlagIsMinimised); }
    bool IsAutoConfigureParameter(IPlug*) override { return Flag(kPinFlagAutoConfigureParameter); }
    bool HasFlag20(IPlug*) override { return Flag(kPinFlagValueFromDefault); }
    bool HasFlag8000000(IPlug*) override { return Flag(kPinFlag8000000); }
    bool IsAutoDuplicate(IPlug*) override { return Flag(kPinFlagAutoDuplicate); }
    bool LacksFlag4000(IPlug*) override { return !Flag(kPinFlag4000); }
    bool IsPrivate(IPlug*) override { return Flag(kPinFlagPrivate); }
    bool HasAutoEnumList(IPlug* plug) override;
    std::wstring GetValueText(IPlug* plug) override;
    std::wstring GetName(IPlug* plug) override;
    int32_t GetDatatype(IPlug* plug) override;
    std::wstring GetHelpText(IPlug* plug) override;
    std::wstring GetFileExtension(IPlug* plug) override;
    std::wstring GetDefault(IPlug* plug) override;
    std::wstring GetEffectiveListRaw(IPlug* plug) override;
    int32_t GetDirection(IPlug* plug) override;
    UPlug* GetDspPlug(IPlug* plug) override;
    std::wstring GetNotes(IPlug* plug) override { return GetHelpText(plug); }
    PinRangeNumbers GetRangeNumbers(IPlug* plug) override;
    std::wstring GetUnits(IPlug* plug) override;
    void SetDefault(IPlug* plug, const std::wstring& text) override;
    void SetDefaultQuietly(IPlug* plug, const std::wstring& text) override;
    void SetName(IPlug* plug, const std::wstring& text) override;
    void ReleaseChain(IPlug* plug) override;
    int32_t GetPinId(IPlug* plug) override;
    void SetPinId(IPlug* plug, int32_t id) override;
    void SetInner(IPlugDescriptionDecorator*) override {}
    int32_t GetPriority() const override { return 100; }

private:
    bool Flag(int32_t bit) const;

    InterfaceObject* m_description;
};

// What notification 57 carries: a GUI plug's default changed where no value holder takes it.
struct PlugDefaultRecord
{
    int32_t moduleHandle;
    int32_t pinId;
    std::wstring defaultText;
};

// Parses a four-number metadata text ("10,-10,10,-10"); anything else gives (100, 0, 10, 0).
PinRangeNumbers ParseRangeNumbers(const std::wstring& text);
