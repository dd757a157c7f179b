/*
 * Follows a value between panel controls, the automator's pins, a parameter, the host and the
 * audio side, and checks that it arrives once and does not come back as an echo. Classes that
 * count sit at the edges: one wraps the parameters and records writes, one records queued
 * messages, one counts user edits. Connecting already loads values, so tests note the counters
 * after connecting and compare from there. Two tests tie a parameter to a GUI value holder through
 * control_mapper_sdk2_patchmem instead. The last one runs the audio side on its own thread behind
 * two real queues.
 */
#include "presets/GuiPatchAutomator.h"

#include "PresetsTestSupport.h"

#include "catalogue/ParameterDescription.h"
#include "core/PinFlags.h"
#include "core/TypedValue.h"
#include "document/CContainer.h"
#include "document/CUG.h"
#include "engine/queues/QueueMessageHeader.h"
#include "engine/queues/interThreadQue.h"
#include "gui/GuiArrayPin.h"
#include "gui/GuiPinDelegates.h"
#include "gui/GuiValueHolders.h"
#include "presets/CPatchManager.h"
#include "presets/PatchParameter_base.h"
#include "presets/control_mapper_sdk2_patchmem.h"
#include "shell/CKorvaneDocBase.h"
#include "shell/LoadTimeRegistrations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
class MessageCounter : public IPatchMessageSink
{
public:
    // Says the DSP is running, so that a parameter change is worth a message to the audio side.
    bool IsDspRunning() const override { return true; }
    void WriteMessage(int32_t handle, int32_t, const std::vector<uint8_t>&) override
    {
        handles.push_back(handle);
    }
    std::vector<int32_t> handles;
};

// Counts the user's edits that reach the host.
class HostCounter : public IPatchManagerPlugin
{
public:
    void OnUserEdit(int32_t, float) override { ++changes; }
    void SetPluginProgram(int32_t) override {}
    void UpdateHostDisplay() override {}
    int32_t ProgramCount() override { return 128; }
    int changes = 0;
};

// Passes every call to the preset manager's parameter and counts the writes into it.
class CountingParameter : public IGuiHostParameter
{
public:
    // Keeps a plain pointer: the real parameter belongs to the manager and has to outlive this
    // wrapper.
    explicit CountingParameter(IGuiHostParameter* real) : real(real) {}
    int32_t CanBeAutomated(bool& out) override { return real->CanBeAutomated(out); }
    int32_t IsPolyphonic(bool& out) override { return real->IsPolyphonic(out); }
    int32_t AutomatesDuringHostSet(bool& out) override { return real->AutomatesDuringHostSet(out); }
    int32_t IsPrivateParameter(bool& out) override { return real->IsPrivateParameter(out); }
    int32_t IsPersistentParameter(bool& out) override { return real->IsPersistentParameter(out); }
    int32_t GetHandle(int32_t& out) override { return real->GetHandle(out); }
    int32_t GetFieldDatatype(int32_t field, int32_t& out) override
    {
        return real->GetFieldDatatype(field, out);
    }
    int32_t SetFieldFace(int32_t field, int32_t voice, const void* bytes, int32_t size) override
    {
        // Recorded before it is passed on, so a write that the real parameter refuses counts as
        // well.
        writes.push_back({field, voice});
        return real->SetFieldFace(field, voice, bytes, size);
    }
    int32_t GetFieldSizeFace(int32_t field, int32_t voice, int32_t& out) override
    {
        return real->GetFieldSizeFace(field, voice, out);
    }
    int32_t GetFieldFace(int32_t field, int32_t voice, std::vector<uint8_t>& out) override
    {
        return real->GetFieldFace(field, voice, out);
    }
    int32_t AddWatcher(IGuiHostParameterWatcher* w) override { return real->AddWatcher(w); }
    int32_t RemoveWatcher(IGuiHostParameterWatcher* w) override { return real->RemoveWatcher(w); }

    IGuiHostParameter* real;
    std::vector<std::pair<int32_t, int32_t>> writes; // field, voice
};

