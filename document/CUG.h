#pragma once

#include "document/CDocOb.h"
#include "gui/GuiPin.h"
#include "gui/variable.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CLine2;
class CUG;
class Plug_decorator_sdk2;
class IPlug;
class InterfaceObject;
class CVisualOb;
class IKvAudioMaster;
class ug_base;
class ug_container;
class UPlug;

// Binds a module's GUI pin to the parameter or host control behind its plug (the panel's preset side).
class IGuiPinBinder
{
public:
    virtual ~IGuiPinBinder() = default;
    // True when the plug belongs to a parameter or a host control, whether or not it could be bound.
    virtual bool Takes(IPlug* plug) const = 0;
    // Binds the pin when the binder takes the plug; answers Takes.
    virtual bool BindPlugPin(CUG* module, IPlug* plug, IGuiPin* pin) = 0;
};

// The binder of the panel that `where` stands in: set by the layer that keeps the panels' patch
// automators; none when unset or when no automator serves that place.
using PanelBinderSource = std::unique_ptr<IGuiPinBinder> (*)(CVisualOb* where);
PanelBinderSource& PanelBinders();

// Asked by the editor to refresh what it shows of an object.
class Refreshable
{
public:
    virtual ~Refreshable() = default;
    virtual void Refresh() {}
};

// The document object of one module instance: its plugs, title, disabled flag and structure-view
// rectangle. A module type without a class of its own is a plain CUG.
class CUG : public CDocOb, public Refreshable
{
    DECLARE_SERIAL(CUG, CDocOb, 1)

public:
    CUG();
    // Titles the module after its type and makes one plug per pin description: GUI pins, then DSP pins,
    // each in ascending pin id, inserted in plug order.
    explicit CUG(Module_Info* moduleType);
    ~CUG() override;

    void Serialize(CArchive& ar) override;
    void Initialise(bool loadedFromFile) override;
    void Delete() override;
    DocRect GetRect(int32_t view) const override;
    void SetRect(int32_t view, const DocRect& rect) override;
    void OffsetRect(int32_t view, int32_t dx, int32_t dy) override;
    std::wstring GetTitle() const override { return m_title.GetValue(); }
    void SetTitle(const std::wstring& text) override;
    void ResolveModuleInfo(bool newer) override;

    // has_features: feature 0 is the title, "Short Name".
    bool DescribeFeature(int32_t index, FeatureInfo& info) override;
    void OnFeatureChanged(generic_feature* variable) override;

    // Only for a view its type shows on (flag 0x80 panel, 0x100 structure); a type that shows on the
    // panel by its "Show On Panel" plug needs that plug's default "1".
    void BuildPanelObjects(CVisualOb* group, intptr_t argument) override;
    // Adds the module's own controls to the panel group; a plain module adds none.
    virtual void BuildPanelContents(CVisualOb* /*view*/, intptr_t /*argument*/) {}
    virtual bool ShowTitleOnPanel();
    virtual std::wstring DescribeConnections(IPlug* plug, const std::wstring& text);
    // The module's DSP object, running on the given engine (a container builds its whole graph).
    virtual ug_base* CreateDspObject(IKvAudioMaster* engine);
    // Makes the DSP object and joins it to the DSP container, served by the patch host's parameters.
    virtual void AddToDspGraph(ug_container* dspContainer, ug_container* patchHostContainer,
                               IKvAudioMaster* engine);
    virtual void RemovePlug(IPlug* plug);
    virtual void RefreshListPlugs();
    // Joins a plug that owns its GUI value to the module's parameter of its parameter id, both ways.
    void BindPlugToParameter(IPlug* plug);
    // Makes a GUI pin, owned by the view, for every GUI plug (not spare, not IO) whose pin id the view
    // does not yet hold; then binds each plug's pin through the binder, or gives an unbound input that is
    // not wired to an enabled module the plug's default text.
    void CreateGuiPins(HasGuiPins* view, IGuiPinBinder* binder);
    virtual void OnPlugPropertyChanged(IPlug* /*plug*/) {}
    virtual void OnNotify(IPlug* receiving, IPlug* other, int32_t code);
    virtual void OnPlugWireAdded(IPlug* /*plug*/, CLine2* /*wire*/) {}
    virtual void OnPlugWireRemoved(IPlug* /*plug*/) {}
    // Asked before a GUI plug makes its own value (output) or control (input): a module that keeps its
    // own gives it to the decorator (UseModuleStorage); pins left alone get default storage.
    virtual void BindPinStorage(int32_t /*pinIndex*/, Plug_decorator_sdk2* /*decorator*/) {}
    // Makes every plug forget the storage the module gave it; modules that bind pin storage call it
    // first in their destructor, before their own values and controls go.
    void ReleasePinStorage();
    virtual void ForgetDspObject() { m_dspObject = nullptr; }
    virtual bool IsDisabled() const;
    // While a DSP object exists: notifies code 10 with "*" or "+" for a polyphonic object, its sort
    // order ("?" when negative), "v" and the voice id and a space when it has one, and the title.
    virtual void UpdateDspStatusText();
    // The name of a hosted plug-in's audio pin; modules that host no plug-in answer by direction.
    virtual std::wstring GetHostedPinName(IPlug* plug);

