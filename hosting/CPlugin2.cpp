/*
 * Runs the GUI half of a module that lives in a DLL and talks through a record with a dispatcher.
 * Events go out through Dispatch; requests come back through the static GuiCallback, which finds
 * the object by the record's hostPointer and has the opcode sorted into panel, pin or host work.
 * Initialise must obtain the record first; while there is none, Dispatch answers 0. Pins are
 * addressed by position, and their values sit in a GUI value, a GUI control or a default text.
 * Addresses of panel objects that the module hands back are matched against the watchers and their
 * parents before they are followed.
 */
#include "hosting/CPlugin2.h"

#include "catalogue/IPlug.h"
#include "catalogue/InterfaceObject.h"
#include "catalogue/Module_Info_Plugin.h"
#include "core/Datatype.h"
#include "core/MetaData.h"
#include "core/TypedValue.h"
#include "document/CContainer.h"
#include "document/CPlug4.h"
#include "document/IKvDocument.h"
#include "document/PlugDescriptionDecorator.h"
#include "engine/IKvAudioMaster.h"
#include "engine/queues/QueueMessageHeader.h"
#include "engine/queues/my_output_stream.h"
#include "engine/ug_base.h"
#include "gui/GuiValueHolders.h"
#include "gui/Notifier.h"
#include "gui/Skins.h"
#include "gui/VisualObject.h"
#include "gui/WndOb.h"
#include "gui/variable.h"
#include "hosting/ModuleDrawing.h"
#include "hosting/ModuleText.h"
#include "platform/gfx/Gdi.h"
#include "platform/mfc/CArchive.h"
#include "platform/win32/CodePages.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
// Messages larger than this from the audio half are damage, not data.
constexpr int32_t kMaxMessageSize = 1 << 20;
// Narrow texts from a module are read no further than this.
constexpr size_t kMaxModuleText = 4096;
// Pins a module may add; a module adding pins in a loop must not exhaust memory.
constexpr size_t kMaxModulePins = 1024;
// Upper bound, 32768, for each side of the default size a module asks for; larger requests are
// clamped to it.
constexpr intptr_t kMaxAreaSide = 1 << 15;
// A text pin whose texts are code page 1252 rather than the ANSI code page.
constexpr int32_t kCp1252TextFlag = 0x200;
} // namespace

CPlugin2::CPlugin2(Module_Info* moduleType)
    : CPlugin(moduleType), hasOwnerDrawn(static_cast<CDocOb*>(this), false)
{
}

// Idle is cancelled first, then the module hears the close while m_gui is still set, so callbacks
// it makes from there are still answered. Clearing m_gui last turns any further Dispatch into a
// no-op.
CPlugin2::~CPlugin2()
{
    CancelIdle();
    Dispatch(kSdk2GuiClose);
    m_gui = nullptr;
}

CUG* CPlugin2::Create(Module_Info* type)
{
    return new CPlugin2(type);
}

void CPlugin2::Serialize(CArchive& ar)
{
    // The base's part comes first in the archive and the panel rectangle directly after it, so
    // these two calls cannot change places.
    CPlugin::Serialize(ar);
    ReadOwnRecord(ar);
}

void CPlugin2::ReadOwnRecord(CArchive& ar)
{
    // Four values in the order left, top, right, bottom. They go straight into m_panelRect instead
    // of through SetRect, so loading sends no rectangle notification.
    DocRect rect;
    ar >> rect.left >> rect.top >> rect.right >> rect.bottom;
    m_panelRect = rect;
}

void CPlugin2::Initialise(bool loadedFromFile)
{
    CPlugin::Initialise(loadedFromFile);
    auto* type = dynamic_cast<Module_Info_Plugin*>(GetModuleType());
    // The record is made once: a repeated call, a type of another kind or a DLL that is not loaded
    // ends here, after the base has been initialised.
    if (m_gui != nullptr || type == nullptr || !type->HoldsLoadedDll())
    {
        return;
    }
    auto makeModule = reinterpret_cast<Sdk2MakeModuleFunction>(type->Symbol("makeModule"));
    if (makeModule == nullptr)
    {
        return;
    }
    // The module receives GuiCallback and this object's address, and may use them before
    // makeModule returns. At that moment m_gui is still null, which is why GuiCallback accepts a
    // record it cannot compare yet.
    auto* record = static_cast<Sdk2GuiRecord*>(makeModule(type->GetModuleIndex(), 2, &GuiCallback, this));
    // Without the expected magic or a dispatcher the record is not adopted: m_gui stays null and
    // the object carries on with what CPlugin does.
    if (record == nullptr || record->magic != kSdk2GuiMagic || record->dispatcher == nullptr)
    {
        return;
    }
    // The module may call back before it returns the record, so the record is tied to us here too.
    record->hostPointer = this;
    // Set before the open call, because Dispatch reads m_gui and callbacks made during the open
    // are compared with it.
    m_gui = record;
    Dispatch(kSdk2GuiOpen, loadedFromFile ? 1 : 0);
}

