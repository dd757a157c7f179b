/*
 * Checks which pairs of plugs may be wired and which message a refusal gives. The fixture places
 * three modules of one type and an IO module in a document; its tests draw wires there and ask
 * CanConnect about pairs in that state. The last test works without the fixture and expects
 * ProjectWriter's exception to contain the editor's message.
 */
#include "document/DocumentTestSupport.h"

#include "catalogue/IPlug.h"
#include "document/CLine2.h"
#include "document/CanConnect.h"
#include "document/writer/ProjectWriter.h"
#include "platform/win32/CodePages.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace doctest_types;

namespace
{
// Three modules of one type with a plug of each kind the connection test tells apart.
class ConnectionFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureTypes();
        // The first argument marks a GUI plug, the fourth is 0 for an input and 1 for an output,
        // and the fifth is the datatype. Plugs are added before the modules are built from the
        // type below.
        type.Add(false, 0, L"Audio In", 0, 5);
        type.Add(false, 1, L"Float In", 0, 6);
        type.Add(false, 2, L"Mode In", 0, 0, 0, L"0", L"A=0,B=1");
        type.Add(false, 3, L"Other Mode In", 0, 0, 0, L"0", L"C=0");
        // 0x4000 lets this input take any list: its own is C=0, like the input above, yet only
        // that one refuses an output listing A and B.
        type.Add(false, 4, L"Loose Mode In", 0, 0, 0x4000, L"0", L"C=0");
        type.Add(false, 5, L"Audio Out", 1, 5);
        type.Add(false, 6, L"Float Out", 1, 6);
        type.Add(false, 7, L"Mode Out", 1, 0);
        type.Add(true, 8, L"Gui Float Out", 1, 6);
        document.OnNewDocument();
        root = document.GetRoot();
        for (CUG*& module : modules)
        {
            module = new CUG(&type);
            root->AddChild(module);
        }
        io = ModuleRegistry::Instance().CreateDocumentObject(L"KvTest IO");
        root->AddChild(io);
    }
    IPlug* Plug(int module, const wchar_t* name) { return modules[module]->FindPlugByName(name); }

    // Declared before the document, so it is destroyed after it; the modules were built with this
    // type's address.
    HandMadeType type{L"KvTest Connect"};
    CKorvaneDocBase document;
    CContainer* root = nullptr;
    CUG* modules[3] = {};
    CUG* io = nullptr;
};
} // namespace

TEST_F(ConnectionFixture, EachRefusalGivesTheEditorsMessageInTheOrderOfTheChecks)
{
    // Wires already drawn: 1's float input is taken, 0's mode output lists 1's choices.
    root->CreateLine(Plug(2, L"Float Out"), Plug(1, L"Float In"));
    // The output has no list of its own and takes A=0,B=1 from this input, which is why module 2's
    // Other Mode In refuses it below, while module 1's unwired output may still go there.
    root->CreateLine(Plug(0, L"Mode Out"), Plug(1, L"Mode In"));
    root->CreateLine(Plug(0, L"Audio Out"), Plug(1, L"Audio In"));
    namespace m = connect_message;
    struct Case
    {
        int aModule;
        const wchar_t* a;
        int bModule;
        const wchar_t* b;
        const wchar_t* message; // null: the wire is allowed
    };
    // The earliest check decides: a plug paired with itself also shares module and direction, yet
    // gives no text. The order of the ends matters too: starting from the taken Float In gives
    // kOneOutput, starting from Float Out gives kOneInput.
    const Case cases[] = {
        {0, L"Audio Out", 0, L"Audio Out", L""}, // the same plug: refused without a message
        {0, L"Audio Out", 0, L"Audio In", m::kToItself},
        {0, L"Audio Out", 1, L"Audio Out", m::kSameDirection},
        {0, L"Audio Out", 2, L"Float In", m::kDifferentTypes},
        {0, L"Gui Float Out", 2, L"Float In", m::kGuiToDsp},
        {1, L"Float In", 0, L"Float Out", m::kOneOutput},
        {0, L"Float Out", 1, L"Float In", m::kOneInput},
        {0, L"Mode Out", 2, L"Other Mode In", m::kListsDiffer},
        {0, L"Audio Out", 1, L"Audio In", m::kAlreadyConnected},
        // Allowed: an audio input sums, the same list, an input that takes any list, an unwired output.
        {2, L"Audio Out", 1, L"Audio In", nullptr},
        {0, L"Mode Out", 2, L"Mode In", nullptr},
        {0, L"Mode Out", 2, L"Loose Mode In", nullptr},
        {1, L"Mode Out", 2, L"Other Mode In", nullptr},
        {0, L"Float Out", 2, L"Float In", nullptr},
    };
    for (const Case& c : cases)
    {
        IPlug* a = Plug(c.aModule, c.a);
        IPlug* b = Plug(c.bModule, c.b);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        std::wstring message = L"stale";
        const bool allowed = CanConnect(a, b, message);
        const std::string what = WStringToUtf8(std::wstring(c.a) + L" -> " + c.b);
        EXPECT_EQ(allowed, c.message == nullptr) << what;
        EXPECT_EQ(message, c.message ? c.message : L"") << what;
    }
}