// The preset manager as the automator's host, with every parameter behind a write counter.
class CountingHost : public IGuiHost
{
public:
    explicit CountingHost(CPatchManager& manager) : manager(manager) {}
    // The client is registered with the manager itself. Notifications therefore go straight to the
    // automator, and just the calls it makes on a parameter pass through the counters.
    int32_t AddClient(IGuiHostClient* client) override { return manager.AddClient(client); }
    int32_t RemoveClient(IGuiHostClient* client) override { return manager.RemoveClient(client); }
    // Returns 0 for an unknown handle too, with `out` set to null, so the pointer tells whether
    // there is a parameter.
    int32_t GetParameterByHandle(int32_t handle, IGuiHostParameter*& out) override
    {
        IGuiHostParameter* real = nullptr;
        manager.GetParameterByHandle(handle, real);
        if (real == nullptr)
        {
            out = nullptr;
            return 0;
        }
        auto& wrapped = wrappers[handle];
        // One wrapper is kept for each handle, so repeated lookups add to the same list and
        // pointers handed out earlier stay valid. A test can also put its own wrapper into the map
        // beforehand.
        if (!wrapped)
        {
            wrapped = std::make_unique<CountingParameter>(real);
        }
        out = wrapped.get();
        return 0;
    }
    int32_t CreateParameterIterator(int32_t moduleHandle, IGuiHostParameterIterator*& out) override
    {
        // The iterator is the manager's own; what is done through it does not pass the wrappers
        // and is not counted.
        return manager.CreateParameterIterator(moduleHandle, out);
    }
    const std::vector<std::pair<int32_t, int32_t>>& Writes(int32_t handle)
    {
        // Throws std::out_of_range for a handle that was not looked up before, so connect
        // something to the parameter first.
        return wrappers.at(handle)->writes;
    }

    CPatchManager& manager;
    std::map<int32_t, std::unique_ptr<CountingParameter>> wrappers;
};

class CountingRefreshes : public control_std<std::wstring, MetaData_filename>
{
public:
    void OnMetadataChanged() override { ++metas; }
    int metas = 0;
};

// Reports a field size that disagrees with the bytes it hands over.
class LyingParameter : public CountingParameter
{
public:
    using CountingParameter::CountingParameter;
    // The bytes still come from the real parameter, so a float of 4 bytes is announced as 6.
    int32_t GetFieldSizeFace(int32_t field, int32_t voice, int32_t& out) override
    {
        CountingParameter::GetFieldSizeFace(field, voice, out);
        out += 2;
        return 0;
    }
};

template<class T>
class CountingControl : public control_std<T, MetaData_none>
{
public:
    void OnValueChanged() override { ++values; }
    int values = 0;
};

struct Fixture : ManagerFixture<MessageCounter, HostCounter>
{
    // The base's `manager` exists before this member is built from it and outlives it.
    CountingHost counting{manager};
};

// The bytes are in the machine's own order, as SetField and SetValueRaw are given them here.
std::vector<uint8_t> FloatBytes(float v)
{
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}
} // namespace

