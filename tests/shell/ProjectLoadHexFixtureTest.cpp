#include "document/DocumentTestSupport.h"

#include "catalogue/IPlug.h"
#include "document/CLine2.h"
#include "document/CPlug4.h"
#include "document/it_doc_ob.h"

#include <gtest/gtest.h>

using namespace doctest_types;

namespace
{
// Archive bytes assembled by hand from the format's rules: little-endian integers, texts as FF FE FF,
// a one-byte length and UTF-16LE units, and object references as MFC tags (FFFF new class, 8000|i new
// object of class i, i a back-reference; classes and objects numbered together from 1).
class Bytes
{
public:
    Bytes& I32(int32_t v)
    {
        for (int i = 0; i < 4; ++i)
        {
            b.push_back(uint8_t(uint32_t(v) >> (8 * i)));
        }
        return *this;
    }
    Bytes& I16(int16_t v)
    {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(uint16_t(v) >> 8));
        return *this;
    }
    Bytes& U8(uint8_t v)
    {
        b.push_back(v);
        return *this;
    }
    Bytes& Tag(uint16_t tag) { return I16(int16_t(tag)); }
    Bytes& Str(const std::string& ascii)
    {
        U8(0xFF).U8(0xFE).U8(0xFF).U8(uint8_t(ascii.size()));
        for (char c : ascii)
        {
            U8(uint8_t(c)).U8(0);
        }
        return *this;
    }
    Bytes& NewClass(const std::string& name, uint16_t schema)
    {
        Tag(0xFFFF).Tag(schema).Tag(uint16_t(name.size()));
        b.insert(b.end(), name.begin(), name.end());
        return *this;
    }
    Bytes& Rect(int32_t l, int32_t t, int32_t r, int32_t bottom) { return I32(l).I32(t).I32(r).I32(bottom); }
    // Module description: id, name id, group id, flags, name, group, help, then pin and parameter lists.
    Bytes& TypeHead(const std::string& id, int32_t flags)
    {
        return Str(id).I32(0).I32(0).I32(flags).Str("").Str("").Str("");
    }
    // Pin description: direction, name, default, list, flags, datatype, pin id, parameter id and field,
    // host-control id.
    Bytes& Pin(int32_t direction, const std::string& name, const std::string& def, int32_t flags,
               int32_t pinId)
    {
        return I32(direction).Str(name).Str(def).Str("").I32(flags).I32(5).I32(pinId).I32(-1).I32(0).I32(-1);
    }
    // The tail of a container record after its children.
    Bytes& ContainerTail()
    {
        Rect(0, 0, 0, 0).Rect(30, 30, 530, 330).Rect(0, 0, 500, 400).I32(0).I32(0).I32(0).I32(0);
        return I32(0).Str("default").U8(0).I32(-99999).I32(-99999).Rect(10, 10, 310, 210);
    }
    std::vector<uint8_t> b;
};

std::vector<uint8_t> HandAssembledProject(int32_t outPinId = 1)
{
    Bytes a;
    a.I32(120290).I32(0);                             // version, no embedded files
    a.Str("Hex").I32(0).I32(1).I32(0);                // title, options, a dropped word
    a.Str("KvHx").Str("").I32(0).Str("").I32(0);      // id, project text, flag and text, mono
    a.I32(200).I32(100).I32(1).I32(8);                // editor size, plug-in flags, programs
    a.Str("Vendor").Str("").Str("Prod").I32(0).U8(0); // vendor, text, product, no skins, a dropped byte

    a.NewClass("CContainer", 95); // 1: class, 2: the root
    a.NewClass("Module_Info", 1); // 3: class, 4: "Container"
    a.TypeHead("Container", 0x183).I32(0).I32(0).I32(0);
    a.I32(10).I32(0).Str("Main").I16(0).Rect(0, 0, 0, 0); // handle, no plugs, title, enabled, rect
    a.U8(0).Tag(0);                                       // panel group flag, no preset manager

    a.Tag(0x8001);                    // 5: the top container
    a.Tag(4).I32(20).I32(1);          // type "Container", handle, one plug
    a.NewClass("CPlugIO4", 1);        // 6: class, 7: the container's output
    a.NewClass("InterfaceObject", 1); // 8: class, 9: "Spare"
    a.Pin(0, "Spare", "0", 0x8004C, 0);
    a.I32(0).I16(1).I16(5);                                      // no wires, output, audio
    a.Tag(0x8006);                                               // 10: its partner inside
    a.Tag(9).I32(1);                                             // chain: "Spare"; one wire
    a.NewClass("CLine2", 1);                                     // 11: class, 12: the wire
    a.Tag(0x8003).TypeHead("Line", 0x1100).I32(0).I32(0).I32(0); // 13: "Line"
    a.I32(40);                                                   // the wire's handle
    a.NewClass("CPlug4", 1);                                     // 14: class, 15: the module's output
    a.Tag(0x8008).Pin(1, "Out", "", 0, outPinId);                // 16: "Out"
    a.I32(1).Tag(12);                                            // one wire: back to the wire
    a.Tag(10).I32(0);                                            // to: the partner; no bends
    a.I16(0).I16(5).Tag(7); // input, audio, partner: the container's plug
    a.Str("Synth").I16(0).Rect(0, 0, 0, 0).U8(0).Tag(0);

    a.NewClass("CUG", 1);                                                   // 17: class, 18: the IO module
    a.Tag(0x8003).TypeHead("KvTest IO", 0x186).I32(1).Tag(9).I32(0).I32(0); // 19
    a.I32(30).I32(1).Tag(10).Str("IO").I16(0).Rect(0, 0, 0, 0);
    a.Tag(0x8011);                                                            // 20: the module
    a.Tag(0x8003).TypeHead("KvTest Osc", 0x180).I32(1).Tag(16).I32(0).I32(0); // 21
    a.I32(31).I32(1).Tag(15).Str("Osc").I16(0).Rect(0, 0, 0, 0);
    a.Tag(12).Tag(0); // the wire, end of the top's children
    a.ContainerTail();
    a.Tag(0).ContainerTail();                // end of the root's children
    a.Tag(4).Tag(13).Tag(19).Tag(21).Tag(0); // module descriptions
    return a.b;
}
} // namespace

