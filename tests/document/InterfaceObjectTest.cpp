/*
 * Checks how a pin description is made from a module's own listing, a static record, an XML record
 * or an archive record, and what it derives on the way. The constructors are called directly with
 * small literal inputs. For the archive, `RecordBytes` assembles the bytes and `ReadRecord` plays
 * them back under a chosen file version, because the last field of a record changes form between
 * versions 120259 and 120260. An id of -1 stands for "not bound" throughout.
 */
#include "catalogue/PinDescription.h"
#include "document/FileVersion.h"
#include "document/InterfaceObject.h"
#include "platform/mfc/CArchive.h"
#include "platform/mfc/CMemFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
// Little-endian record bytes, assembled by hand from the archive's rules.
class RecordBytes
{
public:
    // Shifts an unsigned copy, so negative values are written by their bit pattern: 0x10 gives 10
    // 00 00 00 and -1 gives four FF bytes. Returning the object lets a record be written as one
    // chain in field order.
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
        // "Gate" becomes FF FE FF 04 47 00 61 00 74 00 65 00. The length byte counts characters,
        // not bytes, and only the low 16 bits of each character are kept.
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

// `Serialize` gets no version argument; it is in force through the scope object, which therefore
// has to live until the read is done. The bytes are taken by value because the memory file works
// on a writable buffer, and the archive is declared last so that it closes before its file.
void ReadRecord(std::vector<uint8_t> bytes, int32_t version, InterfaceObject& pin)
{
    FileVersionScope scope(version);
    CMemFile file(bytes.data(), bytes.size());
    CArchive ar(&file, CArchive::load);
    pin.Serialize(ar);
}

RecordBytes PinRecordHead()
{
    RecordBytes record;
    // Field order of a record: direction, name, default, list text, flags, datatype, pin id,
    // parameter id, parameter field. The host control follows and is left to the caller, since its
    // form depends on the version. The numbers differ from one another, so two swapped fields show
    // up in the reading test.
    record.I32(1).Text(L"Gate").Text(L"0").Text(L"a,b").I32(0x10).I32(4).I32(3).I32(2).I32(7);
    return record;
}
} // namespace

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

// Sends one case through three constructors, so a pin gets the same flags whichever way it is
// described.
TEST_P(InterfaceObjectAudioInputRule, AddsFlag1OnlyToNonLinearAudioInputs)
{
    const auto& c = GetParam();
    int member = 0;
    InterfaceObject listed(&member, 0, L"In", c.direction, c.datatype, L"", L"", c.flags, L"", nullptr);
    EXPECT_EQ(listed.GetFlags(), c.expectedFlags) << "listed by a module";

    PinDescription record{L"In", c.direction, c.datatype, L"", L"", c.flags, L""};
    InterfaceObject fromRecord(0, record);
    EXPECT_EQ(fromRecord.GetFlags(), c.expectedFlags) << "static record";

    XmlPinDescription xml;
    xml.direction = c.direction;
    xml.datatype = c.datatype;
    xml.flags = c.flags;
    InterfaceObject fromXml(0, xml);
    EXPECT_EQ(fromXml.GetFlags(), c.expectedFlags) << "XML record";
}

// Direction 0 with datatype 5 gains bit 0x1 unless 0x200 is set. Other rows break one condition at
// a time, and the last shows that the bit is added, not assigned: 0x100 becomes 0x101.
INSTANTIATE_TEST_SUITE_P(Cases, InterfaceObjectAudioInputRule,
                         ::testing::Values(AudioInputRuleCase{0, 5, 0x0, 0x1},         // audio input
                                           AudioInputRuleCase{0, 5, 0x200, 0x200},     // linear input
                                           AudioInputRuleCase{0, 5, 0x1, 0x1},         // already there
                                           AudioInputRuleCase{1, 5, 0x0, 0x0},         // audio output
                                           AudioInputRuleCase{0, 6, 0x0, 0x0},         // float input
                                           AudioInputRuleCase{0, 5, 0x100, 0x101}));   // other bits stay

TEST(InterfaceObject, ListedPinStartsUnboundAndKeepsItsMembers)
{
    float value = 0.0f;
    float* samples = nullptr;
    // The 3 given as second argument does not become the pin id, which stays -1. For the sample
    // buffer the pin keeps the address of the pointer, not the pointer itself.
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
    // The two flag values used here differ only in bit 0x200000, which makes the constructor look
    // the name up. The lookup respects case: "Voice/Gate" is control 6, "voice/gate" is unknown
    // and gives -1.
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
    // The notes must equal a known token as a whole, so one trailing space already falls back to
    // field 0. The text serves only to choose the field: `GetNotes` is empty afterwards, even for
    // plain help text.
    for (const Case& c : {Case{L"{FT_ENUM_LIST}", 7}, Case{L"{FT_SHORT_NAME}", 1}, Case{L"{FT_SHORT_NAME} ", 0},
                          Case{L"help", 0}, Case{L"", 0}})
    {
        PinDescription record{L"Name", 1, 1, L"", L"", 0x10400, c.notes};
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
    // The control comes from this text and not from the pin's name, which here lacks the "Voice/"
    // part. The metadata becomes the list text, while the notes are dropped.
    record.hostConnect = L"Voice/Gate";
    record.notes = L"help";
    record.metadata = L"a,b";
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
    // Any count other than four gives the whole fallback 100, 0, 10, 0, with no piece taken over.
    // Four pieces that are not numbers still count as four and read as zero each. Blanks and tabs
    // before a number are skipped.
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
    // Both conditions are needed: datatype 0 and the text "{AUTO}". Each of the other two pins
    // misses one of them.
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
    // At 120259 the record ends in a name, which is turned into its id while reading: "Voice/Gate"
    // gives 6, and a name that matches no control gives -1 without failing the read.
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
    ReadRecord(PinRecordHead().Text(L"No Such Control").bytes, 120259, unknown);
    EXPECT_EQ(unknown.GetHostControlId(), -1);
}

TEST(InterfaceObjectRecord, NewerFilesStoreTheHostControlId)
{
    InterfaceObject pin;
    // From 120260 the id itself is stored and taken as it stands. Read as text instead, these four
    // bytes would not form a string.
    ReadRecord(PinRecordHead().I32(14).bytes, 120260, pin);
    EXPECT_EQ(pin.GetHostControlId(), 14);
    EXPECT_EQ(pin.GetParameterField(), 7);
}

TEST(InterfaceObjectRecord, ShortRecordRaisesEndOfFile)
{
    // An int32 id where a 120259 file expects a name: the text reader runs out of bytes.
    std::vector<uint8_t> bytes = PinRecordHead().bytes;
    // Half of the last int32, the parameter field, is cut off, so the archive runs dry before the
    // host control is reached.
    bytes.resize(bytes.size() - 2);
    InterfaceObject pin;
    // Caught by hand, since EXPECT_THROW would check the type of the exception but not its cause.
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
    // The archive is still open for storing after the throw. Aborting it closes it without a
    // flush, so its destructor has nothing left to do.
    ar.Abort();
}

TEST(InterfaceObject, DestroyPinDescriptionListEmptiesTheList)
{
    std::vector<InterfaceObject*> list;
    // The list holds plain pointers from `new` that nothing else in this test deletes; they are
    // handed over with the call.
    list.push_back(new InterfaceObject(nullptr, 0, L"a", 0, 6, L"", L"", 0, L"", nullptr));
    list.push_back(new InterfaceObject(nullptr, 0, L"b", 1, 6, L"", L"", 0, L"", nullptr));
    DestroyPinDescriptionList(list);
    EXPECT_TRUE(list.empty());
}
