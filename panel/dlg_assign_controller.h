#pragma once

#include "gui/GuiPin.h"
#include "platform/windows/Dialog.h"

#include <cstdint>
#include <memory>
#include <string>

class GuiPatchAutomator;
class IGuiHost;

// "Assign Controller": binds a parameter to a MIDI controller or another automation source by writing
// the parameter's Automation and Automation Sysex fields; Cancel writes back what was there at opening.
class dlg_assign_controller : public CDialog, public HasGuiPins
{
public:
    static constexpr int32_t kTypeList = 1061;
    static constexpr int32_t kControllerList = 1076;
    static constexpr int32_t kNumberEdit = 1044;
    static constexpr int32_t kNumberSpin = 1029;
    static constexpr int32_t kSysexEdit = 1075;
    static constexpr int32_t kTypeCount = 14;

    // The list's texts and the automation type code of each, in list order.
    static const wchar_t* TypeText(int32_t index);
    static int32_t TypeCode(int32_t index);
    // The list index of an automation id (its top byte, sign included); 0 ("<none>") when no type has it.
    static int32_t TypeIndexOf(int32_t automationId);
    // The number shown for an id of that type index.
    static int32_t NumberOf(int32_t automationId, int32_t typeIndex);
    // (type << 24) | (number & the type's mask).
    static int32_t MakeId(int32_t typeIndex, int32_t number);
    // "F07E00" -> "F0 7E 00".
    static std::wstring SysexForDisplay(const std::wstring& stored);
    // Upper-case hexadecimal letters, no blanks.
    static std::wstring SysexForStorage(const std::wstring& shown);

    dlg_assign_controller(IGuiHost* host, int32_t parameterHandle);
    ~dlg_assign_controller() override;

    int32_t SelectedType() const { return m_typeIndex; }
    int32_t Number() const { return m_number; }

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void OnItemNotify(int32_t id, int32_t code) override;

private:
    void ShowCurrent();
    void OnTypeSelected();
    void Apply();
    // Once: the host hears that the state changed when the settings differ from those at opening.
    void TellHost();
    void ShowFor(int32_t typeIndex);

    std::unique_ptr<GuiPatchAutomator> m_automator;
    IGuiHost* m_host = nullptr;
    bool m_told = false;
    GuiPinIn<int32_t> m_automationPin;
    GuiPinIn<std::wstring> m_sysexPin;
    int32_t m_typeIndex = 0;
    int32_t m_number = 0;
    int32_t m_openingId = -1;
    std::wstring m_openingSysex;
    std::wstring m_sysex;
    bool m_filling = false;
};
