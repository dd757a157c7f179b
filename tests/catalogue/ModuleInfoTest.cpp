/*
 * Checks how a module description is filled in and read back. One group of tests builds
 * descriptions at run time, from a constructor with a factory, a static record, a DSP record or
 * GUI callbacks, and looks at the pins, parameters, flags and texts that result. The other group
 * writes archive bytes by hand from plain field structs, passes them through Serialize, and
 * compares the result with the same structs. The fixture registers the serialisable classes and
 * empties the message box sink before each test, and a global count of live modules shows whether
 * listing pins leaves an object behind.
 */
#include "CatalogueArchiveBytes.h"

#include "catalogue/InterfaceObject.h"
#include "catalogue/Module_Info.h"
#include "catalogue/Module_Info3.h"
#include "catalogue/Module_Info3_base.h"
#include "catalogue/Module_Info_Plugin.h"
#include "core/HostControls.h"
#include "engine/ug_base.h"
#include "platform/win32/MessageBox.h"
#include "shell/LoadTimeRegistrations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Raised by the PinListModule constructor and lowered by its destructor. Being global it outlives
// a single test, so a test that creates one of these modules must also see it destroyed.
int g_pinListModulesAlive = 0;

// A module that lists its own pins, as every built-in DSP module does.
class PinListModule : public ug_base
{
public:
    PinListModule() { ++g_pinListModulesAlive; }
    ~PinListModule() override { --g_pinListModulesAlive; }

    static IDspObject* Create(Module_Info*) { return new PinListModule(); }
    ug_base* CreateInstance() override { return new PinListModule(); }

    // The place of a pin in the list becomes its id, so reordering these calls breaks the lookups
    // by id in the tests. Most pins are handed addresses of this object's own members, which stop
    // being valid once the object is deleted; the registration test therefore expects the kept
    // pins to hold null there.
    void ListInterface(std::vector<InterfaceObject*>& list) override
    {
        // 0: audio input.
        list.push_back(new InterfaceObject(&input, 6, L"In", 0, 5, L"0", L"", 0, L"", &inputSamples));
        // 1: parameter pin with no parameter id: bound to parameter 0.
        list.push_back(new InterfaceObject(&level, 6, L"Level", 0, 6, L"5", L"10,0,10,0",
                                           0x2 | 0x10000 | 0x40, L"", nullptr));
        // 2: GUI input bound to parameter 3: a GUI input never defines a parameter.
        auto* guiIn =
            new InterfaceObject(&guiValue, 8, L"Gui In", 0, 8, L"", L"", 0x400 | 0x10000, L"", nullptr);
        guiIn->SetParameterIdField(3);
        list.push_back(guiIn);
        // 3: GUI output bound to parameter 4, an enum: defines parameter 4 with its list.
        auto* guiOut = new InterfaceObject(&guiValue, 0, L"Mode", 1, 0, L"1", L"A,B",
                                           0x400 | 0x8000 | 0x400000, L"", nullptr);
        guiOut->SetParameterIdField(4);
        list.push_back(guiOut);
        // 4: parameter pin carrying the short name (field 1): bound, but defines nothing.
        auto* name = new InterfaceObject(&guiValue, 1, L"Name", 0, 1, L"", L"", 0x10000, L"", nullptr);
        name->SetParameterIdField(5);
        // Field 1 is what stops this pin from creating parameter 5 at registration, although it
        // carries the same 0x10000 flag as the Level pin.
        name->SetParameterFieldField(1);
        list.push_back(name);
    }

    float input = 0.0f;
    float* inputSamples = nullptr;
    float level = 0.0f;
    int guiValue = 0;
};

// Has a factory but adds no pins of its own, which gives tests a type whose DSP pin map is empty.
class PlainModule : public ug_base
{
public:
    static IDspObject* Create(Module_Info*) { return new PlainModule(); }
    ug_base* CreateInstance() override { return new PlainModule(); }
};

// One pin as it should appear after loading. WritePin writes these values and ExpectPin compares
// against them, so both sides of a test share one source. The initialisers below are positional,
// so members can't be reordered without changing them too.
struct PinFields
{
    int32_t direction;
    std::wstring name;
    std::wstring defaultText;
    std::wstring list;
    int32_t flags;
    int32_t datatype;
    int32_t pinId;
    int32_t parameterId;
    int32_t parameterField;
    // Kept as a number here whichever form the archive uses. The value -1 has to survive the text
    // form as well, since the DSP pins of the default record use it with versions below 120260.
    int32_t hostControl;
};