TEST(GuiPatchAutomator, AControlEditWritesTheParameterOnceAndQueuesOneMessage)
{
    Fixture f;
    PatchParameter_base* p = f.Add(1, DT_FLOAT, 0, L"2", L"0,10,10,0");
    ASSERT_NE(p, nullptr);
    // Goes through the counting host, so its writes are recorded.
    GuiPatchAutomator automator(&f.counting);
    CountingControl<float> knob;
    GuiPinIn<float> modulePin; // another module's input showing the same field
    int modulePinHeard = 0;
    modulePin.AddDelegate(new GuiPinUpdateDelegate_A([&] { ++modulePinHeard; }));
    ASSERT_EQ(automator.GetOrCreatePin(p->Handle(), FT_VALUE, &knob, false), 1);
    // A second user of the same field, connected as a plug and not as a control. It joins the
    // existing pin instead of getting its own.
    ASSERT_EQ(automator.ConnectControl(p->Handle(), FT_VALUE, &modulePin, false), 1);
    EXPECT_EQ(knob.GetValue(), 2.0f); // loaded from the parameter
    EXPECT_EQ(automator.FindFieldPin(p->Handle(), FT_VALUE), automator.FindPin(0)); // one shared pin
    const size_t messages = f.sink.handles.size();
    const int hostChanges = f.plugin.changes;
    const int knobHeard = knob.values;
    // Loading the value has already triggered the delegate, so its count starts again here.
    modulePinHeard = 0;

    knob.SetValueFromControl(7.5f);
    EXPECT_DOUBLE_EQ(p->GetValueAsDouble(FT_VALUE, 0, -1), 7.5);
    // One write although two users share the pin. A write by each of them would also double the
    // message and the host's count.
    EXPECT_EQ(f.counting.Writes(p->Handle()).size(), 1u);
    ASSERT_EQ(f.sink.handles.size(), messages + 1); // one queued message to the audio side
    EXPECT_EQ(f.sink.handles.back(), p->Handle());
    EXPECT_EQ(f.plugin.changes, hostChanges + 1);
    EXPECT_EQ(modulePinHeard, 1);
    EXPECT_EQ(modulePin.GetValue(), 7.5f);
    EXPECT_EQ(knob.values, knobHeard); // the control that moved is not told
}

TEST(GuiPatchAutomator, AHostSideChangeReachesThePinsControlsAndIsNotWrittenBack)
{
    Fixture f;
    PatchParameter_base* p = f.Add(1, DT_FLOAT, 0, L"2", L"0,10,10,0");
    GuiPatchAutomator automator(&f.counting);
    CountingControl<float> knob;
    automator.GetOrCreatePin(p->Handle(), FT_VALUE, &knob, false);
    const int knobHeard = knob.values;
    const int hostChanges = f.plugin.changes;

    // Changes the parameter from its own side, as a host value does, without touching the knob.
    p->SetNormalized(0.5f);
    // The expected value is read back rather than written down. The ASSERT below makes sure that
    // it moved at all, since otherwise the knob would match without an update.
    const float now = float(p->GetValueAsDouble(FT_VALUE, 0, -1));
    ASSERT_NE(now, 2.0f);
    EXPECT_EQ(knob.GetValue(), now);
    EXPECT_EQ(knob.values, knobHeard + 1);
    EXPECT_TRUE(f.counting.Writes(p->Handle()).empty()); // nothing written back into the parameter
    EXPECT_EQ(f.plugin.changes, hostChanges);            // not the user's edit, nor is the controls' echo

    // A change of a field nobody connected is ignored.
    const RawBytes name = WStringRawCopy(L"renamed");
    p->SetField(FT_SHORT_NAME, name.data(), int32_t(name.size()), 0, -1);
    EXPECT_EQ(knob.values, knobHeard + 1);
    // Looking for a pin does not create one, and neither does a change of an unconnected field.
    EXPECT_EQ(automator.FindFieldPin(p->Handle(), FT_SHORT_NAME), nullptr);
}

// Passes the value it is shown on to another parameter's field, as a converter in a panel's wiring does.
class HalvingWire : public control_std<float, MetaData_none>
{
public:
    explicit HalvingWire(control_std<float, MetaData_none>& target) : target(target) {}
    // Runs inside the source's notification, so the target is written while the source's change is
    // still being passed round. Whether that second write is a user edit depends on what began the
    // first.
    void OnValueChanged() override { target.SetValueFromControl(GetValue() / 2.0f); }
    control_std<float, MetaData_none>& target;
};