    // Plugs.
    IPlug* CreatePlug(InterfaceObject* description);
    void AddPlugSorted(IPlug* plug);
    void AddPlug(IPlug* plug);
    size_t GetPlugCount() const { return m_plugs.size(); }
    IPlug* GetPlug(size_t index) const { return index < m_plugs.size() ? m_plugs[index] : nullptr; }
    int32_t GetPlugIndex(const IPlug* plug) const;
    const std::vector<IPlug*>& GetPlugs() const { return m_plugs; }
    IPlug* FindPlugByName(const std::wstring& name) const;
    IPlug* FindPlugById(int32_t pinId) const;
    IPlug* FindPlug(int32_t direction, int32_t datatype, int32_t n) const;
    // Position among the plugs the DSP object lists, or -1 for a plug it does not list.
    int32_t GetDspPinIndex(const IPlug* plug) const;
    IPlug* FindLastIoPlug() const;
    int32_t CountAudioPlugs(int32_t direction) const;
    IPlug* FindMidiInputPlug() const;
    IPlug* FindMidiOutputPlug() const;
    std::wstring GetFullPath() const;
    // Host-control values that steer voices and oversampling, from the preset managers up the chain.
    int32_t GetOversamplingRate() const;
    int32_t GetOversamplingFilter() const;
    int32_t GetVoiceAllocationMode() const;
    int32_t GetPolyphony() const;
    int32_t GetReserveVoices() const;
    // While an engine exists: "noti" with the two values to the module's DSP object.
    void SendNotify(int32_t a, int32_t b);
    // "refr" refreshes the module; "pat2" carries a program for the preset manager; others are ignored.
    void OnMessage(int32_t messageId, my_input_stream& stream) override;

    ug_base* GetDspObject() const { return m_dspObject; }
    bool GetDisabledFlag() const { return m_disabled; }
    void SetDisabledFlag(bool disabled) { m_disabled = disabled; }
    GuiPinOut<std::wstring>& GetTitlePin() { return m_titlePin; }

    // Editing operations: the editor (and the project writer) call them, the plug-in itself does not.
    // Takes every plug out and inserts it again, restoring plug order.
    void ResortPlugs();
    // The text of the title pin becomes the module's title and the name of every parameter of the module.
    void SyncTitleFromPin();
    // A parameter of the module takes the plug's name, default, and item list (enum) or range (numbers):
    // the plug's own parameter when it is one of the module's parameter plugs, else the parameter of the
    // module's first parameter plug (a control configured from what it is wired to).
    void ConfigureParameterFromPlug(IPlug* plug);
    // The plug's position among the module's GUI plugs bound to parameters; -1 when it is not one.
    int32_t GetParameterPlugIndex(const IPlug* plug) const;

protected:
    ug_base* m_dspObject = nullptr;
    std::vector<IPlug*> m_plugs;
    variable_addin<std::wstring, MetaData_filename> m_title;
    GuiPinOut<std::wstring> m_titlePin;
    bool m_disabled = false;
    DocRect m_structureRect;
    // The project's description of the type, kept while a plug still uses one of its pins.
    Module_Info* m_retainedType = nullptr;

private:
    void DestroyPlugs();
    void AdoptWiredParameterList();
};

// Document factory of a plain module type.
CUG* CreateDefaultDocObject(Module_Info* moduleType);
