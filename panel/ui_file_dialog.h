#pragma once

#include "panel/ui_module_frame.h"
#include "platform/windows/FileDialog.h"

#include <cstdint>
#include <string>

class Module_Info;
struct ModuleIdentity;
struct PinDescription;

// Lets the user pick a file when "Trigger" is released, through the application's open or save dialog;
// the chosen path goes to the value "File Name" follows. Occupies no panel area.
class ui_file_dialog : public GuiObjectNonVisibleBase
{
public:
    enum Pin : int32_t
    {
        kFileName = 0,
        kFileExtension = 1,
        kTrigger = 2,
        kSaveMode = 3,
        kPinCount = 4,
    };

    static void GetModuleIdentity(ModuleIdentity* identity);
    static bool GetPinDescription(int32_t index, PinDescription* pin);
    static CVisualOb* CreateInstance(Module_Info* moduleType);

    ui_file_dialog();
    ~ui_file_dialog() override;

    GuiPinIn<std::wstring>& FileNamePin() { return m_fileName; }
    GuiPinIn<std::wstring>& FileExtensionPin() { return m_fileExtension; }
    GuiPinOut<bool>& TriggerPin() { return m_trigger; }
    GuiPinIn<bool>& SaveModePin() { return m_saveMode; }

private:
    void OnTriggerChanged();

    GuiPinIn<std::wstring> m_fileName;
    GuiPinIn<std::wstring> m_fileExtension;
    GuiPinOut<bool> m_trigger;
    GuiPinIn<bool> m_saveMode;
    bool m_lastTrigger = false;
    FileDialogOwner m_dialog;
};
