/*
 * Copies the probe library into a folder named after the process id, loads it through a hosted
 * module and sends the edit command to the module's first parameter. A handler queued beforehand
 * plays the user: it picks a controller type, then a controller number, and closes the dialog with
 * Return. The test then reads the automation id back from the parameter to see what the dialog
 * stored.
 */
#include "hosting/Ctl_VST_Plugin.h"

#include "HostingTestSupport.h"
#include "catalogue/ModuleRegistry.h"
#include "core/TypedValue.h"
#include "document/CContainer.h"
#include "hosting/parameter_vst.h"
#include "panel/dlg_assign_controller.h"
#include "shell/CKorvaneAppBase.h"
#include "shell/CKorvaneDocBase.h"
#include "shell/LoadTimeRegistrations.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

// "Edit..." on a hosted plug-in's parameter opens the application's assign-controller dialog bound to
// that parameter.

namespace
{
namespace fs = std::filesystem;

class App : public CKorvaneAppBase
{
protected:
    std::wstring PluginFilePath() const override { return L"/nonexistent/Synth.so"; }
};
} // namespace

TEST(HostedParameterAssign, EditOpensTheDialogAndOkStoresTheChosenController)
{
    RunLoadTimeRegistrations();
    const fs::path folder = fs::temp_directory_path() / ("kv-assign-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    fs::copy_file(fs::path(kProbePath), folder / "Probe.so", fs::copy_options::overwrite_existing);
    // The copy has to be in place before the load, since the module is given the bare file name
    // "Probe.so".
    SetHostedPluginFolder(folder.wstring());
    {
        // The inner scope destroys the module, container, document and app, in that order, before
        // the folder is reset and removed.
        App app;
        CKorvaneDocBase document;
        document.SetHost(&app);
        CContainer container;
        container.SetDocument(&document);
        Ctl_VST_Plugin module(ModuleRegistry::Instance().Find(L"VST Plugin"));
        module.SetParent(&container);
        ASSERT_TRUE(module.FindAndLoadPlugin(L"Probe.so"));
        ASSERT_GT(module.ParameterCount(), 0);
        parameter_vst* parameter = module.Parameter(0);

        // Queued before the command is sent, so that the handler is ready when the dialog opens.
        DialogScript::AnswerNext(
            [](CDialog& dialog)
            {
                EXPECT_EQ(dialog.GetListBox(dlg_assign_controller::kTypeList)->GetCurSel(), 0) << "<none>";
                dialog.GetListBox(dlg_assign_controller::kTypeList)->SetCurSel(1); // "CC"
                // Win32 list boxes send no LBN_SELCHANGE when the selection is set from code, so
                // the notification is raised by hand.
                dialog.Notify(dlg_assign_controller::kTypeList, LBN_SELCHANGE);
                EXPECT_TRUE(dialog.IsItemVisible(dlg_assign_controller::kControllerList));
                dialog.GetListBox(dlg_assign_controller::kControllerList)->SetCurSel(74);
                dialog.OnDialogKey(VK_RETURN);
            });
        const int32_t edit = 1;
        parameter->SetFieldFace(FT_MENU_SELECTION, 0, &edit, 4);
        EXPECT_EQ(DialogScript::LastCaption(), L"Assign Controller");
        // The type sits in the top byte and the controller number below it: (2 << 24) | 74 is
        // 33554506. The stored type is 2 although the chosen row is 1.
        EXPECT_EQ(parameter->GetAutomationId(), (2 << 24) | 74);
        module.SetParent(nullptr);
    }
    SetHostedPluginFolder(L"");
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}
