/*
 * Puts the module's own GUI object on the panel and keeps its pins and the document's plugs at the
 * same values. BuildPanelContents makes the object, notes the pins the panel's binder takes, then
 * joins input pins through bridges and output pins through followers. Later changes travel by
 * callback: pin writes arrive in the delegates installed here, plug-side changes in
 * OnControlValueChanged and OnFeatureChanged. The flags m_copying (inputs) and m_copyingOutput
 * (outputs) stop a copy from being answered by a copy back. Bridges, followers and automated pins
 * are keyed by visual and pin id, and OnVisualDestroyed drops them with their visual.
 */
#include "document/CUG2.h"

#include "catalogue/IPlug.h"
#include "catalogue/Module_Info.h"
#include "document/PlugDescriptionDecorator.h"
#include "document/it_doc_ob.h"
#include "engine/queues/QueueMessageHeader.h"
#include "engine/queues/my_output_stream.h"
#include "gui/GuiPin.h"
#include "gui/GuiPinDelegates.h"
#include "gui/GuiPinFactory.h"
#include "gui/GuiValueHolders.h"
#include "gui/variable.h"
#include "platform/mfc/CArchive.h"

#include <algorithm>
#include <string>

namespace
{
// A plug's control and a panel pin hold one value in their own types: T with metadata M on the plug's
// side, P on the pin's.
template<class T, class M, class P>
bool CopyTyped(generic_control* control, IGuiPin* pin, bool toPin)
{
    // Both casts must succeed before anything is written, so a wrong guess at the kind changes
    // nothing. The false result lets CopyValue try the next combination, and the first match ends
    // its chain.
    auto* plugSide = dynamic_cast<control_std<T, M>*>(control);
    auto* pinSide = dynamic_cast<variable<P, MetaData_none>*>(pin);
    if (plugSide == nullptr || pinSide == nullptr)
    {
        return false;
    }
    if (toPin)
    {
        pinSide->SetValue(static_cast<P>(plugSide->GetValue()));
    }
    else
    {
        plugSide->SetValueFromControl(static_cast<T>(pinSide->GetValue()));
    }
    return true;
}

// The value kinds a plug's control can have (see CreateGuiValueControl).
void CopyValue(generic_control* control, IGuiPin* pin, bool toPin)
{
    (void)(CopyTyped<float, MetaData_ranged<float>, float>(control, pin, toPin) ||
           CopyTyped<int16_t, MetaData_enum, int32_t>(control, pin, toPin) ||
           CopyTyped<int32_t, MetaData_none, int32_t>(control, pin, toPin) ||
           CopyTyped<bool, MetaData_none, bool>(control, pin, toPin) ||
           CopyTyped<std::wstring, MetaData_filename, std::wstring>(control, pin, toPin));
}
} // namespace

CUG2::~CUG2()
{
    // The visuals belong to the panel; they only stop pointing back here.
    for (CVisualOb* visual : m_visuals)
    {
        // A visual that outlives this module would otherwise keep an owner pointer to freed
        // memory.
        visual->SetOwner(nullptr);
    }
}

CUG* CreateCug2DocObject(Module_Info* moduleType)
{
    return new CUG2(moduleType);
}

void CUG2::Serialize(CArchive& ar)
{
    CUG::Serialize(ar);
    // The archive is read in sequence, so the rectangle can only be taken once CUG has consumed
    // its own record. It is stored directly rather than through SetRect, so loading sends no
    // rectangle notice.
    m_panelRect = ReadPanelRect(ar);
}

namespace
{
// An output of the GUI object that nothing else gives a value: no parameter binding, no value of its own,
// of a datatype a GUI value holder exists for.
bool NeedsOutputValue(IPlug* plug)
{
    const int32_t d = plug->GetDatatype();
    const bool held = d == 0 || d == 1 || d == 4 || d == 6 || d == 8;
    return held && plug->IsGuiPlug() && plug->GetDirection() == 1 && !plug->IsIoPlug() &&
           !plug->IsSpareDuplicate() && !plug->IsParameterPin() && plug->GetPinId() >= 0 &&
           !plug->OwnsValueOnOutput() && plug->GetGuiValue() == nullptr;
}
} // namespace

