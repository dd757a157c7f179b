#pragma once

#include "document/CPlugin.h"
#include "mpsdk/ModuleAbi.h"
#include "panel/hasOwnerDrawn.h"

#include <cstdint>
#include <string>

class Module_Info;

// The document half of a module library type of the older callback interface that a library makes
// through "makeModule": besides the CPlugin record it keeps a panel rectangle, asks the library for
// the module's GUI record and lets it draw an owner-drawn area on the panel. Every event is sent only
// while the GUI record exists; the module's requests arrive through GuiCallback.
class CPlugin2 : public CPlugin, public hasOwnerDrawn
{
    DECLARE_SERIAL(CPlugin2, CPlugin, 1)

public:
    CPlugin2() : CPlugin2(nullptr) {}
    explicit CPlugin2(Module_Info* moduleType);
    ~CPlugin2() override;

    // After the CPlugin record: the panel rectangle (16 bytes).
    void Serialize(CArchive& ar) override;
    void ReadOwnRecord(CArchive& ar);
    void Initialise(bool loadedFromFile) override;
    DocRect GetRect(int32_t view) const override;
    // The panel rectangle notifies code 35 only when it changes.
    void SetRect(int32_t view, const DocRect& rect) override;
    // In the panel view nothing is built while the module has not given a default size.
    void BuildPanelObjects(CVisualOb* group, intptr_t argument) override;
    void BuildPanelContents(CVisualOb* view, intptr_t argument) override;
    bool ShowTitleOnPanel() override { return true; }
    // A GUI pin's value or control changed: the module hears the pin's position (opcode 7).
    void OnFeatureChanged(generic_feature* variable) override;
    void OnControlValueChanged(generic_control* control) override;
    // "sdk" messages from the audio half go to the module; the rest to CUG.
    void OnMessage(int32_t messageId, my_input_stream& stream) override;
    bool OnIdle() override;

    void OnLButtonDown(CVisualOb* visual, uint32_t flags, int32_t x, int32_t y) override;
    void OnLButtonUp(CVisualOb* visual, uint32_t flags, int32_t x, int32_t y) override;
    void OnMouseMove(CVisualOb* visual, uint32_t flags, int32_t x, int32_t y) override;
    // The device context reaches the module as an opaque handle.
    void OnPaint(CVisualOb* visual, CDC& dc) override;
    void OnShow(CVisualOb* visual) override;
    void OnHide(CVisualOb* visual) override;
    CSize GetPreferredSize() override { return m_defaultSize; }

    // The document factory of types whose library exports "makeModule".
    static CUG* Create(Module_Info* type);

    // The callback handed to the library for GUI records; the record brings the document object back.
    // Everything the module passes is checked first: a pin position outside the pin list, a buffer size
    // below 1 or a panel object this module did not make is refused (-1, opcode 14 answers 1), and texts
    // go into module buffers cut to size - 1 characters with the cut reported (-1). Wide texts are
    // UTF-16, as on the audio side.
    static intptr_t GuiCallback(void* record, int32_t opcode, intptr_t index, intptr_t value, void* pointer,
                                float option);

    Sdk2GuiRecord* GuiRecord() const { return m_gui; }
    int32_t PanelFlags() const { return m_panelFlags; }
    bool WantsOwnWindow() const { return HasOwnWindow(); }

private:
    // What the module's mouse and paint events point at.
    struct AreaInfo
    {
        int32_t width;
        int32_t height;
        void* visual;
    };

    intptr_t Dispatch(int32_t opcode, intptr_t index = 0, intptr_t value = 0, void* pointer = nullptr,
                      float option = 0.0f);
    intptr_t OnCallback(int32_t opcode, intptr_t index, intptr_t value, void* pointer, float option);
    // The callback's groups: the module's panel objects, window and idle calls; its pins; what the
    // document, the audio half and the VST host give it.
    intptr_t OnPanelCallback(int32_t opcode, intptr_t index, intptr_t value, void* pointer);
    intptr_t OnPinCallback(int32_t opcode, intptr_t index, intptr_t value, void* pointer, float option);
    intptr_t OnHostCallback(int32_t opcode, intptr_t index, intptr_t value, void* pointer);
    void SendMouse(int32_t opcode, CVisualOb* visual, uint32_t flags, int32_t x, int32_t y);
    static AreaInfo AreaOf(CVisualOb* visual);
    IPlug* PlugAt(intptr_t position) const;
    // A panel object the module names: one of the areas made for it, or a parent of one.
    CVisualOb* PanelObject(intptr_t address) const;
    // The panel object of an area record the module got with an event.
    CVisualOb* PanelObjectOfArea(const void* area) const;
    void SendPinChanged(IPlug* plug);
    intptr_t ReadPinValue(IPlug* plug, void* out);
    void WritePinValue(IPlug* plug, intptr_t value, float option);
    void SetPinFromText(IPlug* plug, const std::wstring& text);
    intptr_t AddModulePin(intptr_t datatype, intptr_t direction, const char* name);

    DocRect m_panelRect;
    Sdk2GuiRecord* m_gui = nullptr;
    // Opcode 7 answers a pointer into this; it stays valid until the next opcode-7 call.
    std::string m_textResult;
    CSize m_defaultSize{0, 0};
    int32_t m_panelFlags = 0;
};
