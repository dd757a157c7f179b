#pragma once

#include "panel/ui_module_frame.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

class Module_Info;
struct ModuleDescription;

// Hands a file to the desktop when its "Trigger" is released: the verb comes from "Command". The file
// is opened with xdg-open and an argument vector, never through a shell (the name may come from a
// stored project); verbs the desktop has no meaning for do nothing, quietly.
class ui_system_command : public CUG
{
    DECLARE_SERIAL(ui_system_command, CUG, 1)

public:
    static const ModuleDescription kDescription;
    static CUG* Create(Module_Info* type) { return new ui_system_command(type); }

    ui_system_command() : ui_system_command(nullptr) {}
    explicit ui_system_command(Module_Info* type);
    ~ui_system_command() override;

    void BindPinStorage(int32_t pinIndex, Plug_decorator_sdk2* decorator) override;
    void OnFeatureChanged(generic_feature* variable) override;

    // The argument vector for a verb (its position in the "Command" list) and a resolved path; empty
    // when the verb has no meaning here.
    static std::vector<std::wstring> OpenArguments(int32_t verb, const std::wstring& path);

private:
    void Run();

    ui_text_value m_filename;
    ui_bool_value m_trigger;
    ui_enum_value m_command;
};

// Children started by GUI modules are reaped here, without waiting for any of them.
namespace ui_frame
{
void ReapFinishedChildren();
void RememberChild(pid_t child);
size_t UnreapedChildren();
} // namespace ui_frame