void CUG2::Initialise(bool loadedFromFile)
{
    for (size_t i = 0; i < GetPlugCount(); ++i)
    {
        if (IPlug* plug = GetPlug(i); NeedsOutputValue(plug))
        {
            plug->AddDecorator(new Plug_decorator_sdk2(true));
        }
    }
    CUG_with_panel_rect::Initialise(loadedFromFile);
}

void CUG2::BuildPanelContents(CVisualOb* view, intptr_t /*argument*/)
{
    if (view == nullptr || m_moduleType == nullptr)
    {
        return;
    }
    CVisualOb* gui = m_moduleType->CreateGuiObject();
    if (gui == nullptr)
    {
        return;
    }
    // A module shown by its own switch sits in the nearest group, unless it has a grab frame of its own
    // (inside a container's group), which then holds it.
    const bool framed = view->GetOwnerSource() == static_cast<Notifier*>(this);
    if (!framed && (GetModuleFlags() & kModuleFlagShowOnPanel) != 0 && view->GetViewType() == kPanelView)
    {
        gui->SetId(2);
        CVisualOb* at = view;
        // Climbs from the view until it meets a CGroup or an object without a parent. If the top
        // is reached and is not a group either, the GUI object becomes a plain child of that
        // topmost object.
        while (dynamic_cast<CGroup*>(at) == nullptr && at->GetParent() != nullptr)
        {
            at = at->GetParent();
        }
        if (auto* group = dynamic_cast<CGroup*>(at))
        {
            group->InsertChild(gui);
        }
        else
        {
            at->AddChild(gui);
        }
    }
    else
    {
        view->AddChild(gui);
    }
    // Held without ownership: the pointer must leave this list when the visual dies, which
    // OnVisualDestroyed sees to.
    m_visuals.push_back(gui);
    gui->SetOwner(this);
    if (auto* pins = dynamic_cast<HasGuiPins*>(gui))
    {
        // Parameter and host-control plugs bind through the panel's patch automator; what the binder
        // takes is not also bridged to a GUI wire.
        std::unique_ptr<IGuiPinBinder> panelBinder = PanelBinders() ? PanelBinders()(gui) : nullptr;
        // Stands in for the real binder while the pins are created: it claims the same plugs by
        // answering true, but only records each plug and pin. The real binding is made from that
        // list at the end of the method.
        struct Deferring : IGuiPinBinder
        {
            IGuiPinBinder* inner = nullptr;
            std::vector<std::pair<IPlug*, IGuiPin*>> taken;
            bool Takes(IPlug* plug) const override { return inner->Takes(plug); }
            bool BindPlugPin(CUG* /*module*/, IPlug* plug, IGuiPin* pin) override
            {
                if (!inner->Takes(plug))
                {
                    return false;
                }
                taken.emplace_back(plug, pin);
                return true;
            }
        } deferring;
        deferring.inner = panelBinder.get();
        CreateGuiPins(pins, panelBinder ? &deferring : nullptr);
        // Has to be complete before the two Follow calls, because both consult IsAutomated to
        // leave out the pins the binder took.
        for (const auto& [plug, pin] : deferring.taken)
        {
            m_automated.push_back({gui, plug->GetPinId()});
        }
        FollowWiredPlugs(gui, pins);
        FollowVisualOutputs(gui, pins);
        // Bound last: what the host sends into the object's inputs then flows on to its outputs and
        // their plugs, instead of the outputs' stored values overwriting it (an object such as the
        // program selector writes its outputs back into the host).
        for (const auto& [plug, pin] : deferring.taken)
        {
            panelBinder->BindPlugPin(this, plug, pin);
        }
    }
}

bool CUG2::IsAutomated(const CVisualOb* visual, int32_t pinId) const
{
    // Matches on the visual as well as the pin id, so a pin bound in one view does not count as
    // bound for the same module's object in another.
    return std::find(m_automated.begin(), m_automated.end(), std::make_pair(visual, pinId)) !=
           m_automated.end();
}