TEST(GuiPatchAutomator, AValueThePanelsWiringPassesOnIsTheUsersEditOnlyWhenTheUserMovedItsSource)
{
    Fixture f;
    PatchParameter_base* source = f.Add(1, DT_FLOAT, 0, L"2", L"0,10,10,0");
    PatchParameter_base* target = f.Add(2, DT_FLOAT, 0, L"1", L"0,10,10,0");
    GuiPatchAutomator automator(&f.counting);
    CountingControl<float> knob;
    CountingControl<float> targetControl;
    HalvingWire wire(targetControl);
    ASSERT_EQ(automator.GetOrCreatePin(source->Handle(), FT_VALUE, &knob, false), 1);
    // Shares the source's pin with the knob, so it hears the knob's moves as well as changes from
    // the parameter's side.
    ASSERT_EQ(automator.GetOrCreatePin(source->Handle(), FT_VALUE, &wire, false), 1);
    ASSERT_EQ(automator.GetOrCreatePin(target->Handle(), FT_VALUE, &targetControl, false), 1);
    const int hostChanges = f.plugin.changes;

    // 0.8 of the range 0 to 10 is 8, and the wire passes on 4. The target changes, but the host's
    // count stays.
    source->SetNormalized(0.8f); // a host value or a program: the wiring's write follows from it
    EXPECT_DOUBLE_EQ(target->GetValueAsDouble(FT_VALUE, 0, -1), 4.0);
    EXPECT_EQ(f.plugin.changes, hostChanges);

    knob.SetValueFromControl(6.0f); // the user's move, and the wiring's write that follows from it
    EXPECT_DOUBLE_EQ(source->GetValueAsDouble(FT_VALUE, 0, -1), 6.0);
    EXPECT_DOUBLE_EQ(target->GetValueAsDouble(FT_VALUE, 0, -1), 3.0);
    // Two edits for one move: the source at 6 and the target at 3.
    EXPECT_EQ(f.plugin.changes, hostChanges + 2);
}

// A text has no value the host reads (always 0): typing one moves nothing the host could record.
TEST(GuiPatchAutomator, AUsersTextEditIsNotReportedToTheHost)
{
    Fixture f;
    PatchParameter_base* p = f.Add(1, DT_TEXT, 0, L"old", L"");
    ASSERT_NE(p, nullptr);
    GuiPatchAutomator automator(&f.counting);
    CountingControl<std::wstring> entry;
    ASSERT_EQ(automator.GetOrCreatePin(p->Handle(), FT_VALUE, &entry, false), 1);
    const int hostChanges = f.plugin.changes;
    entry.SetValueFromControl(L"new");
    // The text does reach the parameter; what is left out is the report to the host.
    EXPECT_EQ(p->GetFieldAsWideText(FT_VALUE, 0, -1), L"new");
    EXPECT_EQ(f.plugin.changes, hostChanges);
}

TEST(GuiPatchAutomator, VoiceTwelveOfAPolyphonicPinReachesVoiceTwelveOfTheParameter)
{
    Fixture f;
    PatchParameter_base* p = f.Add(1, DT_FLOAT, kPinFlagIsPolyphonic, L"1", L"0,10,10,0");
    GuiPatchAutomator automator(&f.counting);
    GuiArrayPinIn<float> pin;
    std::vector<int32_t> heard;
    // The third number the delegate is given is the voice.
    pin.AddDelegate(
        new GuiPinUpdateDelegate_D([&](int32_t, int32_t, int32_t v) { heard.push_back(v); }, 0, 0));
    ASSERT_EQ(automator.ConnectControl(p->Handle(), FT_VALUE, &pin, true), 1);
    // Connecting loads the voices, and those notifications are not what is tested.
    heard.clear();

    const std::vector<uint8_t> v = FloatBytes(6.0f);
    // The size is 4 bytes and 12 is the voice.
    pin.SetValueRaw(v.data(), 4, 12);
    EXPECT_DOUBLE_EQ(p->GetValueAsDouble(FT_VALUE, 12, -1), 6.0);
    EXPECT_DOUBLE_EQ(p->GetValueAsDouble(FT_VALUE, 11, -1), 1.0);
    // A single write for the one voice. An automator that wrote every voice again would leave 128
    // entries here.
    ASSERT_EQ(f.counting.Writes(p->Handle()).size(), 1u);
    EXPECT_EQ(f.counting.Writes(p->Handle())[0], std::make_pair(int32_t(FT_VALUE), 12));
    // The pin's own delegate hears its change once, and for no other voice.
    EXPECT_EQ(heard, std::vector<int32_t>{12});

    // The parameter side's voice 30 reaches the pin's voice 30 only.
    const std::vector<uint8_t> w = FloatBytes(3.0f);
    // Now from the parameter's side, with a second value so that it cannot be confused with the 6
    // in voice 12.
    p->SetField(FT_VALUE, w.data(), 4, 30, -1);
    void* data = nullptr;
    int32_t size = 0;
    pin.GetValueRaw(&data, &size, 30);
    float got = 0;
    std::memcpy(&got, data, 4);
    // GetValueRaw hands over a buffer made with new[], which the caller has to free.
    delete[] static_cast<uint8_t*>(data);
    EXPECT_EQ(got, 3.0f);
    EXPECT_EQ(f.counting.Writes(p->Handle()).size(), 1u);

    // Voices outside 0 ... 127 from the host are refused, not indexed.
    for (int32_t voice : {-1, 128, 100000})
    {
        // Called directly, past the manager, so that the automator's own bounds check meets these
        // voices: 127 is the last valid one.
        automator.OnParameterChanged(p->Handle(), FT_VALUE, voice, w.data(), 4);
    }
    EXPECT_EQ(f.counting.Writes(p->Handle()).size(), 1u);
}

