/*
 * Tests the description of one pin: how it is built from a module's own list, a static record, an
 * XML record or archive bytes, and how it answers for a plug. The first tests read back single
 * descriptions, and the record tests feed hand-made bytes through Serialize under a chosen file
 * version. The fixture tests build a module type and one document module, then ask the type's
 * shared descriptions about that module's plugs. A change made through a plug must show on the
 * plug and leave the shared description as it was.
 */
#include "catalogue/InterfaceObject.h"
#include "catalogue/IPlug.h"
#include "catalogue/Module_Info.h"
#include "catalogue/PinDescription.h"
#include "core/FileVersion.h"
#include "document/CUG.h"
#include "platform/mfc/CArchive.h"
#include "platform/mfc/CMemFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Little-endian record bytes, assembled by hand from the archive's rules.
class RecordBytes
{
public:
    // Appends the lowest byte first, so 0x10 becomes 10 00 00 00. The cast to unsigned keeps the
    // shifts well defined for negative values: -1 becomes FF FF FF FF. Returning the object lets
    // calls be chained in field order.
    RecordBytes& I32(int32_t v)
    {
        for (int i = 0; i < 4; ++i)
        {
            bytes.push_back(static_cast<uint8_t>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF));
        }
        return *this;
    }
    // Wide archive text of fewer than 255 characters: FF FE FF, length byte, UTF-16LE units.
    RecordBytes& Text(const std::wstring& text)
    {
        // The length counts UTF-16 units, not bytes: L"Gate" gives FF FE FF 04 and then eight
        // bytes of text.
        bytes.insert(bytes.end(), {0xFF, 0xFE, 0xFF, static_cast<uint8_t>(text.size())});
        for (wchar_t ch : text)
        {
            bytes.push_back(static_cast<uint8_t>(ch & 0xFF));
            bytes.push_back(static_cast<uint8_t>((ch >> 8) & 0xFF));
        }
        return *this;
    }
    std::vector<uint8_t> bytes;
};

// Loads one pin from raw bytes. The version is not part of the bytes, so the scope has to be in
// place before Serialize picks the layout. The vector is taken by value to give the memory file a
// writable buffer that outlives the archive.
void ReadRecord(std::vector<uint8_t> bytes, int32_t version, InterfaceObject& pin)
{
    FileVersionScope scope(version);
    CMemFile file(bytes.data(), bytes.size());
    CArchive ar(&file, CArchive::load);
    pin.Serialize(ar);
}

// The fields shared by both layouts, in stored order: direction, name, default, list text, flags,
// datatype, pin id, parameter id, parameter field. The numbers all differ, so two swapped fields
// would fail a check. The host control is left for the caller to append, as a name or as an id.
RecordBytes PinRecordHead()
{
    RecordBytes record;
    record.I32(1).Text(L"Gate").Text(L"0").Text(L"a,b").I32(0x10).I32(4).I32(3).I32(2).I32(7);
    return record;
}
} // namespace

// One row of the rule: flag 0x1 is added when direction is 0, datatype is 5 and flag 0x200 is
// clear.
struct AudioInputRuleCase
{
    int32_t direction;
    int32_t datatype;
    int32_t flags;
    int32_t expectedFlags;
};

class InterfaceObjectAudioInputRule : public ::testing::TestWithParam<AudioInputRuleCase>
{
};

// Runs each row through three constructors, because each has its own source of flags and the rule
// has to hold for all of them.
TEST_P(InterfaceObjectAudioInputRule, AddsFlag1OnlyToNonLinearAudioInputs)
{
    const auto& c = GetParam();
    int member = 0;
    InterfaceObject listed(&member, 0, L"In", c.direction, c.datatype, L"", L"", c.flags, L"", nullptr);
    EXPECT_EQ(listed.GetFlags(), c.expectedFlags) << "listed by a module";

    PinDescription record{L"In", static_cast<PinDirection>(c.direction), c.datatype, L"", L"", c.flags, L""};
    InterfaceObject fromRecord(0, record);
    EXPECT_EQ(fromRecord.GetFlags(), c.expectedFlags) << "static record";

    XmlPinDescription xml;
    xml.direction = c.direction;
    xml.datatype = c.datatype;
    xml.flags = c.flags;
    InterfaceObject fromXml(0, xml);
    EXPECT_EQ(fromXml.GetFlags(), c.expectedFlags) << "XML record";
}