namespace
{
// The plug's own value (of its kind T, M) takes the follower's value (the pin's type P).
template<class T, class M, class P>
bool CopyToPlugValue(generic_feature* plugValue, IGuiPin* follower)
{
    auto* plugSide = dynamic_cast<variable_base<T, M>*>(plugValue);
    auto* pinSide = dynamic_cast<control_std<P, MetaData_none>*>(follower);
    if (plugSide == nullptr || pinSide == nullptr)
    {
        return false;
    }
    plugSide->SetValue(static_cast<T>(pinSide->GetValue()));
    return true;
}

void CopyOutput(generic_feature* plugValue, IGuiPin* follower)
{
    (void)(CopyToPlugValue<float, MetaData_ranged<float>, float>(plugValue, follower) ||
           CopyToPlugValue<int16_t, MetaData_enum, int32_t>(plugValue, follower) ||
           CopyToPlugValue<int32_t, MetaData_none, int32_t>(plugValue, follower) ||
           CopyToPlugValue<bool, MetaData_none, bool>(plugValue, follower) ||
           CopyToPlugValue<std::wstring, MetaData_filename, std::wstring>(plugValue, follower));
}

// The object's output pin (through its follower) takes the plug's value; its owner hears of it.
template<class T, class M, class P>
bool CopyFromPlugValue(generic_feature* plugValue, IGuiPin* follower)
{
    auto* plugSide = dynamic_cast<variable_base<T, M>*>(plugValue);
    auto* pinSide = dynamic_cast<control_std<P, MetaData_none>*>(follower);
    if (plugSide == nullptr || pinSide == nullptr)
    {
        return false;
    }
    pinSide->SetValueFromControl(static_cast<P>(plugSide->GetValue()));
    return true;
}

void CopyToOutputPin(generic_feature* plugValue, IGuiPin* follower)
{
    (void)(CopyFromPlugValue<float, MetaData_ranged<float>, float>(plugValue, follower) ||
           CopyFromPlugValue<int16_t, MetaData_enum, int32_t>(plugValue, follower) ||
           CopyFromPlugValue<int32_t, MetaData_none, int32_t>(plugValue, follower) ||
           CopyFromPlugValue<bool, MetaData_none, bool>(plugValue, follower) ||
           CopyFromPlugValue<std::wstring, MetaData_filename, std::wstring>(plugValue, follower));
}
} // namespace