TEST_F(ConnectionFixture, ASpareContainerPlugAdaptsToEitherDirectionAndType)
{
    IPlug* spare = io->GetPlug(0);
    ASSERT_NE(spare, nullptr);
    ASSERT_TRUE(spare->IsIoPlug());
    std::wstring message;
    EXPECT_TRUE(CanConnect(Plug(0, L"Audio In"), spare, message)) << WStringToUtf8(message);
    // The question before this one must not have fixed the spare's direction or type, since it is
    // now offered the opposite direction with another type.
    EXPECT_TRUE(CanConnect(spare, Plug(0, L"Float Out"), message)) << WStringToUtf8(message);
    // Once paired and wired it is a plug like any other.
    root->CreateLine(Plug(0, L"Audio Out"), spare);
    // Fetched again after the wiring. The plug now carries audio, so a float input no longer fits.
    IPlug* paired = io->GetPlug(0);
    EXPECT_FALSE(CanConnect(paired, Plug(1, L"Float In"), message));
    EXPECT_FALSE(message.empty());
}

TEST(ProjectWriterWires, TheWriterRefusesWhatTheEditorRefusesWithItsMessage)
{
    EnsureTypes();
    ProjectWriter writer(ModuleRegistry::Instance());
    auto* top = writer.AddContainer(writer.Root(), L"Top");
    auto* osc = writer.AddModule(top, L"KvTest Osc", L"Osc");
    auto* other = writer.AddModule(top, L"KvTest Osc", L"Other");
    auto* mixer = writer.AddModule(top, L"KvTest Mixer", L"Mixer");
    struct Case
    {
        ProjectWriter::Plug* from;
        ProjectWriter::Plug* to;
        const wchar_t* message;
    };
    const Case cases[] = {
        {writer.PlugNamed(osc, L"Out"), writer.PlugNamed(osc, L"Pitch"), connect_message::kToItself},
        {writer.PlugNamed(osc, L"Out"), writer.PlugNamed(other, L"Out"), connect_message::kSameDirection},
        {writer.PlugNamed(osc, L"Out"), writer.PlugNamed(mixer, L"Mode"), connect_message::kDifferentTypes},
    };
    for (const Case& c : cases)
    {
        try
        {
            writer.Connect(c.from, c.to);
            ADD_FAILURE() << "no refusal for " << WStringToUtf8(c.message);
        }
        catch (const std::invalid_argument& refused)
        {
            // Searched as a part, since the exception may say more than the message.
            EXPECT_NE(std::string(refused.what()).find(WStringToUtf8(c.message)), std::string::npos)
                << refused.what();
        }
    }
    // A wire the editor draws is written; the same wire twice is refused.
    writer.Connect(writer.PlugNamed(osc, L"Out"), writer.PlugNamed(other, L"Pitch"));
    EXPECT_THROW(writer.Connect(writer.PlugNamed(osc, L"Out"), writer.PlugNamed(other, L"Pitch")),
                 std::invalid_argument);
    // A stored project may hold what the editor refuses.
    EXPECT_NO_THROW(writer.ConnectAsStored(writer.PlugNamed(osc, L"Out"), writer.PlugNamed(osc, L"Pitch")));
    // The self-connection refused in the first row above is now stored, and the project still has
    // to produce output.
    EXPECT_FALSE(writer.Write().empty());
}