// The order of the writes is the order in which the reader consumes them; there are no field tags,
// so one swapped or missing value shifts everything after it.
void WritePin(CatalogueArchiveBytes& b, const PinFields& p, int32_t version)
{
    b.NewObject("InterfaceObject");
    b.I32(p.direction).Text(p.name).Text(p.defaultText).Text(p.list);
    b.I32(p.flags).I32(p.datatype).I32(p.pinId).I32(p.parameterId).I32(p.parameterField);
    // Version 120259 still stores the host control by name, 120260 is the first to store its
    // number. ExpectPin compares the number in both cases.
    if (version >= 120260)
    {
        b.I32(p.hostControl);
    }
    else
    {
        b.Text(HostControlName(p.hostControl));
    }
}

struct ParameterFields
{
    int32_t id;
    int32_t datatype;
    int32_t flags;
    std::wstring name;
};

// A ready-made record for the archive tests. The values are picked to tell lookups apart: the DSP
// pin ids are 0 and 2, so an id is not the same as a position, and the parameters are listed as 1
// then 0, so stored order is not id order.
struct DescriptionFields
{
    std::wstring id = L"Sample Type";
    int32_t nameStringId = 0;
    int32_t groupStringId = 7;
    int32_t flags = 0x180;
    std::wstring name = L"Sampler";
    std::wstring group = L"Sources";
    std::wstring helpUrl = L"help/sampler.htm";
    std::vector<PinFields> dspPins = {
        {0, L"Signal", L"0", L"", 0x1, 5, 0, -1, 0, -1},
        {1, L"Out", L"", L"", 0x0, 5, 2, -1, 0, -1},
    };
    std::vector<PinFields> guiPins = {{0, L"Gate", L"", L"", 0x200500, 4, 0, -1, 0, 6}};
    std::vector<ParameterFields> parameters = {{1, 6, 0x1000002, L"Level"}, {0, 0, 0x1000000, L"Mode"}};
};

// Writes the part of the record shared by Module_Info and the derived record types, whose tests
// append their own tail afterwards. The version passed here must be the one given to LoadArchive,
// because it decides which fields are present.
void WriteDescriptionRecord(CatalogueArchiveBytes& b, const DescriptionFields& d, int32_t version)
{
    b.Text(d.id).I32(d.nameStringId).I32(d.groupStringId).I32(d.flags);
    // Name and group appear from version 118000 on; earlier records carry only the string ids.
    if (version > 117999)
    {
        b.Text(d.name).Text(d.group);
    }
    // The help address appears from version 119070 on.
    if (version > 119069)
    {
        b.Text(d.helpUrl);
    }
    // Each of the three lists is preceded by its count, and an empty list is still written as a
    // zero.
    b.I32(static_cast<int32_t>(d.dspPins.size()));
    for (const auto& pin : d.dspPins)
    {
        WritePin(b, pin, version);
    }
    b.I32(static_cast<int32_t>(d.guiPins.size()));
    for (const auto& pin : d.guiPins)
    {
        WritePin(b, pin, version);
    }
    b.I32(static_cast<int32_t>(d.parameters.size()));
    for (const auto& p : d.parameters)
    {
        b.I32(p.id).I32(p.datatype).I32(p.flags);
        // Parameter names appear from version 119082 on; before that a parameter is just three
        // numbers.
        if (version > 119081)
        {
            b.Text(p.name);
        }
    }
}

void ExpectPin(const InterfaceObject* pin, const PinFields& p)
{
    // A failed ASSERT leaves only this helper, not the calling test. It prevents the null
    // dereference below and prints the pin id that was not found.
    ASSERT_NE(pin, nullptr) << p.pinId;
    EXPECT_EQ(pin->GetDirection(), p.direction);
    EXPECT_EQ(pin->GetName(), p.name);
    EXPECT_EQ(pin->GetDefault(), p.defaultText);
    EXPECT_EQ(pin->GetListText(), p.list);
    EXPECT_EQ(pin->GetFlags(), p.flags);
    EXPECT_EQ(pin->GetDatatype(), p.datatype);
    EXPECT_EQ(pin->GetPinId(), p.pinId);
    EXPECT_EQ(pin->GetParameterId(), p.parameterId);
    EXPECT_EQ(pin->GetHostControlId(), p.hostControl);
}