void CUG2::FollowVisualOutputs(CVisualOb* visual, HasGuiPins* pins)
{
    for (size_t i = 0; i < GetPlugCount(); ++i)
    {
        IPlug* plug = GetPlug(i);
        if (!plug->IsGuiPlug() || plug->GetDirection() != 1 || plug->GetGuiValue() == nullptr ||
            IsAutomated(visual, plug->GetPinId()))
        {
            continue;
        }
        const int32_t id = plug->GetPinId();
        // OnPlugWireAdded runs this method again for visuals already joined; without this check
        // each new wire would give the same pin a further follower.
        const bool known =
            std::any_of(m_outputFollowers.begin(), m_outputFollowers.end(),
                        [&](const OutputFollower& f) { return f.visual == visual && f.pinId == id; });
        IGuiPin* pin = pins->FindPin(id);
        auto* value = dynamic_cast<generic_feature*>(pin);
        ClassFactory* factory = CreatePinForDatatype(pin != nullptr ? pin->GetDatatype() : -1);
        // The test on value also covers a pin that was not found, since casting a null pointer
        // yields null. It must stay ahead of the GetDirection call, which would dereference that
        // pin.
        if (known || value == nullptr || pin->GetDirection() != 1 || factory == nullptr)
        {
            continue;
        }
        std::unique_ptr<IGuiPin> follower(factory->Create(0, false));
        auto* control = dynamic_cast<generic_control*>(follower.get());
        auto* withDelegates = dynamic_cast<GuiPin*>(follower.get());
        if (control == nullptr || withDelegates == nullptr)
        {
            continue;
        }
        IGuiPin* raw = follower.get();
        // What the object writes to its output goes on to the plug's value, and so along its wires.
        withDelegates->AddDelegate(new GuiPinUpdateDelegate_A(
            [this, id, raw]
            {
                // The plug is looked up by id at each write instead of being captured. The
                // captured raw pointer stays good when m_outputFollowers grows, because only the
                // owning unique_ptr moves, not the pin it owns.
                IPlug* p = FindPlugById(id);
                if (!m_copyingOutput && p != nullptr && p->GetDirection() == 1 && p->GetGuiValue())
                {
                    // While this is set, writes made below that come back through OnFeatureChanged
                    // or through another follower's delegate end at once.
                    m_copyingOutput = true;
                    CopyOutput(p->GetGuiValue(), raw);
                    // The module's object in another view shows the same output.
                    for (const OutputFollower& other : m_outputFollowers)
                    {
                        if (other.pinId == id && other.follower.get() != raw)
                        {
                            CopyToOutputPin(p->GetGuiValue(), other.follower.get());
                        }
                    }
                    m_copyingOutput = false;
                }
            }));
        m_outputFollowers.push_back({visual, id, std::move(follower)});
        // Attaching and the first copy run under the flag so that the delegate cannot send the new
        // pin's initial value to the plug and overwrite the value stored there.
        m_copyingOutput = true;
        control->Attach(value);
        CopyToOutputPin(plug->GetGuiValue(), raw);
        m_copyingOutput = false;
    }
}

void CUG2::OnFeatureChanged(generic_feature* variable)
{
    CUG_with_panel_rect::OnFeatureChanged(variable);
    // A change made by a visual arrives here with the flag set and is ignored, as the delegate
    // that made it also updates the other views. What gets past comes from elsewhere, such as a
    // wired control.
    if (m_copyingOutput || variable == nullptr)
    {
        return;
    }
    for (size_t i = 0; i < GetPlugCount(); ++i)
    {
        IPlug* plug = GetPlug(i);
        if (plug->GetDirection() != 1 || plug->GetGuiValue() != variable)
        {
            continue;
        }
        m_copyingOutput = true;
        for (const OutputFollower& follower : m_outputFollowers)
        {
            if (follower.pinId == plug->GetPinId())
            {
                CopyToOutputPin(variable, follower.follower.get());
            }
        }
        m_copyingOutput = false;
    }
}

void CUG2::OnVisualDestroyed(CVisualOb* visual)
{
    // All four lists have to forget the visual. Entries are found by its address, so a later
    // visual allocated at the same address would otherwise be taken for one already joined.
    m_visuals.erase(std::remove(m_visuals.begin(), m_visuals.end(), visual), m_visuals.end());
    m_automated.erase(std::remove_if(m_automated.begin(), m_automated.end(),
                                     [visual](const std::pair<const CVisualOb*, int32_t>& a)
                                     { return a.first == visual; }),
                      m_automated.end());
    m_outputFollowers.erase(std::remove_if(m_outputFollowers.begin(), m_outputFollowers.end(),
                                           [visual](const OutputFollower& f) { return f.visual == visual; }),
                            m_outputFollowers.end());
    m_bridges.erase(std::remove_if(m_bridges.begin(), m_bridges.end(),
                                   [visual](const PinBridge& b) { return b.visual == visual; }),
                    m_bridges.end());
}

namespace
{
// The value at the other end of an input plug's GUI wire, when that end keeps one.
generic_feature* WiredValue(IPlug* plug)
{
    it_plug_destinations it(plug);
    // Only the first connection is examined. The result is null both for a plug without a wire and
    // for a source that keeps no value on its output.
    it.First();
    if (it.IsDone())
    {
        return nullptr;
    }
    IPlug* source = it.Current();
    return source->OwnsValueOnOutput() ? source->GetGuiValue() : nullptr;
}
} // namespace

