#pragma once

#include "gui/GuiPin.h"
#include "gui/PaintObject.h"
#include "gui/VisualObject.h"
#include "presets/GuiPatchAutomator.h"

#include <cstdint>
#include <string>

class Module_Info;

// One row of the program selector's GUI pin list.
struct PatchSelPinInfo
{
    int32_t id;
    const wchar_t* name;
    int32_t direction; // 0 in, 1 out
    int32_t datatype;
    int32_t flags;
    const wchar_t* metadata;
};

// The GUI half of "KV Patch Automator": draws nothing; a hub of GUI pins through which panel controls
// show and change the current program, the program names, the MIDI input channel and the patch
// commands. Inputs marked host (flag 0x200000) are bound by name to the preset manager's host-control
// parameters; outputs feed controls; the update rules copy values between the two sides.
class CPatchSelDecorator : public CVisualOb, public HasGuiPins
{
public:
    static constexpr int32_t kPinCount = 16;
    // The registration's pin list, ids 0 ... 15 (the document-only "Show On Panel" option has no pin).
    static const PatchSelPinInfo kPins[kPinCount];
    static constexpr const wchar_t* kChannelItems = L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16";

    explicit CPatchSelDecorator(int32_t programCount = 128);
    // The catalogue's GUI factory of "KV Patch Automator".
    static CVisualOb* Create(Module_Info* /*moduleType*/) { return new CPatchSelDecorator(128); }

    CSize Measure(int32_t, int32_t) override { return {0, 0}; }
    // The pin of that id, as a pin and as a GUI-side value or control.
    IGuiPin* Pin(int32_t id) const { return FindPin(id); }

private:
    void ProgramFromHost();
    void ProgramFromControl();
    void NameFromHost();
    void NameFromControl();
    void NamesListFromHost();
    void ChannelFromHost();
    void ChannelFromControl();
    void StepButton(GuiPinIn<bool>& pin, bool& last, int32_t step);
    void CopyButton();
    void FileDropdown();
    void CommandsChanged();
    void RunCommand(int32_t command);

    int32_t m_programCount;
    bool m_lastNext = false;
    bool m_lastPrevious = false;
    bool m_ready = false;

    GuiPinIn<int32_t> m_programIn;          // 0
    GuiPinIn<std::wstring> m_nameIn;        // 1
    GuiPinOut<int32_t> m_programOut;        // 2
    GuiPinOut<std::wstring> m_nameOut;      // 3
    GuiPinIn<bool> m_next;                  // 4
    GuiPinIn<bool> m_previous;              // 5
    GuiPinIn<std::wstring> m_namesListIn;   // 6
    GuiPinOut<std::wstring> m_namesListOut; // 7
    GuiPinOut<int32_t> m_channelOut;        // 8
    GuiPinOut<std::wstring> m_channelItems; // 9
    GuiPinIn<int32_t> m_channelIn;          // 10
    GuiPinOut<bool> m_copyButton;           // 11
    GuiPinOut<int32_t> m_fileDropdown;      // 12
    GuiPinIn<std::wstring> m_commandsList;  // 13
    GuiPinIn<int32_t> m_commandsIn;         // 14
    GuiPinOut<std::wstring> m_commandsOut;  // 15
};

// An invisible frame around one visual object that holds the GUI patch automator of a parameter host;
// the controls inside find it by asking their parents (FindPatchAutomator). It paints nothing of its
// own, but paints its child and passes the child's repaint requests up.
class PatchAutomationDecorator_ui : public CPaintObject
{
public:
    // A null host gives an automator that resolves nothing.
    explicit PatchAutomationDecorator_ui(IGuiHost* host);
    // The automator goes before the visual part, so its controls are detached while the tree is whole.
    ~PatchAutomationDecorator_ui() override;

    // The decorated object (one at most; a new one takes the place of the old).
    void SetChild(CVisualOb* child);
    CVisualOb* GetChild() const { return Children().empty() ? nullptr : Children().front(); }
    GuiPatchAutomator* GetPatchAutomator() { return m_automator; }

    // The child gets (0, 0, width, height); then the frame takes the rect.
    void SetRect(const CRect& rect) override;
    // The child's size, kept and answered.
    CSize Measure(int32_t maxWidth, int32_t maxHeight) override;
    // Follows the child's size, keeping its own top-left; nothing when that changes nothing.
    void OnChildRectChanged(CVisualOb* child) override;
    void SetFocus() override;

private:
    GuiPatchAutomator* m_automator;
    CSize m_size;
};

// The automator of the nearest automation decorator up the parent chain (the object itself first).
GuiPatchAutomator* FindPatchAutomator(CVisualOb* object);