class ModuleInfoTest : public ::testing::Test
{
protected:
    // Runs before every test, so the registration is repeated within one process and must tolerate
    // that. Clearing the sink lets a test count only the messages it caused itself.
    void SetUp() override
    {
        RegisterSerialisableClasses();
        MessageBoxSink::SetEchoToStderr(false);
        MessageBoxSink::Clear();
    }
};
} // namespace

TEST_F(ModuleInfoTest, RegistrationListsPinsFromAThrowAwayObject)
{
    // Guards the check after construction: with a module left over from elsewhere, a zero count
    // would prove nothing about the listing object.
    ASSERT_EQ(g_pinListModulesAlive, 0);
    Module_Info info(L"Pins", 0, 0, nullptr, &PinListModule::Create, 0x100);
    EXPECT_EQ(g_pinListModulesAlive, 0) << "the listing object is deleted";
    // The constructor was given 0x100 and adds 0x1000 of its own.
    EXPECT_EQ(info.GetFlags(), 0x1100u);
    EXPECT_TRUE(info.HasDsp());
    EXPECT_FALSE(info.HasGui());
    EXPECT_TRUE(info.IsCatalogueOwned());
    EXPECT_TRUE(info.IsAvailable());
    ASSERT_EQ(info.DspPins().size(), 5u);

    // The map key and the id stored in the pin must agree. Both member pointers must be null,
    // since the object they pointed into is already gone.
    for (const auto& [id, pin] : info.DspPins())
    {
        EXPECT_EQ(pin->GetPinId(), id);
        EXPECT_EQ(pin->GetValueMember(), nullptr) << id;
        EXPECT_EQ(pin->GetSamplePointerMember(), nullptr) << id;
        EXPECT_EQ(pin->GetOwner(), &info);
    }
    EXPECT_EQ(info.FindDspPin(0)->GetFlags(), 0x1) << "audio input rule";
    EXPECT_EQ(info.FindDspPin(1)->GetParameterId(), 0) << "unbound parameter pin goes to parameter 0";
    EXPECT_EQ(info.FindDspPin(2)->GetFlags() & 0x100000, 0x100000)
        << "GUI pins own their value on the output side";
    EXPECT_EQ(info.FindDspPin(3)->GetFlags() & 0x100000, 0x100000);
    EXPECT_EQ(info.FindDspPin(0)->GetFlags() & 0x100000, 0);

    // Parameters 0 (Level) and 4 (Mode); the GUI input (3) and the short-name pin (5) define none.
    ASSERT_EQ(info.Parameters().size(), 2u);
    const ParameterDescription* level = info.FindParameter(0);
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->name, L"Level");
    // The pin's flags were 0x2 | 0x10000 | 0x40, that is 0x10042. Only 0x2 carries over, and
    // 0x1000000 is added, giving 0x1000002.
    EXPECT_EQ(level->flags, 0x1000002) << "only the kept pin flags, plus persistent";
    EXPECT_EQ(level->datatype, 6);
    EXPECT_EQ(level->defaultText, L"5");
    EXPECT_TRUE(level->metadata.empty()) << "range text is not copied for a float";
    EXPECT_EQ(level->automationId, -1);
    const ParameterDescription* mode = info.FindParameter(4);
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->metadata, L"A,B") << "an enum parameter takes the pin's list";
    // The pin had 0x400, 0x8000 and 0x400000. Only the last is kept, and with 0x1000000 added the
    // result is 0x1400000.
    EXPECT_EQ(mode->flags, 0x1400000);
    EXPECT_EQ(info.FindParameter(3), nullptr);
    EXPECT_EQ(info.FindParameter(5), nullptr);
}

TEST_F(ModuleInfoTest, DspObjectsPointBackAtTheirDescription)
{
    Module_Info info(L"Pins", 0, 0, nullptr, &PinListModule::Create, 0x100);
    ug_base* object = CreateDspModule(&info);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->ModuleInfo(), &info);
    // The object points at a description that lives on this stack frame, so it is deleted before
    // that description goes out of scope.
    delete object;
}

// With no factory the create calls return null instead of failing. HasDsp is still true for the
// first type, so it can't be used to predict whether CreateDspObject will return an object.
TEST_F(ModuleInfoTest, TypeWithoutFactoriesMakesNothing)
{
    Module_Info info(L"Line", 32829, 32829, nullptr, nullptr, 0x1100);
    EXPECT_TRUE(info.DspPins().empty());
    EXPECT_EQ(info.CreateDspObject(), nullptr);
    EXPECT_EQ(info.CreateGuiObject(), nullptr);
    EXPECT_TRUE(info.HasDsp());
    Module_Info bare(L"Bare");
    EXPECT_EQ(bare.CreateDocumentObject(), nullptr);
    EXPECT_TRUE(bare.IsCatalogueOwned());
    // The default constructor is the one the archive tests use, and it leaves the description
    // outside the catalogue's ownership. The constructor taking an id does the opposite.
    Module_Info fromArchive;
    EXPECT_FALSE(fromArchive.IsCatalogueOwned());
}

