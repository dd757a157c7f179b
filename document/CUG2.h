#pragma once

#include "document/CUG_with_panel_rect.h"
#include "gui/VisualObject.h"

#include <cstdint>
#include <memory>
#include <vector>

class IGuiPin;
class HasGuiPins;
class generic_control;

// What watchers of a module receive with code 60: a message the module's DSP half sent to its GUI.
// The bytes are valid only during the notification.
struct SdkMessageNotice
{
    int32_t id = 0;
    int32_t size = 0;
    const uint8_t* data = nullptr;
};

// The document module of types whose GUI the module supplies itself (callback-registered and SDK3
// types): a CUG that also keeps its own panel rectangle and makes the module's GUI object on the panel.
class CUG2 : public CUG_with_panel_rect, public VisualOwner
{
    DECLARE_SERIAL(CUG2, CUG, 1)

public:
    CUG2() = default;
    explicit CUG2(Module_Info* moduleType) : CUG_with_panel_rect(moduleType) {}
    ~CUG2() override;

    // The CUG record, then the panel rectangle (16 bytes).
    void Serialize(CArchive& ar) override;
    // A GUI output of the module's object gets a value on its plug first, so the object's writes reach
    // its wires (inside a container and across its boundary) and a control wired to it drives the object.
    void Initialise(bool loadedFromFile) override;
    // Makes the type's GUI object and places it: into the nearest enclosing group for a module shown on
    // the panel (flag 0x4000), otherwise into the view object. A type without a GUI object adds nothing.
    // The object's GUI pins are then joined to the module's plugs by pin id; an input pin whose plug is
    // wired follows the value at the wire's other end, both ways.
    void BuildPanelContents(CVisualOb* view, intptr_t argument) override;
    // "sdk" (int32 id, int32 size, size bytes) goes to the watchers as code 60; others to CUG.
    void OnMessage(int32_t messageId, my_input_stream& stream) override;

    void OnVisualDestroyed(CVisualOb* visual) override;
    const std::vector<CVisualOb*>& Visuals() const { return m_visuals; }

    // A followed value changed, or a control now follows another value (a wire came).
    void OnControlValueChanged(generic_control* control) override;
    // A control wired to an output plug changed the plug's value: the object's output pin takes it.
    void OnFeatureChanged(generic_feature* variable) override;
    // A GUI wire drawn while the panel shows: the visuals' input pins follow it at once.
    void OnPlugWireAdded(IPlug* plug, CLine2* wire) override;
    void OnPlugWireRemoved(IPlug* plug) override;

private:
    // A value of the panel pin's own type standing between one visual's input pin and the value at the
    // other end of the plug's GUI wire (the plugs' values carry metadata the pins do not). A plug without
    // a control of its own follows that value through the bridge's follower.
    struct PinBridge
    {
        CVisualOb* visual;
        int32_t pinId;
        std::unique_ptr<IGuiPin> value;
        std::unique_ptr<generic_control> follower;
    };
    void FollowWiredPlugs(CVisualOb* visual, HasGuiPins* pins);
    // A visual's output pin whose plug keeps a value: a follower copies what the visual writes there into
    // the plug's value, and the pin starts from that value (it outlives the panel).
    void FollowVisualOutputs(CVisualOb* visual, HasGuiPins* pins);
    // Whether the panel's binder took the visual's pin.
    bool IsAutomated(const CVisualOb* visual, int32_t pinId) const;
    PinBridge* BridgeFor(CVisualOb* visual, HasGuiPins* pins, IPlug* plug);
    generic_control* PlugSide(const PinBridge& bridge);
    void CopyPinToPlug(const PinBridge& bridge);

    std::vector<CVisualOb*> m_visuals; // owned by the panel's visual tree
    std::vector<PinBridge> m_bridges;
    struct OutputFollower
    {
        CVisualOb* visual;
        int32_t pinId;
        std::unique_ptr<IGuiPin> follower;
    };
    std::vector<OutputFollower> m_outputFollowers;
    std::vector<std::pair<const CVisualOb*, int32_t>> m_automated;
    bool m_copying = false;
    bool m_copyingOutput = false; // between a visual's output pin and its plug's value
};

// Document factory of callback-registered and SDK3 module types.
CUG* CreateCug2DocObject(Module_Info* moduleType);
