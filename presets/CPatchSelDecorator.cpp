/*
 * Relays the program, its name, the names list, the MIDI channel and the patch commands between
 * host-bound input pins and the output pins that panel controls use. A host change runs the update
 * rule of an input pin, which sets the matching output; a control's change on an output is written
 * back through the input into the variable it is bound to. Step buttons and the copy and file
 * controls turn clicks and choices into such writes. The second half is a frame that owns a patch
 * automator and follows the size of its single child, which lets code inside the frame find that
 * automator through the parent chain.
 */
#include "presets/CPatchSelDecorator.h"

#include "core/Datatype.h"
#include "gui/GuiPinDelegates.h"

namespace
{
// Contains the kShown bit 0x100 as well as the host bit 0x200000.
constexpr int32_t kHost = 0x200100;
constexpr int32_t kShown = 0x100;

template<class T>
T ValueOf(GuiPinIn<T>& pin)
{
    return pin.GetValue();
}

// Writes through an input pin into whatever it is bound to (the host-control parameter's pin).
template<class T>
void WriteThrough(GuiPinIn<T>& pin, const T& value)
{
    // With nothing attached there is no variable to write to, so the value is dropped.
    if (pin.IsAttached())
    {
        pin.GetVariable()->SetFromControl(value, &pin);
    }
}
} // namespace

// Each row's position equals its id, and the constructor registers the pins by these same numbers,
// so row, id, direction and datatype must change together with the Register calls and the pin
// members. Names repeat (three rows are called PatchCommands), so only the id tells the rows
// apart.
const PatchSelPinInfo CPatchSelDecorator::kPins[kPinCount] = {
    {0, L"Program", 0, DT_INT, kHost, L""},
    {1, L"ProgramName", 0, DT_TEXT, kHost, L""},
    {2, L"Program", 1, DT_INT, kShown, L""},
    {3, L"Program Name", 1, DT_TEXT, kShown, L""},
    {4, L"I", 0, DT_BOOL, kShown, L""},
    {5, L"D", 0, DT_BOOL, kShown, L""},
    {6, L"ProgramNamesList", 0, DT_TEXT, kHost, L""},
    {7, L"Program Names List", 1, DT_TEXT, kShown, L""},
    {8, L"Channel", 1, DT_INT, 0, L""},
    {9, L"Channel Item List", 1, DT_TEXT, 0, L""},
    {10, L"MidiChannelIn", 0, DT_INT, kHost, L""},
    {11, L"Copy Button", 1, DT_BOOL, kShown, L""},
    {12, L"File Dropdown", 1, DT_INT, kShown, L""},
    {13, L"PatchCommands", 0, DT_TEXT, kHost, L"{FT_ENUM_LIST}"},
    {14, L"PatchCommands", 0, DT_INT, kHost, L""},
    {15, L"PatchCommands", 1, DT_TEXT, kShown, L""},
};

CPatchSelDecorator::CPatchSelDecorator(int32_t programCount) : m_programCount(programCount)
{
    SetFlags(kVisFillWidth | kVisOwnedByParent, true);
    // Wraps a member function as a pin update rule. The delegate keeps a raw this, so it must not
    // be called after the decorator is gone.
    const auto on = [this](void (CPatchSelDecorator::*rule)())
    { return new GuiPinUpdateDelegate_A([this, rule] { (this->*rule)(); }); };
    m_programIn.Register(this, 0, on(&CPatchSelDecorator::ProgramFromHost));
    m_nameIn.Register(this, 1, on(&CPatchSelDecorator::NameFromHost));
    m_programOut.Register(this, 2, on(&CPatchSelDecorator::ProgramFromControl));
    m_nameOut.Register(this, 3, on(&CPatchSelDecorator::NameFromControl));
    // Each step button brings its own last-state flag, so a release of one is not confused with
    // the state of the other.
    m_next.Register(this, 4, new GuiPinUpdateDelegate_A([this] { StepButton(m_next, m_lastNext, 1); }));
    m_previous.Register(this, 5,
                        new GuiPinUpdateDelegate_A([this] { StepButton(m_previous, m_lastPrevious, -1); }));
    m_namesListIn.Register(this, 6, on(&CPatchSelDecorator::NamesListFromHost));
    // No rule is needed: this output is only fed from the host side and nothing is written back
    // from it.
    m_namesListOut.Register(this, 7, nullptr);
    m_channelOut.Register(this, 8, on(&CPatchSelDecorator::ChannelFromControl));
    m_channelItems.Register(this, 9, nullptr);
    m_channelIn.Register(this, 10, on(&CPatchSelDecorator::ChannelFromHost));
    m_copyButton.Register(this, 11, on(&CPatchSelDecorator::CopyButton));
    m_fileDropdown.Register(this, 12, on(&CPatchSelDecorator::FileDropdown));
    m_commandsList.Register(this, 13, nullptr);
    m_commandsIn.Register(this, 14, on(&CPatchSelDecorator::CommandsChanged));
    m_commandsOut.Register(this, 15, nullptr);
    m_channelItems.SetValue(kChannelItems);
    // Set last, so that a pin update arriving during the registrations above cannot make
    // CopyButton run its command.
    m_ready = true;
}