// Positions count through the parameters by rising id, not by creation: 9 is created first, yet
// position 0 is id 2 and position 1 is id 9. A position past the end gives null.
TEST_F(ModuleInfoTest, PositionalLookupsFollowIdOrder)
{
    Module_Info info(L"Plain", 0, 0, nullptr, &PlainModule::Create, 0);
    EXPECT_EQ(info.DspPinAtPosition(0), nullptr);
    info.GetOrCreateParameter(9);
    info.GetOrCreateParameter(2);
    EXPECT_EQ(info.GetOrCreateParameter(9), info.FindParameter(9)) << "an existing record is returned";
    EXPECT_EQ(info.ParameterAtPosition(0)->id, 2);
    EXPECT_EQ(info.ParameterAtPosition(1)->id, 9);
    EXPECT_EQ(info.ParameterAtPosition(2), nullptr);
    // A record created on demand is not blank: it starts with the persistent flag 0x1000000 set
    // and datatype 0.
    const ParameterDescription* fresh = info.FindParameter(2);
    EXPECT_EQ(fresh->flags, 0x1000000);
    EXPECT_EQ(fresh->datatype, 0);
}

// Name and group fall back differently. A name id without a table entry gives way to the text, so
// 403 yields "Container". A non-zero group id without an entry yields an empty group even when a
// text exists, so 292 hides "MIDI"; only group id 0 uses the text.
TEST_F(ModuleInfoTest, NamesAndGroupsComeFromTheStringTableWhenItHasThem)
{
    struct Case
    {
        int32_t nameId;
        int32_t groupId;
        const wchar_t* nameText;
        const wchar_t* groupText;
        const wchar_t* name;
        const wchar_t* group;
    };
    const Case cases[] = {
        {494, 0, L"", L"Group", L"VST Input", L"Group"},         // table entry; group 0 uses the text
        {32819, 32820, L"Osc", L"", L"Oscillator", L"Waveform"}, // both from the table
        {403, 292, L"Container", L"MIDI", L"Container", L""},    // ids without entries
        {403, 0, L"", L"", L"", L""},                            // nothing at all
        {0, 0, L"Named", L"Grouped", L"Named", L"Grouped"},
    };
    for (const Case& c : cases)
    {
        // A record with name ids, then the texts from a GUI identity.
        Module_Info info(L"T");
        ModuleDescription record;
        record.id = "T";
        record.nameStringId = c.nameId;
        record.groupStringId = c.groupId;
        info.ApplyDescription(record);
        ModuleIdentity identity;
        identity.id = "T";
        // Builds the path that is later split into group and name, for example "MIDI/Container".
        // Without a group the slash is left out, because a path with no slash sets the name alone.
        identity.menuPath = std::wstring(c.groupText).empty() ? std::wstring(c.nameText)
                                                              : std::wstring(c.groupText) + L"/" + c.nameText;
        info.ApplyGuiCallbacks(identity, nullptr, nullptr);
        EXPECT_EQ(info.GetName(), c.name) << c.nameId;
        EXPECT_EQ(info.GetGroupName(), c.group) << c.groupId;
    }
}

// Deriving from ModuleInfoTest brings its SetUp along, so the classes are registered for each
// version too.
class ModuleInfoRecordVersions : public ModuleInfoTest, public ::testing::WithParamInterface<int32_t>
{
};

