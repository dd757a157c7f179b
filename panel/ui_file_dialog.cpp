/*
 * Opens the application's file dialog when the "Trigger" value falls from true to false, and
 * writes the chosen path through the "File Name" pin. The "Trigger" pin's delegate drives
 * OnTriggerChanged; the other pins are only read when the dialog is about to open.
 */
#include "panel/ui_file_dialog.h"

#include "catalogue/Module_Info.h"
#include "catalogue/PinDescription.h"
#include "core/PinFlags.h"
#include "document/IKvDocument.h"
#include "gui/GuiPinDelegates.h"

namespace
{
const PinDescription kPins[ui_file_dialog::kPinCount] = {
    {L"File Name", kPinInput, 1, L"", L"", 0, L""},
    {L"File Extension", kPinInput, 1, L"", L"", 0, L""},
    {L"Trigger", kPinOutput, 4, L"", L"", 0, L""},
    {L"Save Mode", kPinInput, 4, L"", L"", 0, L""},
};
} // namespace

void ui_file_dialog::GetModuleIdentity(ModuleIdentity* identity)
{
    identity->id = "KV FileDialog";
    identity->menuPath = L"Sub-Controls/File Dialog";
    identity->flags = kModuleFlagNoPanelObject | kModuleFlagStructureView | kModuleFlagPanelView;
}

bool ui_file_dialog::GetPinDescription(int32_t index, PinDescription* pin)
{
    return PinFromTable(kPins, index, pin);
}

CVisualOb* ui_file_dialog::CreateInstance(Module_Info* /*moduleType*/)
{
    return new ui_file_dialog;
}

ui_file_dialog::ui_file_dialog()
{
    m_fileName.Register(this, kFileName, nullptr);
    m_fileExtension.Register(this, kFileExtension, nullptr);
    m_trigger.Register(this, kTrigger, new GuiPinUpdateDelegate_A([this] { OnTriggerChanged(); }));
    m_saveMode.Register(this, kSaveMode, nullptr);
    SetFlags(kVisUserWidth | kVisFillWidth | kVisUserHeight | kVisReserved80 | kVisOwnedByParent |
                 kVisFillHeight | kVisTooltip | kVisAcceptsFocus,
             true);
}

ui_file_dialog::~ui_file_dialog()
{
    for (int32_t index = kPinCount - 1; index >= 0; --index)
    {
        ErasePin(index);
    }
}

void ui_file_dialog::OnTriggerChanged()
{
    const bool trigger = m_trigger.GetValue();
    // Only true followed by false opens a dialog. A false that arrives first does nothing, since
    // m_lastTrigger starts as false.
    if (!trigger && m_lastTrigger)
    {
        CUG* module = OwnerModule();
        IDocumentHost* host = ui_frame::HostOf(module);
        // The host is null while the owner is in no document. A release while the dialog is still
        // open is ignored, not queued.
        if (host != nullptr && !m_dialog.IsOpen())
        {
            host->BeginFileDialog(
                !m_saveMode.GetValue(), m_fileExtension.GetValue(), m_fileName.GetValue(), m_dialog,
                [this](const std::wstring& chosen) { m_fileName.SetValueFromControl(chosen); });
        }
    }
    // Recorded on every change, even when no dialog could open, so a release is acted on once at
    // most.
    m_lastTrigger = trigger;
}