TEST(GuiPatchAutomator, AnEnumListReachesATextPinAndUnresolvableFieldsLeaveTheControlAlone)
{
    Fixture f;
    PatchParameter_base* e = f.Add(1, DT_ENUM, 0, L"1", L"Off,On,Auto");
    GuiPatchAutomator automator(&f.counting);
    GuiPinIn<std::wstring> listPin;
    // The list is text although the parameter is an enum. The type of the field, not of the
    // parameter, has to fit the pin.
    ASSERT_EQ(automator.ConnectControl(e->Handle(), FT_ENUM_LIST, &listPin, false), 1);
    EXPECT_EQ(listPin.GetValue(), L"Off,On,Auto");

    GuiPinIn<int32_t> nowhere;
    // 0 means not connected. The plug is left unattached, so it can still be connected elsewhere.
    EXPECT_EQ(automator.ConnectControl(987654, FT_VALUE, &nowhere, false), 0); // unknown parameter
    EXPECT_FALSE(nowhere.IsAttached());
    EXPECT_EQ(automator.ConnectControl(e->Handle(), FT_VALUE, nullptr, false), 0);
    // The refused calls leave no empty pin behind: the one for the list is all there is.
    EXPECT_EQ(automator.PinCount(), 1u);
}

TEST(GuiPatchAutomator, DestroyingTheAutomatorLeavesItsControlsDetached)
{
    Fixture f;
    PatchParameter_base* p = f.Add(1, DT_FLOAT, 0, L"2", L"0,10,10,0");
    // Declared outside the block so that both outlive the automator, whose destructor has to
    // detach them.
    CountingControl<float> knob;
    GuiArrayPinIn<float> voices;
    {
        GuiPatchAutomator automator(&f.counting);
        automator.GetOrCreatePin(p->Handle(), FT_VALUE, &knob, false);
        automator.ConnectControl(p->Handle(), FT_SHORT_NAME, &voices,
                                 true); // text field, not float: stays off
        ASSERT_TRUE(knob.IsAttached());
    }
    EXPECT_FALSE(knob.IsAttached());
    EXPECT_FALSE(voices.IsAttached());
    // A detached control still takes a value, but the parameter keeps its 2.
    knob.SetValueFromControl(9.0f); // goes to the dummy
    EXPECT_DOUBLE_EQ(p->GetValueAsDouble(FT_VALUE, 0, -1), 2.0);
    // A client still registered at this point would be called after its destruction.
    p->SetNormalized(1.0f); // the manager no longer calls the automator
}