TEST_P(ModuleInfoRecordVersions, ProjectRecordReadsBackTheDescription)
{
    const int32_t version = GetParam();
    DescriptionFields d;
    CatalogueArchiveBytes bytes;
    WriteDescriptionRecord(bytes, d, version);

    Module_Info info;
    // The reader gets the same version as the writer. A mismatch would make it expect fields that
    // were not written, or leave some unread.
    LoadArchive(bytes.bytes, version, [&](CArchive& ar) { info.Serialize(ar); });

    EXPECT_EQ(info.GetUniqueId(), d.id);
    EXPECT_EQ(info.GetNameStringId(), d.nameStringId);
    EXPECT_EQ(info.GetGroupStringId(), d.groupStringId);
    EXPECT_EQ(info.GetFlags(), static_cast<uint32_t>(d.flags));
    // A field the version does not store must come back empty, not merely be skipped by the test.
    EXPECT_EQ(info.GetNameText(), version > 117999 ? d.name : L"");
    EXPECT_EQ(info.GetGroupText(), version > 117999 ? d.group : L"");
    EXPECT_EQ(info.GetHelpUrl(), version > 119069 ? d.helpUrl : L"");
    EXPECT_FALSE(info.IsCatalogueOwned());

    ASSERT_EQ(info.DspPins().size(), d.dspPins.size());
    // Pins are looked up by id, since ids 0 and 2 leave a gap that positions would not show.
    for (const auto& pin : d.dspPins)
    {
        ExpectPin(info.FindDspPin(pin.pinId), pin);
    }
    ASSERT_EQ(info.GuiPins().size(), d.guiPins.size());
    ExpectPin(info.FindGuiPin(0), d.guiPins[0]);

    ASSERT_EQ(info.Parameters().size(), d.parameters.size());
    for (const auto& p : d.parameters)
    {
        const ParameterDescription* record = info.FindParameter(p.id);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->datatype, p.datatype);
        EXPECT_EQ(record->flags, p.flags);
        EXPECT_EQ(record->name, version > 119081 ? p.name : L"");
        // Neither the automation id nor the default text is part of the written record, so they
        // hold their initial values in every version.
        EXPECT_EQ(record->automationId, -1);
        EXPECT_TRUE(record->defaultText.empty());
    }
}

// The values come in pairs around each change of layout: 117999 and 118000, 119069 and 119070,
// 119081 and 119082, 120259 and 120260. The last, 120290, is the version the other record tests
// use. A new layout change needs its own pair here.
INSTANTIATE_TEST_SUITE_P(Versions, ModuleInfoRecordVersions,
                         ::testing::Values(117999, 118000, 119069, 119070, 119081, 119082, 120259, 120260,
                                           120290));

TEST_F(ModuleInfoTest, ProjectRecordRefusesStoring)
{
    CMemFile file;
    CArchive ar(&file, CArchive::store);
    Module_Info info;
    EXPECT_THROW(info.Serialize(ar), CArchiveException);
    // Detaches the archive from the file without flushing, so its destructor has nothing left to
    // write after the refused store.
    ar.Abort();
}