void CUG2::FollowWiredPlugs(CVisualOb* visual, HasGuiPins* pins)
{
    for (size_t i = 0; i < GetPlugCount(); ++i)
    {
        IPlug* plug = GetPlug(i);
        if (!plug->IsGuiPlug() || plug->GetDirection() != 0 || IsAutomated(visual, plug->GetPinId()))
        {
            continue;
        }
        generic_control* own = plug->GetGuiPin();
        // A plug with a control of its own is followed through that control, provided it is
        // attached. Only a plug without one looks along its wire for a value, and if neither
        // exists there is nothing to follow yet and no bridge is made.
        generic_feature* wired = own == nullptr ? WiredValue(plug) : nullptr;
        if ((own == nullptr || !own->IsAttached()) && wired == nullptr)
        {
            continue;
        }
        PinBridge* bridge = BridgeFor(visual, pins, plug);
        if (bridge == nullptr)
        {
            continue;
        }
        if (own == nullptr)
        {
            if (!bridge->follower)
            {
                bridge->follower.reset(CreateGuiValueControl(plug->GetDatatype(), this));
            }
            // Attaches only when the wire leads to a different value than before, so calling this
            // again for an unchanged wire does not attach twice.
            if (bridge->follower && bridge->follower->GetVariable() != wired)
            {
                m_copying = true; // copied below, once
                bridge->follower->Attach(wired);
                m_copying = false;
            }
        }
        if (generic_control* control = PlugSide(*bridge))
        {
            CopyValue(control, bridge->value.get(), true);
        }
    }
}

CUG2::PinBridge* CUG2::BridgeFor(CVisualOb* visual, HasGuiPins* pins, IPlug* plug)
{
    const int32_t id = plug->GetPinId();
    // Finds the bridge or makes it on first use. The returned pointer leads into m_bridges and can
    // be invalidated by the next bridge added, so callers use it before asking for another. Null
    // means the visual has no matching input pin or no holder can be made for its datatype.
    for (PinBridge& bridge : m_bridges)
    {
        if (bridge.visual == visual && bridge.pinId == id)
        {
            return &bridge;
        }
    }
    IGuiPin* pin = pins->FindPin(id);
    auto* input = dynamic_cast<generic_control*>(pin);
    ClassFactory* factory = CreatePinForDatatype(pin != nullptr ? pin->GetDatatype() : -1);
    if (input == nullptr || pin->GetDirection() != 0 || factory == nullptr)
    {
        return nullptr;
    }
    std::unique_ptr<IGuiPin> value(factory->Create(1, false));
    auto* holder = dynamic_cast<generic_feature*>(value.get());
    auto* withDelegates = dynamic_cast<GuiPin*>(value.get());
    if (holder == nullptr || withDelegates == nullptr)
    {
        return nullptr;
    }
    // The pin writes (a drag on a knob): the value goes on to the wire's other end.
    withDelegates->AddDelegate(new GuiPinUpdateDelegate_A(
        [this, visual, id]
        {
            // Searches by visual and pin id because the bridge's address changes whenever the
            // vector reallocates; a captured pointer or reference could dangle.
            for (const PinBridge& b : m_bridges)
            {
                if (b.visual == visual && b.pinId == id)
                {
                    CopyPinToPlug(b);
                    return;
                }
            }
        }));
    m_bridges.push_back({visual, id, std::move(value), nullptr});
    input->Attach(holder);
    return &m_bridges.back();
}

generic_control* CUG2::PlugSide(const PinBridge& bridge)
{
    IPlug* plug = FindPlugById(bridge.pinId);
    // The plug's own control takes precedence over the bridge's follower. An unattached control
    // counts as none, so callers that get null copy nothing.
    generic_control* control =
        plug != nullptr && plug->GetGuiPin() != nullptr ? plug->GetGuiPin() : bridge.follower.get();
    return control != nullptr && control->IsAttached() ? control : nullptr;
}

void CUG2::CopyPinToPlug(const PinBridge& bridge)
{
    generic_control* control = PlugSide(bridge);
    if (m_copying || control == nullptr)
    {
        return;
    }
    // Writing to the plug side can call OnControlValueChanged, which would copy the same value
    // straight back to the pin; the flag makes it return instead.
    m_copying = true;
    CopyValue(control, bridge.value.get(), false);
    m_copying = false;
}