// The last row shows that the flag is added to the others and does not replace them: 0x100 | 0x1 =
// 0x101. The third shows that a flag already set stays as it is.
INSTANTIATE_TEST_SUITE_P(Cases, InterfaceObjectAudioInputRule,
                         ::testing::Values(AudioInputRuleCase{0, 5, 0x0, 0x1},       // audio input
                                           AudioInputRuleCase{0, 5, 0x200, 0x200},   // linear input
                                           AudioInputRuleCase{0, 5, 0x1, 0x1},       // already there
                                           AudioInputRuleCase{1, 5, 0x0, 0x0},       // audio output
                                           AudioInputRuleCase{0, 6, 0x0, 0x0},       // float input
                                           AudioInputRuleCase{0, 5, 0x100, 0x101})); // other bits stay

TEST(InterfaceObject, ListedPinStartsUnboundAndKeepsItsMembers)
{
    float value = 0.0f;
    float* samples = nullptr;
    // The 3 passed here is not a pin id: a listed pin answers -1 until something gives it one. The
    // two members are kept as addresses, which is why the checks compare pointers and not values.
    InterfaceObject pin(&value, 3, L"Pitch", 0, 5, L"5", L"10,-10,10,-10", 0, L"notes", &samples);
    EXPECT_EQ(pin.GetPinId(), -1);
    EXPECT_EQ(pin.GetParameterId(), -1);
    EXPECT_EQ(pin.GetParameterField(), 0);
    EXPECT_EQ(pin.GetHostControlId(), -1);
    EXPECT_EQ(pin.GetValueMember(), &value);
    EXPECT_EQ(pin.GetSamplePointerMember(), &samples);
    EXPECT_EQ(pin.GetNotes(), L"notes");
    EXPECT_EQ(pin.GetDefault(), L"5");
}

TEST(InterfaceObject, HostConnectedPinTakesTheControlOfItsName)
{
    // Binding needs flag 0x200000, the one bit by which this pin differs from the unflagged one
    // below. The name must match exactly, including case, and an unknown name leaves -1.
    InterfaceObject gate(nullptr, 0, L"Voice/Gate", 0, 6, L"", L"", 0x200100, L"", nullptr);
    EXPECT_EQ(gate.GetHostControlId(), 6);
    InterfaceObject unknown(nullptr, 0, L"voice/gate", 0, 6, L"", L"", 0x200100, L"", nullptr);
    EXPECT_EQ(unknown.GetHostControlId(), -1);
    // Without the flag the name binds nothing.
    InterfaceObject unflagged(nullptr, 0, L"Voice/Gate", 0, 6, L"", L"", 0x100, L"", nullptr);
    EXPECT_EQ(unflagged.GetHostControlId(), -1);
}

TEST(InterfaceObject, StaticRecordNotesSelectTheParameterField)
{
    struct Case
    {
        const wchar_t* notes;
        int32_t field;
    };
    // The notes must match as a whole: one trailing space turns field 1 into 0. The failure
    // message prints the length of the notes, which is enough to name the case, since the lengths
    // 14, 15, 16, 4 and 0 all differ.
    for (const Case& c : {Case{L"{FT_ENUM_LIST}", 7}, Case{L"{FT_SHORT_NAME}", 1},
                          Case{L"{FT_SHORT_NAME} ", 0}, Case{L"help", 0}, Case{L"", 0}})
    {
        PinDescription record{L"Name", kPinOutput, 1, L"", L"", 0x10400, c.notes};
        InterfaceObject pin(4, record);
        EXPECT_EQ(pin.GetParameterField(), c.field) << std::wstring(c.notes).size();
        EXPECT_EQ(pin.GetPinId(), 4);
        EXPECT_EQ(pin.GetParameterId(), -1);
        EXPECT_EQ(pin.GetHostControlId(), -1);
        EXPECT_TRUE(pin.GetNotes().empty());
    }
}