// The panel view has a rectangle of its own, kept in this class; other views use the one the base
// keeps.
DocRect CPlugin2::GetRect(int32_t view) const
{
    return view == kPanelView ? m_panelRect : CPlugin::GetRect(view);
}

void CPlugin2::SetRect(int32_t view, const DocRect& rect)
{
    if (view != kPanelView)
    {
        CPlugin::SetRect(view, rect);
        return;
    }
    // An equal rectangle is neither stored nor announced, so a watcher that sets the same
    // rectangle again in answer to the notification starts no further round.
    if (rect != m_panelRect)
    {
        m_panelRect = rect;
        NotifyAll(kNotifyRectChanged, view);
    }
}

void CPlugin2::BuildPanelObjects(CVisualOb* group, intptr_t argument)
{
    // While the default width is 0 nothing is built for the panel view. Other views, and a null
    // group, still go to the base.
    if (group != nullptr && group->GetViewType() == kPanelView && m_defaultSize.cx == 0)
    {
        return;
    }
    CPlugin::BuildPanelObjects(group, argument);
}

void CPlugin2::BuildPanelContents(CVisualOb* view, intptr_t argument)
{
    CPlugin::BuildPanelContents(view, argument);
    // The base contents are in place by now; the module's own visual is added only for a positive
    // default width. The height is not tested.
    if (m_defaultSize.cx <= 0 || view == nullptr)
    {
        return;
    }
    // Bit 0x2 keeps the module's visual out of views other than the panel view. Bit 0x1, tested
    // next, marks the view as having a user width and height. Both come from the module's panel
    // flag requests.
    if (view->GetViewType() != kPanelView && (m_panelFlags & 0x2) != 0)
    {
        return;
    }
    if ((m_panelFlags & 0x1) != 0)
    {
        view->SetFlags(kVisUserWidth | kVisUserHeight, true);
    }
    CreateVisual(view);
}

