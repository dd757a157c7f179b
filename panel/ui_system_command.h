#pragma once

#include "panel/ui_document_module.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// Hands a file to the desktop when its "Trigger" is released: the verb comes from "Command". The file
// is opened with xdg-open and an argument vector, never through a shell (the name may come from a
// stored project); verbs the desktop has no meaning for do nothing, quietly.
class ui_system_command : public ui_document_module
{
    DECLARE_SERIAL(ui_system_command, CUG, 1)

public:
    static const ModuleDescription kDescription;

    ui_system_command() : ui_system_command(nullptr) {}
    explicit ui_system_command(Module_Info* type);
    ~ui_system_command() override;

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