TEST(InterfaceObject, XmlRecordBindsItsHostConnectText)
{
    XmlPinDescription record;
    record.name = L"Gate";
    record.hostConnect = L"Voice/Gate";
    record.notes = L"help";
    record.metadata = L"a,b";
    // The control comes from hostConnect and not from the name, which is just "Gate" here. The
    // metadata becomes the list text, and the notes are not kept.
    InterfaceObject pin(2, record);
    EXPECT_EQ(pin.GetHostControlId(), 6);
    EXPECT_EQ(pin.GetListText(), L"a,b");
    EXPECT_TRUE(pin.GetNotes().empty());
    EXPECT_EQ(pin.GetParameterId(), -1);
}

TEST(InterfaceObject, RangeNumbersNeedExactlyFourPieces)
{
    struct Case
    {
        const wchar_t* list;
        RangeNumbers expected;
    };
    // Any count of pieces other than four gives the fallback {100, 0, 10, 0}. Blanks and tabs
    // before a number are skipped. Four pieces that are not numbers still count as four, so
    // "a,b,c,d" gives zeros and not the fallback.
    const Case cases[] = {
        {L"10,-10,10,-10", {10, -10, 10, -10}},
        {L"1,  2,\t3, 4.5", {1, 2, 3, 4.5}},
        {L"1,2,3", {100, 0, 10, 0}},
        {L"1,2,3,4,5", {100, 0, 10, 0}},
        {L"", {100, 0, 10, 0}},
        {L"a,b,c,d", {0, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        InterfaceObject pin(nullptr, 0, L"x", 0, 6, L"", c.list, 0, L"", nullptr);
        const RangeNumbers r = pin.GetRangeNumbers();
        EXPECT_DOUBLE_EQ(r.a, c.expected.a) << std::wstring(c.list).size();
        EXPECT_DOUBLE_EQ(r.b, c.expected.b);
        EXPECT_DOUBLE_EQ(r.c, c.expected.c);
        EXPECT_DOUBLE_EQ(r.d, c.expected.d);
    }
}

TEST(InterfaceObject, AutoEnumListOnlyForEnumPins)
{
    // Both conditions are needed: datatype 0 and the text {AUTO}. The second pin breaks the first
    // condition and the third pin breaks the second.
    InterfaceObject enumPin(nullptr, 0, L"x", 0, 0, L"", L"{AUTO}", 0, L"", nullptr);
    InterfaceObject intPin(nullptr, 0, L"x", 0, 8, L"", L"{AUTO}", 0, L"", nullptr);
    InterfaceObject listed(nullptr, 0, L"x", 0, 0, L"", L"a,b", 0, L"", nullptr);
    EXPECT_TRUE(enumPin.HasAutoEnumListText());
    EXPECT_FALSE(intPin.HasAutoEnumListText());
    EXPECT_FALSE(listed.HasAutoEnumListText());
}

TEST(InterfaceObjectRecord, OlderFilesStoreTheHostControlByName)
{
    InterfaceObject pin;
    // 120259 and the 120260 used in the next test sit on either side of the layout change: the
    // first reads a name and looks up its id, the second reads the id itself.
    ReadRecord(PinRecordHead().Text(L"Voice/Gate").bytes, 120259, pin);
    EXPECT_EQ(pin.GetDirection(), 1);
    EXPECT_EQ(pin.GetName(), L"Gate");
    EXPECT_EQ(pin.GetDefault(), L"0");
    EXPECT_EQ(pin.GetListText(), L"a,b");
    EXPECT_EQ(pin.GetFlags(), 0x10);
    EXPECT_EQ(pin.GetDatatype(), 4);
    EXPECT_EQ(pin.GetPinId(), 3);
    EXPECT_EQ(pin.GetParameterId(), 2);
    EXPECT_EQ(pin.GetParameterField(), 7);
    EXPECT_EQ(pin.GetHostControlId(), 6);
    EXPECT_EQ(pin.GetValueMember(), nullptr);
    EXPECT_EQ(pin.GetSamplePointerMember(), nullptr);

    InterfaceObject unknown;
    // A name that is not known must still be read to its end and leaves the pin unbound, without
    // an exception.
    ReadRecord(PinRecordHead().Text(L"No Such Control").bytes, 120259, unknown);
    EXPECT_EQ(unknown.GetHostControlId(), -1);
}

TEST(InterfaceObjectRecord, NewerFilesStoreTheHostControlId)
{
    InterfaceObject pin;
    ReadRecord(PinRecordHead().I32(14).bytes, 120260, pin);
    EXPECT_EQ(pin.GetHostControlId(), 14);
    EXPECT_EQ(pin.GetParameterField(), 7);
}

TEST(InterfaceObjectRecord, ShortRecordRaisesEndOfFile)
{
    // An int32 id where a 120259 file expects a name: the text reader runs out of bytes.
    std::vector<uint8_t> bytes = PinRecordHead().bytes;
    // Two bytes are cut from the head, so its last int32, the parameter field, has only two of its
    // four bytes and the read fails there.
    bytes.resize(bytes.size() - 2);
    InterfaceObject pin;
    // A plain try block is used because the cause inside the exception has to be checked, which
    // EXPECT_THROW does not allow.
    try
    {
        ReadRecord(bytes, 120290, pin);
        FAIL() << "no exception";
    }
    catch (const CArchiveException& e)
    {
        EXPECT_EQ(e.m_cause, CArchiveException::endOfFile);
    }
}

TEST(InterfaceObjectRecord, StoringIsRefused)
{
    CMemFile file;
    CArchive ar(&file, CArchive::store);
    InterfaceObject pin;
    EXPECT_THROW(pin.Serialize(ar), CArchiveException);
    // Abort closes the archive without throwing, so nothing is written after the refused store.
    ar.Abort();
}

TEST(InterfaceObject, DestroyPinDescriptionListEmptiesTheList)
{
    // The pins come from new and the test does not delete them; DestroyPinDescriptionList takes
    // them over along with the list.
    std::vector<InterfaceObject*> list;
    list.push_back(new InterfaceObject(nullptr, 0, L"a", 0, 6, L"", L"", 0, L"", nullptr));
    list.push_back(new InterfaceObject(nullptr, 0, L"b", 1, 6, L"", L"", 0, L"", nullptr));
    DestroyPinDescriptionList(list);
    EXPECT_TRUE(list.empty());
}

namespace
{
// A module type described by a static record, and one document module of it: the plugs ask their
// chains, and the descriptions answer through those plugs.
const PinDescription kAnswerPins[] = {
    {L"Signal", kPinInput, 5, L"0", L"", 0x0, L""},             // 0 audio input
    {L"Out", kPinOutput, 5, L"", L"", 0x0, L""},                // 1 audio output
    {L"MIDI In", kPinInput, 2, L"", L"", 0x0, L""},             // 2 MIDI input
    {L"Value", kPinOutput, 6, L"", L"", 0x20, L""},             // 3 output holding its own value
    {L"Mode", kPinInput, 0, L"1", L"{AUTO}", 0x0, L""},         // 4 enum input with an automatic list
    {L"Count", kPinInput, 8, L"2", L"{AUTO}", 0x0, L""},        // 5 int input
    {L"Secret", kPinInput, 6, L"", L"", 0x100, L""},            // 6 private
    {L"Quiet", kPinInput, 6, L"", L"", 0x2000, L""},            // 7 no automation
    {L"Small", kPinInput, 6, L"", L"", 0x40000, L""},           // 8 minimised
    {L"File", kPinInput, 1, L"", L"wav", 0x10, L""},            // 9 file name
    {L"Spare", kPinInput, 6, L"", L"", 0x8, L""},               // 10 auto-duplicating spare
    {L"Gui Mode", kPinOutput, 0, L"", L"", 0x400 | 0x800, L""}, // 11 GUI enum taking its list from its wire
};

// Gives every test a fresh type and module, so decorators or hidden marks set on a plug in one
// test do not reach the next.
class InterfaceObjectAnswers : public ::testing::Test
{
protected:
    // The pins must be applied before the module is made, because the module creates its plugs
    // from the type. Pin ids follow the array order, which is why Pin(4) is "Mode".
    void SetUp() override
    {
        ModuleDescription record;
        record.id = "Answers";
        record.nameStringId = 0;
        record.pins = kAnswerPins;
        record.pinCount = static_cast<int32_t>(std::size(kAnswerPins));
        type.ApplyDescription(record);
        module = std::make_unique<CUG>(&type);
    }

    // EXPECT is used because ASSERT cannot return from a function with a result. A missing plug is
    // therefore reported here and null goes back to the caller.
    IPlug* Plug(const wchar_t* name) const
    {
        IPlug* plug = module->FindPlugByName(name);
        EXPECT_NE(plug, nullptr) << std::wstring(name).size();
        return plug;
    }
    InterfaceObject* Pin(int32_t id) const { return type.FindDspPin(id); }

    // Declared before module, so it is destroyed after it: the module keeps a pointer to its type.
    Module_Info type{L"Answers"};
    std::unique_ptr<CUG> module;
};
} // namespace

TEST_F(InterfaceObjectAnswers, EditableValues)
{
    EXPECT_TRUE(Pin(0)->CanEditValue(Plug(L"Signal"))) << "an input owns its value";
    EXPECT_FALSE(Pin(1)->CanEditValue(Plug(L"Out"))) << "an output's value comes from its module";
    EXPECT_FALSE(Pin(2)->CanEditValue(Plug(L"MIDI In"))) << "MIDI has no value";
    EXPECT_TRUE(Pin(3)->CanEditValue(Plug(L"Value"))) << "flag 0x20";
    EXPECT_FALSE(Pin(10)->CanEditValue(Plug(L"Spare"))) << "a spare duplicate";
    IPlug* signal = Plug(L"Signal");
    // The same description said yes for this plug a few lines up, so the answer depends on the
    // plug's state and not on the pin alone.
    signal->SetHidden(true);
    EXPECT_FALSE(Pin(0)->CanEditValue(signal));
}

TEST_F(InterfaceObjectAnswers, UnwiredPlugsTakeWiresAndDefaults)
{
    // These ids serve both as index into kAnswerPins and as pin id, which works because the two
    // run in step.
    for (int32_t id : {0, 1, 2, 4})
    {
        IPlug* plug = module->FindPlugByName(std::wstring(kAnswerPins[id].name));
        EXPECT_TRUE(Pin(id)->AcceptsAnotherWire(plug)) << id;
    }
    EXPECT_TRUE(Pin(0)->UsesDefaultValue(Plug(L"Signal")));
    EXPECT_FALSE(Pin(1)->UsesDefaultValue(Plug(L"Out")));
    EXPECT_TRUE(Pin(3)->UsesDefaultValue(Plug(L"Value"))) << "an output with its own value";
    EXPECT_TRUE(Pin(10)->IsSpareDuplicate(Plug(L"Spare")));
    EXPECT_TRUE(Pin(10)->IsSurplusDuplicate(Plug(L"Spare")));
    EXPECT_FALSE(Pin(0)->IsSpareDuplicate(Plug(L"Signal")));
    EXPECT_EQ(Pin(0)->GetValueText(Plug(L"Signal")), L"0");
    EXPECT_EQ(Pin(0)->GetDspPlug(Plug(L"Signal")), nullptr) << "no engine runs";
}

TEST_F(InterfaceObjectAnswers, VisibilityInTheStructureView)
{
    EXPECT_TRUE(Pin(0)->IsVisible(Plug(L"Signal")));
    // The three hidden pins carry one flag each, 0x100, 0x2000 and 0x40000, so any one of them is
    // enough to hide a plug.
    EXPECT_FALSE(Pin(6)->IsVisible(Plug(L"Secret")));
    EXPECT_FALSE(Pin(7)->IsVisible(Plug(L"Quiet")));
    EXPECT_FALSE(Pin(8)->IsVisible(Plug(L"Small")));
}

TEST_F(InterfaceObjectAnswers, ListsUnitsAndExtensions)
{
    EXPECT_TRUE(Pin(4)->HasAutoEnumList(Plug(L"Mode")));
    EXPECT_FALSE(Pin(5)->HasAutoEnumList(Plug(L"Count"))) << "only enum pins";
    EXPECT_TRUE(Pin(11)->HasAutoEnumList(Plug(L"Gui Mode"))) << "a GUI pin by flag 0x800";
    // Units follow the datatype: 5 answers in volts, 6 has none.
    EXPECT_EQ(Pin(0)->GetUnits(Plug(L"Signal")), L"Volts");
    EXPECT_EQ(Pin(3)->GetUnits(Plug(L"Value")), L"");
    EXPECT_EQ(Pin(9)->GetFileExtension(Plug(L"File")), L"wav");
    EXPECT_EQ(Pin(0)->GetFileExtension(Plug(L"Signal")), L"");
}

TEST_F(InterfaceObjectAnswers, ChangesGoIntoDecoratorsOfThePlug)
{
    IPlug* signal = Plug(L"Signal");
    // The head of the chain is remembered because a new decorator becomes the head. Comparing
    // heads shows whether a call added one.
    IPlugDescriptionDecorator* head = signal->GetChainHead();

    Pin(0)->SetDefault(signal, L"0");
    EXPECT_EQ(signal->GetChainHead(), head) << "an equal default adds nothing";
    Pin(0)->SetDefaultQuietly(signal, L"2.5");
    EXPECT_NE(signal->GetChainHead(), head);
    EXPECT_EQ(signal->GetDefault(), L"2.5");
    EXPECT_EQ(Pin(0)->GetDefault(), L"0") << "the shared description never changes";

    IPlug* out = Plug(L"Out");
    Pin(1)->SetName(out, L"Out");
    EXPECT_EQ(out->GetName(), L"Out");
    // Names follow the same pattern as defaults: the plug answers "Left" through its decorator
    // while the shared pin still says "Out".
    Pin(1)->SetName(out, L"Left");
    EXPECT_EQ(out->GetName(), L"Left");
    EXPECT_EQ(Pin(1)->GetName(), L"Out");

    IPlug* mode = Plug(L"Mode");
    Pin(4)->SetPinId(mode, 4);
    EXPECT_EQ(mode->GetPinId(), 4);
    Pin(4)->SetPinId(mode, 7);
    EXPECT_EQ(mode->GetPinId(), 7);
    EXPECT_EQ(Pin(4)->GetPinId(), 4);
}

TEST_F(InterfaceObjectAnswers, BaseOfTheChain)
{
    InterfaceObject* pin = Pin(0);
    EXPECT_EQ(pin->GetPriority(), 100);
    EXPECT_EQ(pin->GetInner(), nullptr);
    EXPECT_EQ(pin->AsObject(), pin);
    // The base ends the chain, and releasing it must not delete it. Otherwise the type would be
    // left with a dangling pointer to a pin it still lists.
    pin->ReleaseChain(Plug(L"Signal"));
    EXPECT_EQ(type.FindDspPin(0), pin) << "the module type keeps owning it";
    EXPECT_EQ(pin->GetGuiValue(nullptr), nullptr);
    EXPECT_FALSE(pin->IsIoPlug(nullptr));
    // The pin has an empty list text, so the answer is the same fallback as for a list without
    // four pieces.
    const PinRangeNumbers numbers = pin->GetRangeNumbers(nullptr);
    EXPECT_EQ(numbers, (PinRangeNumbers{100, 0, 10, 0}));
}