TEST_F(ModuleInfoTest, TruncatedProjectRecordRaisesEndOfFile)
{
    DescriptionFields d;
    CatalogueArchiveBytes bytes;
    WriteDescriptionRecord(bytes, d, 120290);
    // Cut inside every field in turn: each cut must raise, none may crash or leak.
    for (size_t cut = 0; cut < bytes.bytes.size(); cut += 3)
    {
        std::vector<uint8_t> shortened(bytes.bytes.begin(),
                                       bytes.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        // A new description for each cut, so that one abandoned halfway through loading is also
        // destroyed each time.
        Module_Info info;
        EXPECT_THROW(LoadArchive(shortened, 120290, [&](CArchive& ar) { info.Serialize(ar); }),
                     CArchiveException)
            << cut;
    }
}

TEST_F(ModuleInfoTest, PinListedTwiceInOneRecordIsOwnedOnce)
{
    // The same pin object in both maps (a back reference), and two pins with one id.
    CatalogueArchiveBytes bytes;
    // Id, three zero numbers, then empty name, group and help texts, as version 120290 lays them
    // out.
    bytes.Text(L"Twice").I32(0).I32(0).I32(0).Text(L"").Text(L"").Text(L"");
    bytes.I32(2);
    // The returned number identifies pin A in the object stream, and Reference uses it to point
    // back at A instead of writing it again.
    const uint32_t first = bytes.NewObject("InterfaceObject");
    bytes.I32(0).Text(L"A").Text(L"").Text(L"").I32(0).I32(6).I32(0).I32(-1).I32(0).I32(-1);
    bytes.NewObject("InterfaceObject");
    bytes.I32(0).Text(L"B").Text(L"").Text(L"").I32(0).I32(6).I32(0).I32(-1).I32(0).I32(-1);
    // The GUI list claims one pin, which is A once more; the zero that follows is the parameter
    // count.
    bytes.I32(1).Reference(first);
    bytes.I32(0);
    bytes.Reference(first); // a plug later in the project pointing at A

    Module_Info info;
    CObject* later = nullptr;
    // Both reads happen inside one callback because a back reference only resolves against objects
    // loaded through the same archive.
    LoadArchive(bytes.bytes, 120290,
                [&](CArchive& ar)
                {
                    info.Serialize(ar);
                    later = ar.ReadObject(nullptr);
                });
    ASSERT_EQ(info.DspPins().size(), 1u);
    // Pins A and B both have id 0; the one read later takes the place in the map.
    EXPECT_EQ(info.FindDspPin(0)->GetName(), L"B");
    EXPECT_TRUE(info.GuiPins().empty()) << "a pin kept already is not kept again";
    // A replaced pin is still the type's to free: whoever else points at it must not free it too.
    auto* replaced = dynamic_cast<InterfaceObject*>(later);
    ASSERT_NE(replaced, nullptr);
    EXPECT_EQ(replaced->GetName(), L"A");
    // A is in neither map any more, so looking through DspPins and GuiPins is not enough to tell
    // who owns a pin. HoldsPinDescription still reports it.
    EXPECT_TRUE(info.HoldsPinDescription(replaced));
    EXPECT_TRUE(info.HoldsPinDescription(info.FindDspPin(0)));
    InterfaceObject stranger;
    EXPECT_FALSE(info.HoldsPinDescription(&stranger));
    // Destroying the description frees A, B once each (checked by the sanitizer builds).
}

TEST_F(ModuleInfoTest, Sdk3InternalRecordAddsItsFlags)
{
    DescriptionFields d;
    CatalogueArchiveBytes bytes;
    WriteDescriptionRecord(bytes, d, 120290);
    // The tail holds the SDK flags, the graphics number and two bytes. Reading must consume the
    // shared record exactly, or these values come out wrong.
    bytes.I32(0x24).I32(2).U8(1).U8(0);
    Module_Info3_internal info;
    LoadArchive(bytes.bytes, 120290, [&](CArchive& ar) { info.Serialize(ar); });
    EXPECT_EQ(info.GetUniqueId(), d.id);
    EXPECT_EQ(info.GetSdkFlags(), 0x24u);
    EXPECT_EQ(info.GetGraphicsApi(), 2);
    // The shared flags are 0x180 here as well, yet this type reports a GUI half and no DSP half.
    EXPECT_TRUE(info.HasGui());
    EXPECT_FALSE(info.HasDsp());
    EXPECT_EQ(info.GetSdkVersion(), 2);
    // The bytes contain no file name, so this one does not come from the record.
    EXPECT_EQ(info.GetSourceFileName(), L"Korvane.exe");
    EXPECT_EQ(std::string(info.GetRuntimeClass()->m_lpszClassName), "Module_Info3_internal");
}

TEST_F(ModuleInfoTest, ModuleLibraryRecordsAreKeptButNeverLoaded)
{
    DescriptionFields d;
    CatalogueArchiveBytes sdk3;
    WriteDescriptionRecord(sdk3, d, 120290);
    // Unlike the internal record, this tail has a file name between the graphics number and the
    // two bytes.
    sdk3.I32(0x4).I32(1).Text(L"Filters.kvm").U8(1).U8(1);
    Module_Info3 info3;
    LoadArchive(sdk3.bytes, 120290, [&](CArchive& ar) { info3.Serialize(ar); });
    EXPECT_EQ(info3.GetAudioFlags(), 0x4);
    EXPECT_EQ(info3.GetGraphicsApi(), 1);
    EXPECT_EQ(info3.GetDllFileName(), L"Filters.kvm");
    EXPECT_EQ(info3.GetSourceFileName(), L"Filters.kvm");
    EXPECT_FALSE(info3.HoldsLoadedDll());
    // Returns true while HoldsLoadedDll is false, so success here does not mean that a library is
    // in memory.
    EXPECT_TRUE(info3.EnsureLoaded());

    CatalogueArchiveBytes sdk2;
    WriteDescriptionRecord(sdk2, d, 120290);
    sdk2.I32(3).I32(77).I32(0x20).Text(L"C:\\Mods\\Old.kvp");
    Module_Info_Plugin plugin;
    LoadArchive(sdk2.bytes, 120290, [&](CArchive& ar) { plugin.Serialize(ar); });
    EXPECT_EQ(plugin.GetModuleIndex(), 3);
    EXPECT_EQ(plugin.GetExtraNumber(), 77);
    EXPECT_EQ(plugin.GetAudioFlags(), 0x20);
    EXPECT_EQ(plugin.GetFileName(), L"C:\\Mods\\Old.kvp");
    EXPECT_EQ(plugin.GetSdkVersion(), 1);
    // The order of these three checks matters: the type counts as available until EnsureLoaded has
    // failed once, and from then on it does not.
    EXPECT_TRUE(plugin.IsAvailable());
    EXPECT_FALSE(plugin.EnsureLoaded()) << "module libraries are never loaded";
    EXPECT_FALSE(plugin.IsAvailable());
    ASSERT_EQ(MessageBoxSink::Count(), 1u);
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(MessageBoxSink::Messages()[0].text.rfind(L"Can't load Module:", 0), 0u);
    EXPECT_EQ(MessageBoxSink::Messages()[0].icon, MessageBoxIcon::Error);
}

namespace
{
// The record of "PatchMemListIn_B": a GUI-side module described by a static record.
const PinDescription kPatchMemListPins[] = {
    {L"Name", kPinOutput, 1, L"", L"", 0x10400, L"{FT_SHORT_NAME}"},
    {L"Value", kPinOutput, 0, L"", L"", 0x10400, L""},
    {L"List Out", kPinInput, 0, L"", L"", 0x400, L""},
};

// The DSP record test uses all three pins, the merge test only the first by setting pinCount to 1.
// "Float In" carries both the parameter flag 0x10000 and a field text, which is the case where the
// two record kinds differ.
const PinDescription kDspRecordPins[] = {
    {L"Smoothing", kPinInput, 0, L"2", L"None,Fast (4 samp),Smooth (30ms)", 0x0, L""},
    {L"Float In", kPinInput, 6, L"", L"", 0x10000, L"{FT_SHORT_NAME}"},
    {L"Volts Out", kPinOutput, 5, L"", L"", 0x0, L""},
};

const PinDescription kGuiCallbackPins[] = {
    {L"Value", kPinOutput, 6, L"", L"", 0x0, L""},
    {L"Trigger", kPinInput, 4, L"", L"", 0x20, L""},
};

// Called with rising indexes until it returns false, so index 2 ends the list and two pins result.
// The checks come before the range test and therefore also cover that last call.
bool GuiCallbackPin(int32_t index, PinDescription* pin)
{
    // The record starts empty for every index.
    EXPECT_TRUE(pin->name.empty());
    EXPECT_EQ(pin->flags, 0);
    if (index >= 2)
    {
        return false;
    }
    *pin = kGuiCallbackPins[index];
    return true;
}

// The test only compares this function's address, so returning null is enough.
CUG* StandInDocument(Module_Info*)
{
    return nullptr;
}
} // namespace

TEST_F(ModuleInfoTest, StaticRecordDescribesGuiPinsAndTheirParameter)
{
    Module_Info info(L"PatchMemListIn_B");
    ModuleDescription record;
    record.id = "PatchMemListIn_B";
    record.nameStringId = 196;
    record.groupStringId = 32829;
    record.flags = 0x100;
    record.pins = kPatchMemListPins;
    // The record holds a bare pointer to the pins, so the count must be kept in step with the
    // array by hand.
    record.pinCount = 3;
    info.ApplyDescription(record);

    EXPECT_TRUE(info.HasDsp());
    EXPECT_EQ(info.GetFlags(), 0x100u);
    EXPECT_EQ(info.GetNameStringId(), 196);
    ASSERT_EQ(info.DspPins().size(), 3u);
    // All three pins get 0x100000 although two are outputs and one is an input: in a static record
    // the GUI flag 0x400 decides, not the direction.
    for (int32_t id = 0; id < 3; ++id)
    {
        EXPECT_EQ(info.FindDspPin(id)->GetFlags() & 0x100000, 0x100000) << id;
    }
    EXPECT_EQ(info.FindDspPin(0)->GetParameterId(), 0);
    EXPECT_EQ(info.FindDspPin(0)->GetParameterField(), 1);
    EXPECT_EQ(info.FindDspPin(1)->GetParameterId(), 0);
    EXPECT_EQ(info.FindDspPin(2)->GetParameterId(), -1) << "not a parameter pin";
    ASSERT_EQ(info.Parameters().size(), 1u);
    const ParameterDescription* value = info.FindParameter(0);
    EXPECT_EQ(value->name, L"Value") << "the short-name pin defines nothing";
    EXPECT_EQ(value->datatype, 0);
    // The pin's 0x10400 contributes nothing here; only the added 0x1000000 remains.
    EXPECT_EQ(value->flags, 0x1000000);
}

TEST_F(ModuleInfoTest, LaterFormsMergeIntoOneDescription)
{
    // Form 1, then a form 2 record that keeps the string ids and clears both factories.
    Module_Info info(L"Merged", 402, 144, nullptr, &PlainModule::Create, 0x1100);
    ModuleDescription record;
    record.id = "Merged";
    record.nameStringId = -1;
    record.groupStringId = 5;
    record.flags = 0x4;
    record.pins = kDspRecordPins;
    record.pinCount = 1;
    info.ApplyDescription(record);
    // The record's name id is -1, and its group id 5 is not taken either; both stay as the
    // constructor set them.
    EXPECT_EQ(info.GetNameStringId(), 402);
    EXPECT_EQ(info.GetGroupStringId(), 144);
    // Flags accumulate, 0x1100 | 0x4 = 0x1104, whereas the factories are replaced, here by null.
    EXPECT_EQ(info.GetFlags(), 0x1104u);
    EXPECT_EQ(info.GetDspFactory(), nullptr);
    EXPECT_EQ(info.GetDocumentFactory(), nullptr);
    EXPECT_EQ(info.FindDspPin(0)->GetName(), L"Smoothing");

    // Form 3 adds the GUI half: GUI pins, name and group from the menu path, the CUG2 factory.
    ModuleIdentity identity;
    identity.id = "Merged";
    identity.menuPath = L"Sub-Controls/Image2";
    identity.flags = 0x180;
    info.ApplyGuiCallbacks(identity, &GuiCallbackPin, nullptr);
    EXPECT_TRUE(info.HasGui());
    EXPECT_EQ(info.GetGroupText(), L"Sub-Controls");
    EXPECT_EQ(info.GetNameText(), L"Image2");
    EXPECT_EQ(info.GetDocumentFactory(), Module_Info::Cug2DocumentFactory());
    ASSERT_EQ(info.GuiPins().size(), 2u);
    EXPECT_EQ(info.FindGuiPin(0)->GetFlags(), 0x400) << "a GUI pin, value not on the output side";
    EXPECT_EQ(info.FindGuiPin(1)->GetFlags(), 0x420);
    // 0x1104 | 0x180: bit 0x100 was set already, so only 0x80 is new.
    EXPECT_EQ(info.GetFlags(), 0x1184u);

    // A menu path without a slash names the type and leaves the group.
    identity.menuPath = L"Renamed";
    info.ApplyGuiCallbacks(identity, nullptr, nullptr);
    EXPECT_EQ(info.GetNameText(), L"Renamed");
    EXPECT_EQ(info.GetGroupText(), L"Sub-Controls");
}

TEST_F(ModuleInfoTest, DspRecordDefinesParametersOfEveryParameterPin)
{
    Module_Info info(L"FloatToVolts");
    ModuleDescriptionDsp record;
    record.id = "FloatToVolts";
    record.nameStringId = 141;
    record.groupStringId = 299;
    record.flags = 0x0;
    record.pins = kDspRecordPins;
    record.pinCount = 3;
    info.ApplyDspDescription(record);
    // The record's own flags are 0, so 0x100 is added by ApplyDspDescription itself.
    EXPECT_EQ(info.GetFlags(), 0x100u);
    EXPECT_EQ(info.GetDocumentFactory(), Module_Info::DefaultDocumentFactory());
    EXPECT_EQ(info.GetNameStringId(), 141);
    EXPECT_TRUE(info.HasDsp());
    EXPECT_EQ(info.FindDspPin(2)->GetFlags() & 0x100000, 0) << "the DSP record adds no GUI flags";
    EXPECT_EQ(info.FindDspPin(1)->GetParameterId(), 0);
    // Contrast with the static record, where a pin with this field text binds to a parameter but
    // does not define one.
    ASSERT_NE(info.FindParameter(0), nullptr) << "defined whatever the pin's field";
    EXPECT_EQ(info.FindParameter(0)->name, L"Float In");

    // An earlier choice of document class stays.
    Module_Info chosen(L"Chosen");
    ModuleDescription description;
    description.id = "Chosen";
    description.documentFactory = &StandInDocument;
    chosen.ApplyDescription(description);
    // The record is reused with its three pins; only the id changes to match the second type.
    record.id = "Chosen";
    chosen.ApplyDspDescription(record);
    EXPECT_EQ(chosen.GetDocumentFactory(), &StandInDocument);
}