TEST(ProjectLoadHexFixture, HandAssembledProjectLoadsIntoTheSameTree)
{
    EnsureTypes();
    MessageCapture messages;
    CKorvaneDocVST document;
    ASSERT_EQ(LoadArchive(document, HandAssembledProject()), 1);
    EXPECT_TRUE(messages.Messages().empty());
    EXPECT_EQ(document.GetTitle(), L"Hex");
    EXPECT_EQ(document.Head().uniqueIdText, L"KvHx");
    EXPECT_EQ(document.Head().editorWidth, 200);
    EXPECT_EQ(document.Head().editorHeight, 100);
    EXPECT_EQ(document.Head().programCount, 8);
    EXPECT_EQ(document.Head().vendorText, L"Vendor");
    EXPECT_EQ(document.Head().productText, L"Prod");

    CContainer* top = document.GetTopContainer();
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->Handle(), 20);
    const std::vector<CDocOb*> children(top->GetChildren().begin(), top->GetChildren().end());
    ASSERT_EQ(children.size(), 3u);
    EXPECT_EQ(children[0]->GetTitle(), L"Osc");
    EXPECT_EQ(children[1]->GetTitle(), L"IO");
    auto* wire = dynamic_cast<CLine2*>(children[2]);
    ASSERT_NE(wire, nullptr);
    EXPECT_EQ(wire->Handle(), 40);
    EXPECT_EQ(children[0]->Handle(), 31);
    EXPECT_EQ(children[1]->Handle(), 30);

    ModuleRegistry& registry = ModuleRegistry::Instance();
    for (CDocOb* object : {static_cast<CDocOb*>(top), children[0], children[1], children[2]})
    {
        ASSERT_NE(object->GetModuleType(), nullptr);
        EXPECT_EQ(object->GetModuleType(), registry.Find(object->GetModuleType()->GetUniqueId()));
    }
    EXPECT_TRUE(registry.ProjectDuplicates().empty());

    auto* osc = static_cast<CUG*>(children[0]);
    IPlug* out = osc->FindPlugByName(L"Out");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(wire->GetFrom(), out);
    auto* inner = dynamic_cast<CPlugIO4*>(wire->GetTo());
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->GetOwner(), children[1]);
    ASSERT_NE(inner->GetPartner(), nullptr);
    EXPECT_EQ(inner->GetPartner()->GetOwner(), top);
    EXPECT_EQ(inner->GetPartner()->GetDirection(), 1);
    // The plugs now answer from the catalogue's pin descriptions.
    EXPECT_EQ(out->GetDefault(), L"");
    EXPECT_EQ(osc->GetPlugCount(), 1u);
    // A container with fewer plugs than the usual four answers without reading past them.
    EXPECT_FALSE(top->IgnoresProgramChange());
    EXPECT_EQ(top->FindPlugByName(L"Controls on Module"), nullptr);
}

TEST(ProjectLoadHexFixture, APinTheCatalogueLacksKeepsTheProjectsDescriptionAlive)
{
    EnsureTypes();
    MessageCapture messages;
    ModuleRegistry& registry = ModuleRegistry::Instance();
    {
        CKorvaneDocVST document;
        ASSERT_EQ(LoadArchive(document, HandAssembledProject(7)), 1);
        CContainer* top = document.GetTopContainer();
        auto* osc = static_cast<CUG*>(top->GetChildren().front());
        ASSERT_EQ(osc->GetTitle(), L"Osc");
        EXPECT_EQ(osc->GetModuleType(), registry.Find(L"KvTest Osc"));
        // The plug still answers from the project's description, which outlives the load's pruning.
        IPlug* out = osc->GetPlug(0);
        EXPECT_EQ(out->GetName(), L"Out");
        EXPECT_EQ(out->GetPinId(), 7);
        ASSERT_EQ(registry.ProjectDuplicates().size(), 1u);
        EXPECT_EQ(registry.ProjectDuplicates()[0]->GetUniqueId(), L"KvTest Osc");
    }
    // Once the document is gone, nothing holds it.
    registry.PruneProjectDuplicates();
    EXPECT_TRUE(registry.ProjectDuplicates().empty());
}