TEST(GuiPatchAutomator, AFieldSizeThatDisagreesWithItsBytesIsNotLoaded)
{
    Fixture f;
    PatchParameter_base* text = f.Add(1, DT_TEXT, 0, L"abc");
    PatchParameter_base* number = f.Add(2, DT_FLOAT, 0, L"4", L"0,10,10,0");
    IGuiHostParameter* real = nullptr;
    for (PatchParameter_base* p : {text, number})
    {
        // Taken from the manager and not from the counting host, which would wrap it in an
        // ordinary counter first.
        f.manager.GetParameterByHandle(p->Handle(), real);
        // Must be in place before anything connects: the host hands out the wrapper it finds under
        // the handle.
        f.counting.wrappers[p->Handle()] = std::make_unique<LyingParameter>(real);
    }
    GuiPatchAutomator automator(&f.counting);
    GuiPinIn<std::wstring> name;
    GuiPinIn<float> value;
    automator.ConnectControl(text->Handle(), FT_VALUE, &name, false);
    automator.ConnectControl(number->Handle(), FT_VALUE, &value, false);
    // Both plugs keep their empty starting values. Text and number are tested because a text has
    // no fixed size to compare with, while a float must have 4 bytes.
    EXPECT_EQ(name.GetValue(), L"");
    EXPECT_EQ(value.GetValue(), 0.0f);
    EXPECT_TRUE(f.counting.Writes(text->Handle()).empty());
}

namespace
{
float FloatFieldOf(PatchParameter_base* p, int32_t field)
{
    const RawBytes bytes = p->GetField(field, 0, -1);
    // Outside the ranges used here, so a field whose size is not 4 fails the comparison instead of
    // looking like a real bound.
    float v = -999;
    if (bytes.size() == 4)
    {
        std::memcpy(&v, bytes.data(), 4);
    }
    return v;
}
} // namespace

TEST(ParameterPinMapper, AFloatPlugsRangeFollowsItsParameterBothWays)
{
    Fixture f;
    PatchParameter_base* p = f.Add(1, DT_FLOAT, 0, L"2", L"0,10,10,0");
    // Declared before the mapper, which gets a plain pointer to it, and so destroyed after it.
    std::unique_ptr<generic_feature> holder(CreateGuiValueHolder(DT_FLOAT, nullptr));
    // Constructing the mapper already copies the parameter's range into the holder; no change is
    // needed to start it.
    control_mapper_sdk2_patchmem mapper(f.manager, holder.get(), DT_FLOAT, p->Handle(), FT_VALUE);
    float minimum = 0, maximum = 0;
    ASSERT_TRUE(GuiValueRange(holder.get(), minimum, maximum));
    EXPECT_EQ(minimum, FloatFieldOf(p, FT_RANGE_LO));
    EXPECT_EQ(maximum, FloatFieldOf(p, FT_RANGE_HI));

    const std::vector<uint8_t> twenty = FloatBytes(20.0f);
    // From the parameter to the holder: the upper bound alone moves.
    p->SetField(FT_RANGE_HI, twenty.data(), 4, 0, -1);
    GuiValueRange(holder.get(), minimum, maximum);
    EXPECT_EQ(maximum, 20.0f);

    // The other way: one call on the holder has to write both bound fields of the parameter.
    SetGuiValueRange(holder.get(), -5.0f, 30.0f);
    EXPECT_EQ(FloatFieldOf(p, FT_RANGE_LO), -5.0f);
    EXPECT_EQ(FloatFieldOf(p, FT_RANGE_HI), 30.0f);

    // Field bytes of the wrong size are refused: neither the bound nor the value moves.
    const uint8_t shortBytes[3] = {1, 2, 3};
    // Longer than a float: a receiver that took the first four bytes and ignored the rest would be
    // caught.
    const uint8_t longBytes[8] = {0, 0, 0x80, 0x3f, 0, 0, 0, 0};
    const std::wstring before = GuiValueToText(holder.get(), DT_FLOAT);
    for (int32_t field : {int32_t(FT_VALUE), int32_t(FT_RANGE_LO)})
    {
        // Calls the mapper directly with its own parameter and fields, so that nothing but the
        // size can be the reason for refusing.
        mapper.OnParameterChanged(p->Handle(), field, 0, shortBytes, 3);
        mapper.OnParameterChanged(p->Handle(), field, 0, longBytes, 8);
    }
    GuiValueRange(holder.get(), minimum, maximum);
    EXPECT_EQ(minimum, -5.0f);
    EXPECT_EQ(GuiValueToText(holder.get(), DT_FLOAT), before);
}

