/*
 * Turns a change notice on the trigger pin into a started desktop process. The notice leads to
 * Run, which resolves and tidies the file name, has OpenArguments turn the verb into an argument
 * vector, and spawns it unless the vector is empty. The ids of started processes go into one list
 * shared by all instances, which is swept at each run and each destruction, so nothing here blocks
 * on a child.
 */
#include "panel/ui_system_command.h"

#include "catalogue/Module_Info.h"
#include "catalogue/PinDescription.h"
#include "core/Datatype.h"
#include "core/PinFlags.h"
#include "core/StringIds.h"
#include "document/IKvDocument.h"
#include "document/PlugDescriptionDecorator.h"
#include "modules/samples_io/CommandLauncher.h"

#include <algorithm>
#include <filesystem>
#include <sys/wait.h>
#include <system_error>

namespace
{
constexpr const wchar_t* kVerbList = L",edit,explore,find,open,print,properties";

const PinDescription kPins[] = {
    {L"Trigger", kPinOutput, DT_BOOL, L"", L"", kPinFlagGuiPin, L""},
    {L"Command", kPinOutput, DT_ENUM, L"", kVerbList, kPinFlagGuiPin, L""},
    {L"Filename", kPinOutput, DT_TEXT, L"", L"", kPinFlagGuiPin, L""},
};

// Values are positions in kVerbList, whose leading comma makes the blank entry 0 and so "open" 4;
// reorder both together.
enum Verb : int32_t
{
    kDefaultVerb = 0,
    kEdit = 1,
    kExplore = 2,
    kFind = 3,
    kOpen = 4,
    kPrint = 5,
    kProperties = 6,
};

std::vector<pid_t>& Children()
{
    static std::vector<pid_t> children;
    return children;
}
} // namespace

void ui_frame::RememberChild(pid_t child)
{
    Children().push_back(child);
}

void ui_frame::ReapFinishedChildren()
{
    auto& children = Children();
    // With WNOHANG, waitpid gives 0 only for a child still running. The child's id means it is now
    // reaped, and -1 that it can't be waited for, so both leave the list.
    children.erase(std::remove_if(children.begin(), children.end(),
                                  [](pid_t child) { return ::waitpid(child, nullptr, WNOHANG) != 0; }),
                   children.end());
}

size_t ui_frame::UnreapedChildren()
{
    return Children().size();
}

const ModuleDescription ui_system_command::kDescription =
    Describe<ui_system_command>("System Command2", 134, StringId::kGroupGuiConversion, kPins);

ui_system_command::ui_system_command(Module_Info* type)
    : ui_document_module(type), m_filename(this), m_trigger(this),
      m_command(this, MetaData_enum(kVerbList), 0)
{
    // Storage follows the order of kPins, not the order in which the members are declared.
    SetPinStorage({Owned(m_trigger), Owned(m_command), Owned(m_filename)});
}

ui_system_command::~ui_system_command()
{
    ReleasePinStorage();
    // Children still running stay listed for a later sweep by another instance.
    ui_frame::ReapFinishedChildren();
}

void ui_system_command::OnFeatureChanged(generic_feature* variable)
{
    if (variable != &m_trigger)
    {
        CUG::OnFeatureChanged(variable);
        return;
    }
    if (!m_trigger.GetValue())
    {
        Run();
    }
}

std::vector<std::wstring> ui_system_command::OpenArguments(int32_t verb, const std::wstring& path)
{
    if (path.empty())
    {
        return {};
    }
    switch (verb)
    {
        case kDefaultVerb:
        case kOpen:
        case kEdit:
            return {L"xdg-open", path};
        case kExplore:
        {
            // Exploring means showing a folder; a file has no such meaning here.
            std::error_code error;
            const std::filesystem::path folder(path);
            // The error_code overload returns false for a missing path instead of throwing.
            if (std::filesystem::is_directory(folder, error))
            {
                return {L"xdg-open", path};
            }
            return {};
        }
        case kFind:
        case kPrint:
        case kProperties:
        default:
            return {};
    }
}

void ui_system_command::Run()
{
    ui_frame::ReapFinishedChildren();
    std::wstring path = m_filename.GetValue();
    if (IDocumentHost* host = ui_frame::HostOf(this))
    {
        path = host->ResolveFilePath(path, L"");
    }
    // Stored paths may use backslashes; the desktop wants slashes. A name that starts with a dash must
    // not read as an option.
    std::replace(path.begin(), path.end(), L'\\', L'/');
    if (!path.empty() && path.front() == L'-')
    {
        path.insert(0, L"./");
    }
    const std::vector<std::wstring> arguments = OpenArguments(m_command.GetValue(), path);
    if (arguments.empty())
    {
        return;
    }
    const pid_t child = CommandLauncher::Spawn(arguments, L"");
    // Only a positive id may be stored: waitpid reads -1 as any child and 0 as any in the process
    // group, so a sweep could reap processes started elsewhere.
    if (child > 0)
    {
        ui_frame::RememberChild(child);
    }
}