void CUG2::OnControlValueChanged(generic_control* control)
{
    if (m_copying || control == nullptr || !control->IsAttached())
    {
        return;
    }
    // Stays set over both loops, so the delegates on the bridge values do not send the value back
    // through CopyPinToPlug.
    m_copying = true;
    for (size_t i = 0; i < GetPlugCount(); ++i)
    {
        IPlug* plug = GetPlug(i);
        if (plug->GetGuiPin() != control || plug->GetDirection() != 0)
        {
            continue;
        }
        // Every view's object takes the new value. BridgeFor may add a bridge here when the
        // control has only now become attached, which is safe for this loop because it walks
        // m_visuals and not m_bridges.
        for (CVisualOb* visual : m_visuals)
        {
            auto* pins = dynamic_cast<HasGuiPins*>(visual);
            if (PinBridge* bridge = pins != nullptr ? BridgeFor(visual, pins, plug) : nullptr)
            {
                CopyValue(control, bridge->value.get(), true);
            }
        }
    }
    // Covers plugs without a control of their own: there the control that changed is a bridge's
    // follower, which the first loop cannot match.
    for (PinBridge& bridge : m_bridges)
    {
        if (bridge.follower.get() == control)
        {
            CopyValue(control, bridge.value.get(), true);
        }
    }
    m_copying = false;
}

void CUG2::OnPlugWireAdded(IPlug* plug, CLine2* /*wire*/)
{
    // While loading, the panel is built later and joins the wires then.
    if (plug == nullptr || !plug->IsGuiPlug())
    {
        return;
    }
    for (CVisualOb* visual : m_visuals)
    {
        if (auto* pins = dynamic_cast<HasGuiPins*>(visual))
        {
            if (plug->GetDirection() == 0)
            {
                FollowWiredPlugs(visual, pins);
            }
            else
            {
                FollowVisualOutputs(visual, pins);
            }
        }
    }
}

void CUG2::OnPlugWireRemoved(IPlug* plug)
{
    // Followers are let go only when the input no longer reaches any value through a wire. Output
    // plugs need nothing here, since their followers copy to the plug's own value and not to the
    // wire.
    if (plug == nullptr || plug->GetDirection() != 0 || WiredValue(plug) != nullptr)
    {
        return;
    }
    for (PinBridge& bridge : m_bridges)
    {
        generic_control* follower = bridge.follower.get();
        if (bridge.pinId == plug->GetPinId() && follower != nullptr && follower->IsAttached())
        {
            // The value is asked for and told to drop the follower while the follower is still
            // attached to it. The bridge itself stays, so its pin keeps the last value and a new
            // wire can attach the follower again.
            follower->GetVariable()->RemoveControl(follower);
            follower->Detach();
        }
    }
}

void CUG2::OnMessage(int32_t messageId, my_input_stream& stream)
{
    if (messageId != QueueMessageId::sdk)
    {
        CUG::OnMessage(messageId, stream);
        return;
    }
    SdkMessageNotice notice;
    notice.id = stream.ReadInt32();
    notice.size = stream.ReadInt32();
    // Taken after both header fields are read, so it counts payload bytes only: with 8 left, a
    // size of 12 is dropped and a size of 8 goes through.
    const int32_t remaining = stream.Remaining();
    // A size the message cannot hold is damage from the other side: nothing is passed on.
    if (notice.size < 0 || (remaining >= 0 && notice.size > remaining))
    {
        return;
    }
    std::vector<uint8_t> buffer(size_t(notice.size));
    if (!buffer.empty())
    {
        stream.Read(buffer.data(), notice.size);
    }
    // A message of size 0 is still announced with its id; data may then be null, so watchers must
    // go by size.
    notice.data = buffer.data();
    NotifyAll(kNotifySdkMessage, reinterpret_cast<intptr_t>(&notice));
}