TEST(ParameterPinMapper, ATextPlugsFileExtensionFollowsItsParameterBothWays)
{
    Fixture f;
    // For a text parameter the last argument gives the file extension, where a float has its
    // range.
    PatchParameter_base* p = f.Add(1, DT_TEXT, 0, L"a.wav", L"wav");
    std::unique_ptr<generic_feature> holder(CreateGuiValueHolder(DT_TEXT, nullptr));
    CountingRefreshes refreshes;
    // Attached before the mapper exists; the count is therefore compared as a difference further
    // down.
    refreshes.Attach(holder.get());
    control_mapper_sdk2_patchmem mapper(f.manager, holder.get(), DT_TEXT, p->Handle(), FT_VALUE);
    std::wstring extension;
    ASSERT_TRUE(GuiValueExtension(holder.get(), extension));
    EXPECT_EQ(extension, L"wav");
    EXPECT_EQ(GuiValueToText(holder.get(), DT_TEXT), L"a.wav");

    SetVariableMetadataText(holder.get(), L"mid");
    EXPECT_EQ(p->GetFieldAsWideText(FT_FILE_EXTENSION, 0, -1), L"mid");

    const RawBytes aif = WStringRawCopy(L"aif");
    // From the parameter to the plug. The size is that of the raw bytes, not of the characters.
    p->SetField(FT_FILE_EXTENSION, aif.data(), int32_t(aif.size()), 0, -1);
    GuiValueExtension(holder.get(), extension);
    EXPECT_EQ(extension, L"aif");

    // The same text again still refreshes the plug's controls.
    const int metas = refreshes.metas;
    // The extension is "aif" already, so an implementation that returned early on equal text would
    // miss this refresh.
    SetVariableMetadataText(holder.get(), L"aif");
    EXPECT_EQ(refreshes.metas, metas + 1);
}

namespace
{
// The preset manager's messages go into a real GUI-to-audio queue, written as the application does.
class QueueSink : public IPatchMessageSink
{
public:
    explicit QueueSink(interThreadQue& queue) : queue(queue) {}
    bool IsDspRunning() const override { return true; }
    void WriteMessage(int32_t handle, int32_t id, const std::vector<uint8_t>& payload) override
    {
        const auto length = int32_t(payload.size());
        // A message is its handle, id and payload length, 4 bytes each, and then the payload.
        // AudioSide::Answer writes the same order, and the reading side depends on it.
        queue.Write(4, &handle);
        queue.Write(4, &id);
        queue.Write(4, &length);
        // A message without payload ends after its length of 0.
        if (length > 0)
        {
            queue.Write(length, payload.data());
        }
        // Comes once, after the last part, so that the other thread is given whole messages.
        queue.Commit();
    }
    interThreadQue& queue;
};

// The audio side: every value message it takes is answered with a change of its own (+100).
class AudioSide : public interThreadQueUser
{
public:
    AudioSide(interThreadQue& back, int32_t handle) : back(back), handle(handle) {}
    // Runs on the audio thread, within ReadAndDispatch, and writes its answer into the other queue
    // from there.
    void OnQueMessage(int32_t h, int32_t, my_input_stream& stream) override
    {
        if (h != handle)
        {
            return;
        }
        // A value message: flag, program, then the float (as the parameter writes it).
        std::vector<uint8_t> payload(size_t(stream.Remaining()));
        stream.Read(payload.data(), int32_t(payload.size()));
        float value = 0;
        // The value is taken from the end, so the fields in front of it need not be counted. The
        // payload must hold at least 4 bytes.
        std::memcpy(&value, payload.data() + payload.size() - 4, 4);
        received.push_back(value);
        Answer(value + 100.0f);
    }
    void Answer(float value)
    {
        std::vector<uint8_t> p;
        const auto put = [&p](const void* data, size_t n)
        {
            const auto* b = static_cast<const uint8_t*>(data);
            p.insert(p.end(), b, b + n);
        };
        const uint8_t suppressHost = 1;
        const int32_t voice = 0, program = 0, end = -1;
        // The order is flag, voice, program, value and a closing -1, 17 bytes in all.
        // PatchParameter_base reads them in OnMessage, so both must be changed together.
        put(&suppressHost, 1);
        put(&voice, 4);
        put(&program, 4);
        put(&value, 4);
        put(&end, 4);
        const int32_t id = QueueMessageId::ppc;
        const auto length = int32_t(p.size());
        back.Write(4, &handle);
        back.Write(4, &id);
        back.Write(4, &length);
        back.Write(length, p.data());
        back.Commit();
    }
    interThreadQue& back;
    int32_t handle;
    // Filled by the audio thread and read by the test after the join; it has no lock of its own.
    std::vector<float> received;
};

class GuiSide : public interThreadQueUser
{
public:
    explicit GuiSide(PatchParameter_base* parameter) : parameter(parameter) {}
    void OnQueMessage(int32_t h, int32_t id, my_input_stream& stream) override
    {
        if (h == parameter->Handle())
        {
            parameter->OnMessage(id, stream);
            // Counted after the parameter has taken the message, so once the count is complete the
            // last answer has been applied.
            ++answers;
        }
    }
    PatchParameter_base* parameter;
    int answers = 0;
};
} // namespace