void CPatchSelDecorator::ProgramFromHost()
{
    m_programOut.SetValue(ValueOf(m_programIn));
}

void CPatchSelDecorator::ProgramFromControl()
{
    WriteThrough(m_programIn, m_programOut.GetValue());
}

void CPatchSelDecorator::NameFromHost()
{
    m_nameOut.SetValue(ValueOf(m_nameIn));
}

void CPatchSelDecorator::NameFromControl()
{
    WriteThrough(m_nameIn, m_nameOut.GetValue());
}

void CPatchSelDecorator::NamesListFromHost()
{
    m_namesListOut.SetValue(ValueOf(m_namesListIn));
}

void CPatchSelDecorator::ChannelFromHost()
{
    m_channelOut.SetValue(ValueOf(m_channelIn));
}

void CPatchSelDecorator::ChannelFromControl()
{
    WriteThrough(m_channelIn, m_channelOut.GetValue());
}

// Acts on release only: true, then false.
void CPatchSelDecorator::StepButton(GuiPinIn<bool>& pin, bool& last, int32_t step)
{
    const bool now = pin.GetValue();
    if (last && !now)
    {
        // The new number must stay within 0 ... m_programCount - 1, without wrapping: with 128
        // programs, Next at 127 gives 128 and is ignored, and Previous at 0 gives -1 and is
        // ignored.
        const int32_t program = m_programOut.GetValue() + step;
        if (program >= 0 && program < m_programCount)
        {
            m_programOut.SetFromControl(program, nullptr);
        }
    }
    // Stored on every update, even when the step was refused, because the next release is
    // recognised by comparing with it.
    last = now;
}

void CPatchSelDecorator::CopyButton()
{
    // An update that leaves the button false counts as the release; the press itself does nothing.
    if (m_ready && !m_copyButton.GetValue())
    {
        RunCommand(1);
    }
}

void CPatchSelDecorator::FileDropdown()
{
    RunCommand(m_fileDropdown.GetValue());
}

// The command runs, then the menu returns to no selection, so the same choice runs again next time.
void CPatchSelDecorator::RunCommand(int32_t command)
{
    WriteThrough(m_commandsIn, command);
    WriteThrough(m_commandsIn, 0);
}

void CPatchSelDecorator::CommandsChanged()
{
    m_commandsOut.SetValue(ValueOf(m_commandsList));
}

// ------------------------------------------------------------------------------ automation decorator

PatchAutomationDecorator_ui::PatchAutomationDecorator_ui(IGuiHost* host)
    : m_automator(new GuiPatchAutomator(host))
{
}

PatchAutomationDecorator_ui::~PatchAutomationDecorator_ui()
{
    delete m_automator;
    m_automator = nullptr;
}

void PatchAutomationDecorator_ui::SetChild(CVisualOb* child)
{
    // The old child is destroyed before the new one goes in, which keeps at most one child.
    // Passing the present child again changes nothing, and passing null leaves the frame empty.
    if (CVisualOb* old = GetChild(); old != nullptr && old != child)
    {
        DestroyChild(old);
    }
    if (child != nullptr && child != GetChild())
    {
        AddChild(child);
    }
}

void PatchAutomationDecorator_ui::SetRect(const CRect& rect)
{
    if (CVisualOb* child = GetChild())
    {
        child->SetRect({0, 0, rect.Width(), rect.Height()});
    }
    // Done after the child's layout, so the requested rect stands even if the child's new size
    // came back through OnChildRectChanged.
    CPaintObject::SetRect(rect);
}

CSize PatchAutomationDecorator_ui::Measure(int32_t maxWidth, int32_t maxHeight)
{
    CVisualOb* child = GetChild();
    m_size = child != nullptr ? child->Measure(maxWidth, maxHeight) : CSize{};
    return m_size;
}

void PatchAutomationDecorator_ui::OnChildRectChanged(CVisualOb* child)
{
    if (child == nullptr || child != GetChild())
    {
        return;
    }
    const CRect own = GetRect();
    const CRect c = child->GetRect();
    // A frame at (10, 20, 110, 70) whose child becomes 150 by 50 turns into (10, 20, 160, 70).
    const CRect next{own.left, own.top, own.left + c.Width(), own.top + c.Height()};
    if (next != own)
    {
        // Calls the base version on purpose: this class's own SetRect would lay the child out
        // again from inside the child's own notification.
        CPaintObject::SetRect(next);
    }
}

void PatchAutomationDecorator_ui::SetFocus()
{
    if (CVisualOb* child = GetChild())
    {
        child->SetFocus();
    }
}

// A null object, or a chain without a decorator, gives null. The automator still belongs to its
// decorator, which deletes it, so callers must not delete it or keep it longer than the decorator.
GuiPatchAutomator* FindPatchAutomator(CVisualOb* object)
{
    for (CVisualOb* o = object; o != nullptr; o = o->GetParent())
    {
        if (auto* decorator = dynamic_cast<PatchAutomationDecorator_ui*>(o))
        {
            return decorator->GetPatchAutomator();
        }
    }
    return nullptr;
}
