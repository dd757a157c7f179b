#pragma once

#include "gui/GuiPin.h"
#include "presets/IGuiHostParameter.h"

#include <cstdint>
#include <map>
#include <utility>

class generic_control;

// The GUI-side bridge between parameter fields of a host (a preset manager, a hosted plug-in) and the
// GUI pins of panel objects: one output pin per (parameter handle, field) that some control asked for,
// loaded with the field's value. Changes made on the GUI side are written into the field; changes the
// host reports are pushed into the pin without being written back. GUI thread only.
class GuiPatchAutomator : public IGuiHostClient, public HasGuiPins
{
public:
    // Registers with the host (none is allowed: nothing then resolves).
    explicit GuiPatchAutomator(IGuiHost* host);
    // Leaves the host, then deletes its pins from the last made to the first; the controls bound to
    // them fall back to their dummies.
    ~GuiPatchAutomator() override;
    GuiPatchAutomator(const GuiPatchAutomator&) = delete;
    GuiPatchAutomator& operator=(const GuiPatchAutomator&) = delete;

    // Binds a GUI input pin (a pin that is also a control) to the parameter field.
    int32_t ConnectControl(int32_t handle, int32_t field, IGuiPin* pin, bool polyphonic);
    // Attaches the control to the field's pin, making and loading the pin on first use. Answers 1 when
    // attached, 0 when not, or the host's non-zero answer when it could not tell the field's datatype.
    // A parameter the host does not know, or a datatype without GUI pins, leaves the control as it was.
    int32_t GetOrCreatePin(int32_t handle, int32_t field, generic_control* control, bool polyphonic);

    // The host's report of any change of a parameter field, whatever its origin. A voice outside
    // 0 ... 127 is refused.
    void OnParameterChanged(int32_t handle, int32_t field, int32_t voice, const void* data,
                            int32_t size) override;

    // The pin serving (handle, field), or none.
    IGuiPin* FindFieldPin(int32_t handle, int32_t field) const;
    // Moves the registration to another host and forgets every (handle, field) entry.
    void SetHost(IGuiHost* host);

private:
    struct Entry
    {
        IGuiPin* pin;
        bool busy;
    };
    void OnPinChanged(int32_t handle, int32_t field);
    void OnPinChangedVoice(int32_t handle, int32_t field, int32_t voice);
    void WriteField(int32_t handle, int32_t field, int32_t voice);
    void LoadPin(IGuiPin* pin, IGuiHostParameter* parameter, int32_t field);

    std::map<std::pair<int32_t, int32_t>, Entry> m_entries;
    IGuiHost* m_host;
    int32_t m_createdPins = 0;
};