void CPlugin2::OnMessage(int32_t messageId, my_input_stream& stream)
{
    if (messageId != QueueMessageId::sdk)
    {
        CPlugin::OnMessage(messageId, stream);
        return;
    }
    // The layout is id, size, then that many bytes, the same as OnHostCallback builds for messages
    // in the other direction.
    const int32_t id = stream.ReadInt32();
    const int32_t size = stream.ReadInt32();
    const int32_t remaining = stream.Remaining();
    // A negative Remaining is taken as an unknown length, and then only the fixed limit applies.
    // The test stands before the allocation, so a damaged size never decides how much memory is
    // asked for.
    if (size < 0 || size > kMaxMessageSize || (remaining >= 0 && size > remaining))
    {
        return;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (!bytes.empty())
    {
        stream.Read(bytes.data(), size);
    }
    // The size travels as index and the id as value. The bytes belong to a local vector, so the
    // module has to copy what it wants to keep; with size 0 the pointer may be null.
    Dispatch(kSdk2GuiMessage, size, id, bytes.data());
}

bool CPlugin2::OnIdle()
{
    return m_gui != nullptr && Dispatch(kSdk2GuiIdle) != 0;
}

// Describes the place a module draws in: the size of the visual without its position, and the
// visual's address. The module hands the structure back for capture requests, where
// PanelObjectOfArea takes the address out again.
CPlugin2::AreaInfo CPlugin2::AreaOf(CVisualOb* visual)
{
    const CRect rect = visual != nullptr ? visual->GetRect() : CRect{};
    return AreaInfo{rect.Width(), rect.Height(), visual};
}

void CPlugin2::SendMouse(int32_t opcode, CVisualOb* visual, uint32_t flags, int32_t x, int32_t y)
{
    AreaInfo area = AreaOf(visual);
    float flagBits = 0.0f;
    // Position and area already fill the other arguments, so the flags travel in the float one.
    // Their 32 bits are copied, not converted: flags 1 arrives as the bit pattern 0x00000001 and
    // not as 1.0, and the receiver has to copy the bits back.
    std::memcpy(&flagBits, &flags, sizeof flagBits);
    Dispatch(opcode, x, y, &area, flagBits);
}

void CPlugin2::OnLButtonDown(CVisualOb* visual, uint32_t flags, int32_t x, int32_t y)
{
    SendMouse(kSdk2GuiLButtonDown, visual, flags, x, y);
}

void CPlugin2::OnLButtonUp(CVisualOb* visual, uint32_t flags, int32_t x, int32_t y)
{
    SendMouse(kSdk2GuiLButtonUp, visual, flags, x, y);
}

void CPlugin2::OnMouseMove(CVisualOb* visual, uint32_t flags, int32_t x, int32_t y)
{
    SendMouse(kSdk2GuiMouseMove, visual, flags, x, y);
}

void CPlugin2::OnPaint(CVisualOb* visual, CDC& dc)
{
    if (m_gui == nullptr)
    {
        return;
    }
    AreaInfo area = AreaOf(visual);
    // The module paints within its own area, whatever it draws.
    dc.SaveDC();
    dc.IntersectClipRect(CRect{0, 0, area.width, area.height});
    // The context is a local of this call, so the handle sent below is meant for this one paint.
    ModuleDrawingContext context(dc);
    Dispatch(kSdk2GuiPaint, reinterpret_cast<intptr_t>(context.Handle()), 0, &area);
    // -1 goes back to the most recently saved state, which lifts the clip again; otherwise
    // whatever paints next on this DC would stay confined to this area.
    dc.RestoreDC(-1);
}

void CPlugin2::OnShow(CVisualOb* visual)
{
    AreaInfo area = AreaOf(visual);
    Dispatch(kSdk2GuiShown, 0, 0, &area);
}

void CPlugin2::OnHide(CVisualOb* visual)
{
    AreaInfo area = AreaOf(visual);
    Dispatch(kSdk2GuiHidden, 0, 0, &area);
}

// Events may be sent at any time: before a record is adopted, and after the close, m_gui is null
// and the answer is 0, so callers need no test of their own unless they prepare something costly,
// as OnPaint does.
intptr_t CPlugin2::Dispatch(int32_t opcode, intptr_t index, intptr_t value, void* pointer, float option)
{
    if (m_gui == nullptr)
    {
        return 0;
    }
    return m_gui->dispatcher(m_gui, opcode, index, value, pointer, option);
}

intptr_t CPlugin2::GuiCallback(void* record, int32_t opcode, intptr_t index, intptr_t value, void* pointer,
                               float option)
{
    // The function is static, so the object can only be found through the record. A record whose
    // hostPointer is not filled in yet leads nowhere and gets 0.
    auto* gui = static_cast<Sdk2GuiRecord*>(record);
    if (gui == nullptr || gui->hostPointer == nullptr)
    {
        return 0;
    }
    auto* self = static_cast<CPlugin2*>(gui->hostPointer);
    // A record the module made up itself does not reach the object.
    if (self->m_gui != nullptr && self->m_gui != gui)
    {
        return 0;
    }
    try
    {
        return self->OnCallback(opcode, index, value, pointer, option);
    }
    catch (...)
    {
        // The caller is module code on the far side of a DLL boundary, so no exception may travel
        // on from here; the module sees 0 instead.
        return 0;
    }
}

// Position means the place in the plug list, not the pin id. Anything outside the list gives null,
// and the pin requests turn that into their own refusal.
IPlug* CPlugin2::PlugAt(intptr_t position) const
{
    return position >= 0 && size_t(position) < GetPlugCount() ? GetPlug(size_t(position)) : nullptr;
}

CVisualOb* CPlugin2::PanelObject(intptr_t address) const
{
    if (address == 0)
    {
        return nullptr;
    }
    // Only compared, never followed, until it is known to be one of ours.
    for (Notifiable* watcher : Watchers())
    {
        // A watcher that is not a visual casts to null and skips the inner loop. From one that is,
        // the walk goes up through its parents, so the groups and windows around the module's area
        // are found too. The comparison is with the CVisualOb address, the form AreaOf stores.
        auto* area = dynamic_cast<CVisualOb*>(watcher);
        for (CVisualOb* v = area; v != nullptr; v = v->GetParent())
        {
            if (reinterpret_cast<intptr_t>(v) == address)
            {
                return v;
            }
        }
    }
    return nullptr;
}

CVisualOb* CPlugin2::PanelObjectOfArea(const void* area) const
{
    if (area == nullptr)
    {
        return nullptr;
    }
    void* visual = nullptr;
    // Only this one field is copied out of the module's memory, at its offset, so the alignment of
    // the area does not matter. The address found is still only a number until PanelObject
    // recognises it.
    std::memcpy(&visual, static_cast<const uint8_t*>(area) + offsetof(AreaInfo, visual), sizeof visual);
    return PanelObject(reinterpret_cast<intptr_t>(visual));
}

// Only the position is sent; the module fetches the value itself with a pin value or pin text
// request. A plug that is not in the list has a negative index and sends nothing.
void CPlugin2::SendPinChanged(IPlug* plug)
{
    const int32_t position = GetPlugIndex(plug);
    if (position >= 0)
    {
        Dispatch(kSdk2GuiPinChanged, position);
    }
}

void CPlugin2::OnFeatureChanged(generic_feature* variable)
{
    // Reached when a control changes a value owned here, as on an output pin. A write by the
    // module itself does not come back this way, because the SetValue of variable tells the
    // controls but not the owner.
    for (IPlug* plug : GetPlugs())
    {
        // The null test matters: a plug without a GUI value returns null and would otherwise match
        // a null argument.
        if (variable != nullptr && plug->GetGuiValue() == variable)
        {
            SendPinChanged(plug);
            return;
        }
    }
    CPlugin::OnFeatureChanged(variable);
}

void CPlugin2::OnControlValueChanged(generic_control* control)
{
    // The counterpart for inputs: the value behind a plug's control has changed. When the module
    // writes through that same control there is no echo, since NotifyControls leaves out the
    // control that made the change.
    for (IPlug* plug : GetPlugs())
    {
        if (control != nullptr && plug->GetGuiPin() == control)
        {
            SendPinChanged(plug);
            return;
        }
    }
    CPlugin::OnControlValueChanged(control);
}

namespace
{
bool UsesCp1252(IPlug* plug)
{
    // A plug whose base description is not an InterfaceObject has no flags to ask, and its texts
    // count as ANSI.
    auto* base = dynamic_cast<InterfaceObject*>(plug->GetBaseDescription());
    return base != nullptr && (base->GetFlags() & kCp1252TextFlag) != 0;
}

std::wstring NarrowPinText(IPlug* plug, const char* text)
{
    const std::string bytes(text, strnlen(text, kMaxModuleText));
    return UsesCp1252(plug) ? Cp1252ToWString(bytes) : AnsiStringToWString(bytes);
}

// The value a GUI plug holds: its own value on an output, the value its control shows on an input.
template<class T, class M>
bool ReadTyped(IPlug* plug, T& out)
{
    // The casts need the exact pair of T and M: an enum plug answers to int16_t with MetaData_enum
    // and to no other pair. On a mismatch the result is false and out keeps what the caller put
    // there.
    if (plug->GetDirection() == kPinOutput)
    {
        if (auto* v = dynamic_cast<variable_base<T, M>*>(plug->GetGuiValue()))
        {
            out = v->GetValue();
            return true;
        }
        return false;
    }
    // A detached control answers as well, with the value of the dummy it points at.
    if (auto* c = dynamic_cast<control_std<T, M>*>(plug->GetGuiPin()))
    {
        out = c->GetValue();
        return true;
    }
    return false;
}

// Both paths test for an unchanged value first, so an equal value notifies nobody.
template<class T, class M>
bool WriteTyped(IPlug* plug, const T& value)
{
    if (plug->GetDirection() == kPinOutput)
    {
        if (auto* v = dynamic_cast<variable_base<T, M>*>(plug->GetGuiValue()))
        {
            // The value's controls are told, its owner is not, so the module does not hear its own
            // write as a pin change.
            v->SetValue(value);
            return true;
        }
        return false;
    }
    if (auto* c = dynamic_cast<control_std<T, M>*>(plug->GetGuiPin()))
    {
        // The control is named as the origin, so the others bound to the value are told and this
        // one is not. On a detached control the write ends in the dummy and still counts as done.
        c->SetValueFromControl(value);
        return true;
    }
    return false;
}

int32_t TextToInt(const std::wstring& text)
{
    int32_t v = 0;
    WideTextToInt(text, v);
    return v;
}

float TextToFloat(const std::wstring& text)
{
    double v = 0;
    WideTextToDouble(text, v);
    return float(v);
}

// Where the module's wide buffer and its size in characters are usable.
bool WideBufferOk(const void* buffer, intptr_t size)
{
    // The lower bound leaves room for a terminator; the upper one keeps the cast to int32_t in
    // WriteWide exact.
    return buffer != nullptr && size >= 1 && size <= INT32_MAX;
}

// Reduces the result codes to the two answers the module gets: 0 for a written text, -1 for a
// refused buffer or any result other than kResultOk.
intptr_t WriteWide(const std::wstring& text, intptr_t size, void* buffer)
{
    if (!WideBufferOk(buffer, size))
    {
        return -1;
    }
    return WriteModuleText(text, int32_t(size), static_cast<gmpi::MpChar*>(buffer)) == gmpi::kResultOk ? 0
                                                                                                       : -1;
}
} // namespace

intptr_t CPlugin2::ReadPinValue(IPlug* plug, void* out)
{
    // A plug with a GUI value or control is read from it, any other from its text.
    const bool gui = plug->GetGuiValue() != nullptr || plug->GetGuiPin() != nullptr;
    const std::wstring text = gui ? std::wstring() : plug->GetValueText();
    // Enum, bool and int share one 32-bit form. An enum is held as int16_t and widened with its
    // sign, so -1 arrives as 0xFFFFFFFF; a bool arrives as exactly 0 or 1.
    int32_t word = 0;
    switch (plug->GetDatatype())
    {
        case DT_ENUM:
        {
            int16_t v = int16_t(TextToInt(text));
            if (gui)
            {
                // The result is not tested: if the plug's type pair does not match, v keeps its
                // starting value and that is what the module receives.
                ReadTyped<int16_t, MetaData_enum>(plug, v);
            }
            word = v;
            break;
        }
        case DT_BOOL:
        {
            bool v = TextToInt(text) != 0;
            if (gui)
            {
                ReadTyped<bool, MetaData_none>(plug, v);
            }
            word = v ? 1 : 0;
            break;
        }
        case DT_INT:
            word = TextToInt(text);
            if (gui)
            {
                ReadTyped<int32_t, MetaData_none>(plug, word);
            }
            break;
        case DT_FLOAT:
        {
            float v = TextToFloat(text);
            if (gui)
            {
                ReadTyped<float, MetaData_ranged<float>>(plug, v);
            }
            // The float's own four bytes go out, not a converted integer, so the module has to
            // read the memory by the pin's datatype.
            std::memcpy(out, &v, sizeof v);
            return 0;
        }
        // Nothing is written to out here although the answer is still 0; texts are fetched with
        // the pin text request instead.
        default:
            // Texts and other datatypes have no fixed-size form.
            return 0;
    }
    // memcpy sets no alignment demand on the module's pointer.
    std::memcpy(out, &word, sizeof word);
    return 0;
}

// A float comes in option, the other datatypes in value. An enum keeps only the low 16 bits, so
// 65537 is written as 1. Text pins are left alone here, and unlike SetPinFromText there is no
// fallback to the default text.
void CPlugin2::WritePinValue(IPlug* plug, intptr_t value, float option)
{
    switch (plug->GetDatatype())
    {
        case DT_ENUM:
            WriteTyped<int16_t, MetaData_enum>(plug, int16_t(value));
            break;
        case DT_BOOL:
            WriteTyped<bool, MetaData_none>(plug, value != 0);
            break;
        case DT_INT:
            WriteTyped<int32_t, MetaData_none>(plug, int32_t(value));
            break;
        case DT_FLOAT:
            WriteTyped<float, MetaData_ranged<float>>(plug, option);
            break;
        default:
            break;
    }
}

void CPlugin2::SetPinFromText(IPlug* plug, const std::wstring& text)
{
    // Becomes true when a GUI value or control of the matching type pair has taken the text.
    bool done = false;
    switch (plug->GetDatatype())
    {
        case DT_ENUM:
            done = WriteTyped<int16_t, MetaData_enum>(plug, int16_t(TextToInt(text)));
            break;
        case DT_BOOL:
            done = WriteTyped<bool, MetaData_none>(plug, TextToInt(text) != 0);
            break;
        case DT_INT:
            done = WriteTyped<int32_t, MetaData_none>(plug, TextToInt(text));
            break;
        case DT_FLOAT:
            done = WriteTyped<float, MetaData_ranged<float>>(plug, TextToFloat(text));
            break;
        case DT_TEXT:
            done = WriteTyped<std::wstring, MetaData_filename>(plug, text);
            break;
        default:
            break;
    }
    // The default text is the store only for a plug with neither GUI value nor control, the same
    // division ReadPinValue uses. If the plug has one of them but its type does not match, nothing
    // is changed.
    if (!done && plug->GetGuiValue() == nullptr && plug->GetGuiPin() == nullptr)
    {
        plug->SetDefault(text);
    }
}

intptr_t CPlugin2::AddModulePin(intptr_t datatype, intptr_t direction, const char* name)
{
    // Only datatypes a panel pin can hold; a name is needed.
    if (name == nullptr || !(datatype == DT_ENUM || datatype == DT_TEXT || datatype == DT_BOOL ||
                             datatype == DT_FLOAT || datatype == DT_INT))
    {
        return -1;
    }
    if (GetPlugCount() >= kMaxModulePins)
    {
        return -1;
    }
    // One above the highest id in use, so a gap left by a removed pin does not lead to a
    // duplicate: ids 0, 2 and 5 give 6, and with no pins the first id is 0.
    int32_t pinId = 0;
    for (IPlug* plug : GetPlugs())
    {
        pinId = std::max(pinId, plug->GetPinId() + 1);
    }
    // 1 asks for an input, 0 for an output, anything else an output kept out of sight.
    const int32_t ourDirection = direction == 1 ? kPinInput : kPinOutput;
    auto* description = new PlugDescriptionSelfContained(
        pinId, AnsiStringToWString(std::string(name, strnlen(name, kMaxModuleText))), int32_t(datatype),
        ourDirection, direction != 0 && direction != 1);
    auto* plug = new CPlugSdk2Dynamic(this, description);
    plug->AddDecorator(new Plug_decorator_sdk2());
    AddPlug(plug);
    plug->Initialise(false);
    // 0 reports success; it is not the position of the new pin.
    return 0;
}

intptr_t CPlugin2::OnCallback(int32_t opcode, intptr_t index, intptr_t value, void* pointer, float option)
{
    // Only sorts the opcodes into three groups, each of which switches on the same opcode again. A
    // new opcode therefore needs a case here as well as in its group, or it answers 0. The float
    // option goes to the pin group alone, where a float pin's value needs it.
    switch (opcode)
    {
        case kSdk2GuiCbRedraw:
        case kSdk2GuiCbHandle:
        case kSdk2GuiCbSetDefaultSize:
        case kSdk2GuiCbSetPanelFlag:
        case kSdk2GuiCbFontInfo:
        case kSdk2GuiCbOwnWindow:
        case kSdk2GuiCbWindowHandle:
        case kSdk2GuiCbSetPanelFlags:
        case kSdk2GuiCbSetCapture:
        case kSdk2GuiCbReleaseCapture:
        case kSdk2GuiCbHasCapture:
        case kSdk2GuiCbSetIdle:
        case kSdk2GuiCbPanelObjectId:
        case kSdk2GuiCbMapPoint:
        case kSdk2GuiCbToScreen:
        case kSdk2GuiCbInvalidateRect:
            return OnPanelCallback(opcode, index, value, pointer);
        case kSdk2GuiCbPinCount:
        case kSdk2GuiCbSetPinText:
        case kSdk2GuiCbGetPinText:
        case kSdk2GuiCbAddPin:
        case kSdk2GuiCbGetPinValue:
        case kSdk2GuiCbSetPinValue:
        case kSdk2GuiCbSetPinList:
        case kSdk2GuiCbGetPinName:
        case kSdk2GuiCbRemovePin:
        case kSdk2GuiCbIsPinWired:
            return OnPinCallback(opcode, index, value, pointer, option);
        case kSdk2GuiCbMessageToDsp:
        case kSdk2GuiCbNothing:
        case kSdk2GuiCbCallVstHost:
        case kSdk2GuiCbFileName:
        case kSdk2GuiCbFilePath:
        case kSdk2GuiCbVersion:
        case kSdk2GuiCbIsLoaded:
            return OnHostCallback(opcode, index, value, pointer);
        default:
            return 0;
    }
}

intptr_t CPlugin2::OnPanelCallback(int32_t opcode, intptr_t index, intptr_t value, void* pointer)
{
    switch (opcode)
    {
        case kSdk2GuiCbRedraw:
            NotifyAll(kNotifyRedraw, 0);
            return 0;
        case kSdk2GuiCbHandle:
            return Handle();
        case kSdk2GuiCbSetDefaultSize:
            // Index is the width, value the height. Clamping comes before the narrowing to
            // int32_t, so a huge number cannot wrap into a small or negative one: 40000 by -5 is
            // kept as 32768 by 0. BuildPanelObjects and BuildPanelContents look at the width.
            m_defaultSize = CSize{int32_t(std::clamp<intptr_t>(index, 0, kMaxAreaSide)),
                                  int32_t(std::clamp<intptr_t>(value, 0, kMaxAreaSide))};
            return 0;
        case kSdk2GuiCbSetPanelFlag:
            // Touches bit 0x1 alone and keeps the others, whereas kSdk2GuiCbSetPanelFlags replaces
            // the whole set.
            m_panelFlags = index >= 1 ? (m_panelFlags | 0x1) : (m_panelFlags & ~0x1);
            return 0;
        case kSdk2GuiCbFontInfo:
        {
            CVisualOb* visual = PanelObject(index);
            SkinInfo* skin = visual != nullptr ? visual->GetSkin() : nullptr;
            const char* style = reinterpret_cast<const char*>(value);
            if (skin == nullptr || style == nullptr)
            {
                return 0;
            }
            // The style name is read as ANSI text and no further than 256 bytes.
            SkinFontInfo* font = skin->FindFont(AnsiStringToWString(std::string(style, strnlen(style, 256))));
            if (font == nullptr)
            {
                return 0;
            }
            if (pointer != nullptr)
            {
                // The module's memory must have room for five 32-bit values, 20 bytes, in exactly
                // this order. With a null pointer it gets the font alone.
                const int32_t record[5] = {font->m_size, font->m_colour, font->m_background, font->m_flags,
                                           font->GetAverageCharSize().cy};
                std::memcpy(pointer, record, sizeof record);
            }
            return reinterpret_cast<intptr_t>(font->GetFont());
        }
        case kSdk2GuiCbOwnWindow:
            SetOwnWindow(index != 0);
            return 0;
        case kSdk2GuiCbWindowHandle:
        {
            // An object that is not a window itself gives 0, the same as an address that is not
            // recognised.
            auto* window = dynamic_cast<CWndOb*>(PanelObject(index));
            return window != nullptr ? reinterpret_cast<intptr_t>(window->GetWindow()) : 0;
        }
        case kSdk2GuiCbSetPanelFlags:
            m_panelFlags = int32_t(index);
            return 0;
        case kSdk2GuiCbSetCapture:
        case kSdk2GuiCbReleaseCapture:
        case kSdk2GuiCbHasCapture:
        {
            // These three identify the object by the area structure from the events, unlike the
            // neighbouring requests, which pass the object's address in index.
            CVisualOb* visual = PanelObjectOfArea(pointer);
            if (visual == nullptr)
            {
                // The question is answered with yes or no, so an unknown area is a plain 0; the
                // two commands report failure instead.
                return opcode == kSdk2GuiCbHasCapture ? 0 : -1;
            }
            if (opcode == kSdk2GuiCbSetCapture)
            {
                visual->SetCapture();
            }
            else if (opcode == kSdk2GuiCbReleaseCapture && CVisualOb::GetCapture() == visual)
            {
                // Reached only when this visual holds the capture, so one module does not take it
                // away from another object.
                CVisualOb::ReleaseCapture();
            }
            return opcode == kSdk2GuiCbHasCapture ? (CVisualOb::GetCapture() == visual ? 1 : 0) : 0;
        }
        case kSdk2GuiCbSetIdle:
            if (index != 0)
            {
                RequestIdle();
            }
            else
            {
                CancelIdle();
            }
            return 0;
        case kSdk2GuiCbPanelObjectId:
        {
            // The id of one of the module's panel objects.
            CVisualOb* visual = PanelObject(index);
            return visual != nullptr ? visual->GetId() : 0;
        }
        case kSdk2GuiCbMapPoint:
        {
            CVisualOb* from = PanelObject(index);
            CVisualOb* to = PanelObject(value);
            if (from == nullptr || to == nullptr || pointer == nullptr)
            {
                return -1;
            }
            // The same memory is input and output: a point in the coordinates of `from` is
            // replaced by the one in those of `to`.
            auto* point = static_cast<CPoint*>(pointer);
            *point = from->MapPointTo(to, *point);
            return 0;
        }
        case kSdk2GuiCbToScreen:
        {
            CVisualOb* visual = PanelObject(index);
            if (visual == nullptr || pointer == nullptr)
            {
                return -1;
            }
            auto* point = static_cast<CPoint*>(pointer);
            *point = visual->ToScreen(point->x, point->y);
            return 0;
        }
        case kSdk2GuiCbInvalidateRect:
        {
            CVisualOb* visual = PanelObject(index);
            if (visual == nullptr || pointer == nullptr)
            {
                return -1;
            }
            visual->InvalidateRect(*static_cast<const CRect*>(pointer));
            return 0;
        }
        default:
            return 0;
    }
}

intptr_t CPlugin2::OnPinCallback(int32_t opcode, intptr_t index, intptr_t value, void* pointer, float option)
{
    switch (opcode)
    {
        case kSdk2GuiCbPinCount:
            return intptr_t(GetPlugCount());
        case kSdk2GuiCbSetPinText:
        {
            IPlug* plug = PlugAt(index);
            if (plug == nullptr || pointer == nullptr)
            {
                return -1;
            }
            // The answer below is 0 whether or not the pin accepted the text, because
            // SetPinFromText returns nothing.
            SetPinFromText(plug, NarrowPinText(plug, static_cast<const char*>(pointer)));
            return 0;
        }
        case kSdk2GuiCbGetPinText:
        {
            // A refused pin still answers a readable (empty) text: the module follows the pointer.
            IPlug* plug = PlugAt(index);
            // The returned pointer leads into this member, so it holds only until the next pin
            // text request, whichever pin that one is for.
            m_textResult.clear();
            if (plug != nullptr)
            {
                const std::wstring text = plug->GetValueText();
                m_textResult = UsesCp1252(plug) ? WStringToCp1252(text) : WStringToAnsiString(text);
            }
            return reinterpret_cast<intptr_t>(m_textResult.c_str());
        }
        case kSdk2GuiCbAddPin:
            return AddModulePin(index, value, static_cast<const char*>(pointer));
        case kSdk2GuiCbGetPinValue:
        {
            IPlug* plug = PlugAt(index);
            // Two different refusals: 1 for a position without a plug, -1 for a missing buffer.
            // Only 0 means the request was accepted.
            if (plug == nullptr)
            {
                return 1;
            }
            return pointer != nullptr ? ReadPinValue(plug, pointer) : -1;
        }
        case kSdk2GuiCbSetPinValue:
        {
            IPlug* plug = PlugAt(index);
            if (plug == nullptr)
            {
                return -1;
            }
            WritePinValue(plug, value, option);
            return 0;
        }
        case kSdk2GuiCbSetPinList:
        {
            IPlug* plug = PlugAt(index);
            if (plug == nullptr || pointer == nullptr)
            {
                return -1;
            }
            generic_feature* holder = plug->GetGuiValue();
            // The list belongs to the value, not to the control, so an input reaches through its
            // control to the value it is bound to. The control has to be attached: a detached one
            // would return the dummy, which is shared by the detached controls of its type pair.
            if (holder == nullptr && plug->GetGuiPin() != nullptr && plug->GetGuiPin()->IsAttached())
            {
                holder = plug->GetGuiPin()->GetVariable();
            }
            if (holder == nullptr)
            {
                return -1;
            }
            SetVariableMetadataText(holder, NarrowPinText(plug, static_cast<const char*>(pointer)));
            return 0;
        }
        case kSdk2GuiCbGetPinName:
        {
            IPlug* plug = PlugAt(index);
            // A value of 0 asks for the size only, counted in UTF-16 units with the terminator:
            // the name Gain answers 5. A second request with that size then fetches the text.
            if (value == 0)
            {
                // A length a module may allocate by: never negative.
                return plug != nullptr ? intptr_t(WStringToUtf16(plug->GetName()).size() + 1) : 0;
            }
            if (plug == nullptr)
            {
                return -1;
            }
            return WriteWide(plug->GetName(), value, pointer);
        }
        case kSdk2GuiCbRemovePin:
        {
            IPlug* plug = PlugAt(index);
            if (plug == nullptr)
            {
                return -1;
            }
            RemovePlug(plug);
            // The container passes the change on to its own watchers, naming this object in the
            // argument; without a parent there is nobody to tell.
            if (CContainer* parent = GetParent())
            {
                parent->NotifyAll(kNotifyChildPlugsChanged, reinterpret_cast<intptr_t>(this));
            }
            return 0;
        }
        case kSdk2GuiCbIsPinWired:
        {
            // Whether the pin is wired.
            IPlug* plug = PlugAt(index);
            if (plug == nullptr)
            {
                return -1;
            }
            return plug->GetWireCount() > 0 ? 1 : 0;
        }
        default:
            return 0;
    }
}

intptr_t CPlugin2::OnHostCallback(int32_t opcode, intptr_t index, intptr_t value, void* pointer)
{
    switch (opcode)
    {
        case kSdk2GuiCbMessageToDsp:
            // For the audio half: id, size, bytes; nothing is sent while no engine runs.
            if (index < 0 || index > kMaxMessageSize || (index > 0 && pointer == nullptr))
            {
                return -1;
            }
            if (IsDspRunning())
            {
                // Eight bytes of header, id and then size, stand before the data: 3 bytes of data
                // make a payload of 11.
                std::vector<uint8_t> payload(size_t(index) + 8);
                const int32_t id = int32_t(value);
                const int32_t size = int32_t(index);
                std::memcpy(payload.data(), &id, 4);
                std::memcpy(payload.data() + 4, &size, 4);
                // An empty message may come with a null pointer, which memcpy must not be given
                // even for zero bytes.
                if (size > 0)
                {
                    std::memcpy(payload.data() + 8, pointer, size_t(size));
                }
                GetDocument()->GetHost()->SendToDsp(Handle(), QueueMessageId::sdk, payload);
            }
            return 0;
        case kSdk2GuiCbNothing:
            return 0;
        case kSdk2GuiCbCallVstHost:
        {
            const auto* call = static_cast<const Sdk2HostCall*>(pointer);
            ug_base* dsp = GetDspObject();
            // The call goes out through the audio object's master, so it needs a running audio
            // half. The 0 given without one looks the same to the module as a 0 from the host.
            if (call == nullptr || dsp == nullptr || dsp->master == nullptr)
            {
                return 0;
            }
            return dsp->master->CallHost(call->opcode, int32_t(call->index), call->value, call->pointer,
                                         call->option);
        }
        case kSdk2GuiCbFileName:
        {
            Module_Info* type = GetModuleType();
            return WriteWide(type != nullptr ? type->GetFileName() : std::wstring(), value, pointer);
        }
        case kSdk2GuiCbFilePath:
        {
            if (!WideBufferOk(pointer, value))
            {
                return -1;
            }
            // One buffer serves both ways, so the name is copied into a string before the result
            // overwrites it. The size in value limits the reading as well as the writing and must
            // allow for the resolved path, not just the name.
            const std::wstring name =
                ReadModuleText(static_cast<const gmpi::MpChar*>(pointer), size_t(value));
            IKvDocument* document = GetDocument();
            IDocumentHost* host = document != nullptr ? document->GetHost() : nullptr;
            // Without a document or host the name goes back as it was read.
            return WriteWide(host != nullptr ? host->ResolveFilePath(name, L"") : name, value, pointer);
        }
        case kSdk2GuiCbVersion:
            return 2;
        case kSdk2GuiCbIsLoaded:
        {
            // Whether the project is read: a module may hold back work until then.
            IKvDocument* document = GetDocument();
            return document != nullptr && document->IsLoaded() ? 1 : 0;
        }
        default:
            return 0;
    }
}