TEST(GuiPatchAutomatorThreads, ControlEditsReachTheAudioThreadOnceEachAndItsAnswersReachTheControlWithoutEcho)
{
    Fixture f;
    interThreadQue toAudio(4096), toGui(4096);
    QueueSink sink(toAudio);
    // Replaces the fixture's sink before the parameter is added, so its messages go into the real
    // queue.
    f.manager.SetMessageSink(&sink);
    PatchParameter_base* p = f.Add(1, DT_FLOAT, 0, L"0", L"0,1000,1000,0");
    GuiPatchAutomator automator(&f.manager);
    CountingControl<float> knob;
    ASSERT_EQ(automator.GetOrCreatePin(p->Handle(), FT_VALUE, &knob, false), 1);
    constexpr int kEdits = 100;
    AudioSide audio(toGui, p->Handle());
    std::atomic<bool> stop{false};
    std::thread audioThread(
        [&]
        {
            // One thread reads and the other writes in each queue: this one takes from `toAudio`
            // and fills `toGui`, the test's thread does the reverse.
            while (!stop.load())
            {
                toAudio.ReadAndDispatch(audio);
                toGui.Flush(); // what did not fit into the ring moves on once there is room
                std::this_thread::yield();
            }
        });
    GuiSide gui(p);
    for (int i = 1; i <= kEdits; ++i)
    {
        // Edits run from 1 to 100 and answers from 101 to 200, so a new edit differs from whatever
        // the knob shows at that moment, and none can be dropped as unchanged.
        knob.SetValueFromControl(float(i));
        toAudio.Flush();
        toGui.ReadAndDispatch(gui);
    }
    // Collects the answers still on their way. The limit on the spins turns a lost message into a
    // failed check instead of an endless loop.
    for (int spins = 0; gui.answers < kEdits && spins < 10000000; ++spins)
    {
        toAudio.Flush();
        toGui.ReadAndDispatch(gui);
        std::this_thread::yield();
    }
    stop = true;
    // There is no ASSERT between starting the thread and this join: leaving the test early would
    // destroy a running std::thread, which ends the program. After the join `audio.received` can
    // be read.
    audioThread.join();

    ASSERT_EQ(gui.answers, kEdits);
    ASSERT_EQ(audio.received.size(), size_t(kEdits)) << "one message per edit, none echoed back";
    for (int i = 0; i < kEdits; ++i)
    {
        EXPECT_EQ(audio.received[size_t(i)], float(i + 1));
    }
    // An echo sent after the audio thread's last read would not be in `received`, but would still
    // lie in this queue.
    EXPECT_TRUE(toAudio.IsEmpty());
    // The answer to the last edit arrives last: 100 + 100 = 200 in both the knob and the
    // parameter.
    EXPECT_EQ(knob.GetValue(), float(kEdits) + 100.0f);
    EXPECT_DOUBLE_EQ(p->GetValueAsDouble(FT_VALUE, 0, -1), double(kEdits) + 100.0);
}
