/*
 * Exercises the module registry from three sides: registering descriptions directly, loading a
 * serialised block of project descriptions, and sorting plug-in files by extension. The fixture
 * registers one type, ADSR, before each of its tests, so a loaded record with that id becomes a
 * project duplicate while a record with a new id becomes a catalogue entry. RegistryBlock composes
 * such blocks byte by byte and Load passes them to the registry through an archive. Errors end up
 * in MessageBoxSink, which is reached by static calls and outlives a test, so it is cleared first
 * to let message counts start at zero.
 */
#include "CatalogueArchiveBytes.h"

#include "catalogue/InterfaceObject.h"
#include "catalogue/ModuleRegistry.h"
#include "core/LookupTable.h"
#include "engine/ug_base.h"
#include "platform/win32/MessageBox.h"
#include "shell/LoadTimeRegistrations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
class OnePinModule : public ug_base
{
public:
    static IDspObject* Create(Module_Info*) { return new OnePinModule(); }
    ug_base* CreateInstance() override { return new OnePinModule(); }
    void ListInterface(std::vector<InterfaceObject*>& list) override
    {
        // The pin description receives the address of this instance's own member, so that pointer
        // is meaningful only while the instance lives.
        list.push_back(new InterfaceObject(&value, 6, L"Value", 0, 6, L"", L"", 0, L"", nullptr));
    }
    float value = 0.0f;
};

// A description that keeps its module library loaded: a project duplicate of it survives pruning.
class LibraryHoldingInfo : public Module_Info
{
    // Gives the class a runtime class of its own. SetUp registers it, so an archive record that
    // names LibraryHoldingInfo creates this type and not its base.
    DECLARE_SERIAL(LibraryHoldingInfo, Module_Info, 1)

public:
    bool HoldsLoadedDll() const override { return true; }
};

// Counts destructor runs of CountedTable. It is global so that it can still be read once the
// registry that deleted the tables is gone, and it has to be reset before use.
int g_tablesDeleted = 0;

class CountedTable : public LookupTable
{
public:
    ~CountedTable() override { ++g_tablesDeleted; }
};

// A module-registry block: each description's record with one DSP pin, then the null end.
class RegistryBlock
{
public:
    // Appends one description and returns its object index, which Repeat accepts to list the same
    // object again. The order of the values is the format itself: they are written without labels,
    // so moving one shifts the meaning of those after it.
    uint32_t Add(const std::string& className, const std::wstring& id, const std::wstring& pinName)
    {
        // Taken from the description's own NewObject call. The later call for the pin also makes
        // an object, and its index is dropped.
        const uint32_t index = bytes.NewObject(className);
        bytes.Text(id).I32(0).I32(0).I32(0x100).Text(L"").Text(L"").Text(L"");
        bytes.I32(1);
        bytes.NewObject("InterfaceObject");
        bytes.I32(0).Text(pinName).Text(L"").Text(L"").I32(0).I32(6).I32(0).I32(-1).I32(0).I32(-1);
        bytes.I32(0).I32(0);
        return index;
    }
    void Repeat(uint32_t index) { bytes.Reference(index); }
    // Call this once, after the last Add or Repeat. A record added later would lie behind the end
    // mark, and a second call would write another null.
    std::vector<uint8_t> Finish()
    {
        bytes.Null();
        return bytes.bytes;
    }
    CatalogueArchiveBytes bytes;
};

class ModuleRegistryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RegisterSerialisableClasses();
        RegisterRuntimeClass(RUNTIME_CLASS(LibraryHoldingInfo));
        MessageBoxSink::SetEchoToStderr(false);
        MessageBoxSink::Clear();
        // The name string id 402 lets a test tell this description from a later one registered
        // under the same id.
        registry.RegisterModule(new Module_Info(L"ADSR", 402, 144, nullptr, &OnePinModule::Create, 0x1100));
    }

    // A CArchiveException raised while reading passes through to the caller, which the test of a
    // refused block relies on.
    void Load(std::vector<uint8_t> bytes)
    {
        LoadArchive(std::move(bytes), 120290, [&](CArchive& ar) { registry.LoadFromArchive(ar); });
    }

    ModuleRegistry registry;
};
} // namespace

TEST_F(ModuleRegistryTest, SecondRegistrationOfAnIdIsReportedAndTheFirstKept)
{
    Module_Info* first = registry.Find(L"ADSR");
    ASSERT_NE(first, nullptr);
    // The result is true although the new description is not entered, so a caller can't read it as
    // proof that its own object is now in the catalogue.
    EXPECT_TRUE(registry.RegisterModule(new Module_Info(L"ADSR", 1, 2, nullptr, &OnePinModule::Create, 0)));
    EXPECT_EQ(registry.Find(L"ADSR"), first);
    EXPECT_EQ(first->GetNameStringId(), 402);
    ASSERT_EQ(MessageBoxSink::Count(), 1u);
    EXPECT_EQ(MessageBoxSink::Messages()[0].text, L"RegisterModule Error. Module found twice. ADSR");
    EXPECT_EQ(MessageBoxSink::Messages()[0].icon, MessageBoxIcon::Error);
}

TEST_F(ModuleRegistryTest, EmptyIdIsRefusedQuietly)
{
    // An empty id gives false and no message, where a repeated id gives true and one message.
    EXPECT_FALSE(registry.RegisterModule(new Module_Info(L"", 0, 0, nullptr, nullptr, 0)));
    EXPECT_EQ(registry.Find(L""), nullptr);
    EXPECT_EQ(MessageBoxSink::Count(), 0u);
}

TEST_F(ModuleRegistryTest, GetOrCreateMakesAnIdOnlyDescriptionOnce)
{
    Module_Info* made = registry.GetOrCreate(L"New Type");
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->IsCatalogueOwned());
    EXPECT_EQ(made->GetUniqueId(), L"New Type");
    EXPECT_EQ(registry.GetOrCreate(L"New Type"), made);
    EXPECT_EQ(registry.GetOrCreate(L"ADSR"), registry.Find(L"ADSR"));
    EXPECT_EQ(registry.Find(L"adsr"), nullptr) << "ids are case-sensitive";
}

TEST_F(ModuleRegistryTest, UnknownIdsMakeNoDocumentObject)
{
    EXPECT_EQ(registry.CreateDocumentObject(L"KV Voice Mute"), nullptr);
}

TEST_F(ModuleRegistryTest, ProjectDescriptionOfAnUnknownIdBecomesTheCatalogueEntry)
{
    RegistryBlock block;
    block.Add("Module_Info", L"Project Only", L"P");
    Load(block.Finish());
    Module_Info* info = registry.Find(L"Project Only");
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->IsCatalogueOwned());
    EXPECT_EQ(info->FindDspPin(0)->GetName(), L"P");
    EXPECT_TRUE(registry.ProjectDuplicates().empty());
    // A catalogue entry maps to itself, so a caller can translate a description without first
    // asking whether it is a duplicate.
    EXPECT_EQ(registry.CatalogueDescriptionOf(info), info);
}

TEST_F(ModuleRegistryTest, ProjectDuplicateNeverReplacesTheRegisteredType)
{
    // Fetched before the load, so the comparison afterwards shows that the entry is the same
    // object and not an equal one put in its place.
    Module_Info* builtIn = registry.Find(L"ADSR");
    RegistryBlock block;
    block.Add("Module_Info", L"ADSR", L"Old Pin");
    Load(block.Finish());
    EXPECT_EQ(registry.Find(L"ADSR"), builtIn);
    ASSERT_EQ(registry.ProjectDuplicates().size(), 1u);
    Module_Info* duplicate = registry.ProjectDuplicates()[0];
    EXPECT_FALSE(duplicate->IsCatalogueOwned());
    EXPECT_EQ(registry.CatalogueDescriptionOf(duplicate), builtIn) << "where document objects are re-pointed";
}

TEST_F(ModuleRegistryTest, PruningDeletesOnlyDuplicatesNothingUses)
{
    RegistryBlock block;
    // All four records share the id ADSR, so the pin names serve as labels that tell the survivors
    // apart.
    block.Add("Module_Info", L"ADSR", L"Unused");
    block.Add("Module_Info", L"ADSR", L"Module Uses It");
    block.Add("Module_Info", L"ADSR", L"Plug Uses It");
    block.Add("LibraryHoldingInfo", L"ADSR", L"Library");
    Load(block.Finish());
    ASSERT_EQ(registry.ProjectDuplicates().size(), 4u);

    // A document module still pointing at one description, a plug at another's pin description.
    Module_Info* usedByModule = registry.ProjectDuplicates()[1];
    Module_Info* usedByPlug = registry.ProjectDuplicates()[2];
    // Use is counted in two places, on the description and on its pins. Pruning has to respect
    // both, or a plug would be left pointing at a deleted pin description.
    usedByModule->AddReference();
    InterfaceObject* pin = usedByPlug->FindDspPin(0);
    pin->AddReference();

    // Of the four, only the first has no reference and no held library, so three remain, in their
    // loaded order.
    registry.PruneProjectDuplicates();
    std::vector<std::wstring> kept;
    for (Module_Info* info : registry.ProjectDuplicates())
    {
        kept.push_back(info->FindDspPin(0)->GetName());
    }
    EXPECT_EQ(kept, (std::vector<std::wstring>{L"Module Uses It", L"Plug Uses It", L"Library"}));
    EXPECT_EQ(pin->GetName(), L"Plug Uses It") << "the plug's description is still alive";

    // Once released, the next pruning frees them; the library holder stays until unload.
    usedByModule->ReleaseReference();
    pin->ReleaseReference();
    // This pass deletes what usedByModule and pin point at, so neither may be read after it. The
    // check below goes through the list instead.
    registry.PruneProjectDuplicates();
    ASSERT_EQ(registry.ProjectDuplicates().size(), 1u);
    EXPECT_EQ(registry.ProjectDuplicates()[0]->FindDspPin(0)->GetName(), L"Library");
}

TEST_F(ModuleRegistryTest, DescriptionListedTwiceIsKeptAndPrunedOnce)
{
    RegistryBlock block;
    const uint32_t duplicate = block.Add("Module_Info", L"ADSR", L"D");
    const uint32_t fresh = block.Add("Module_Info", L"Fresh", L"F");
    // A repeat is a reference to an object already in the block, so the registry meets the same
    // pointer twice. Taken as new, the duplicate would be listed and deleted twice, and Fresh
    // would look like a duplicate of itself.
    block.Repeat(duplicate);
    block.Repeat(fresh);
    Load(block.Finish());
    EXPECT_EQ(registry.ProjectDuplicates().size(), 1u);
    Module_Info* freshInfo = registry.Find(L"Fresh");
    ASSERT_NE(freshInfo, nullptr);
    registry.PruneProjectDuplicates();
    EXPECT_TRUE(registry.ProjectDuplicates().empty());
    EXPECT_EQ(registry.Find(L"Fresh"), freshInfo) << "the catalogue entry is not pruned as its own duplicate";
    EXPECT_EQ(freshInfo->FindDspPin(0)->GetName(), L"F");
}

TEST_F(ModuleRegistryTest, BlockOfAnotherClassIsRefused)
{
    CatalogueArchiveBytes bytes;
    // A well-formed pin record stands where a description is expected, so the load has to check
    // the class of the object it has read.
    bytes.NewObject("InterfaceObject");
    bytes.I32(0).Text(L"Not a type").Text(L"").Text(L"").I32(0).I32(6).I32(0).I32(-1).I32(0).I32(-1);
    bytes.Null();
    try
    {
        Load(bytes.bytes);
        // FAIL records a fatal failure and returns from the test, so a load that doesn't throw
        // can't pass unnoticed.
        FAIL() << "no exception";
    }
    catch (const CArchiveException& e)
    {
        EXPECT_EQ(e.m_cause, CArchiveException::badClass);
    }
}

TEST_F(ModuleRegistryTest, TypeNeitherRegisteredNorDescribedEndsTheLoadWithAMessage)
{
    EXPECT_EQ(registry.FindForLoad(L"ADSR"), registry.Find(L"ADSR"));
    EXPECT_EQ(MessageBoxSink::Count(), 0u);
    try
    {
        // Unlike Find, which returns null for an unknown id, this call reports the id and then
        // throws.
        registry.FindForLoad(L"Missing Type");
        FAIL() << "no exception";
    }
    catch (const CArchiveException& e)
    {
        EXPECT_EQ(e.m_cause, CArchiveException::badClass);
    }
    ASSERT_EQ(MessageBoxSink::Count(), 1u);
    EXPECT_EQ(MessageBoxSink::Messages()[0].text, ModuleRegistry::UnknownModuleTypeMessage(L"Missing Type"));
    EXPECT_NE(MessageBoxSink::Messages()[0].text.find(L"\"Missing Type\""), std::wstring::npos);
}

TEST_F(ModuleRegistryTest, ExtractedFilesAreSortedByExtension)
{
    struct Case
    {
        const wchar_t* fileName;
        PluginFileKind kind;
    };
    // The match ignores case and looks at the last extension only: archive.dll.zip counts as zip,
    // and the bare name dll has no extension at all.
    const Case cases[] = {
        {L"x.kv1", PluginFileKind::Candidate},
        {L"X.DLL", PluginFileKind::Candidate},
        {L"Synth.Kv1", PluginFileKind::Candidate},
        {L"Filters.kvm", PluginFileKind::ModuleUnavailable},
        {L"Old.KVP", PluginFileKind::ModuleUnavailable},
        {L"drums.wav", PluginFileKind::Ignored},
        {L"dll", PluginFileKind::Ignored},
        {L"archive.dll.zip", PluginFileKind::Ignored},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(registry.RegisterPluginFile(L"", c.fileName, std::wstring(L"/plug/") + c.fileName), c.kind)
            << std::wstring(c.fileName).size();
    }
    // Candidates are listed as a backslash and the file name, given the empty first argument,
    // while unavailable modules are listed by the full path.
    EXPECT_EQ(registry.CandidateFiles(), (std::vector<std::wstring>{L"\\x.kv1", L"\\X.DLL", L"\\Synth.Kv1"}));
    EXPECT_EQ(registry.UnavailableModuleFiles(),
              (std::vector<std::wstring>{L"/plug/Filters.kvm", L"/plug/Old.KVP"}));
    EXPECT_EQ(registry.Modules().size(), 1u) << "no module library is loaded or registered";
    EXPECT_EQ(MessageBoxSink::Count(), 0u);
}

TEST_F(ModuleRegistryTest, ModuleScanIsDoneOnce)
{
    EXPECT_FALSE(registry.IsModuleScanDone());
    registry.SetModuleScanDone();
    EXPECT_TRUE(registry.IsModuleScanDone());
}

TEST(ModuleRegistryLifetime, UnloadDeletesTypesDuplicatesAndRetainedTables)
{
    g_tablesDeleted = 0;
    {
        // The inner scope ends the registry's life before the counter is read.
        ModuleRegistry registry;
        registry.RetainLookupTable(new CountedTable());
        registry.RetainLookupTable(new CountedTable());
        // A null table is ignored, so the size stays at two.
        registry.RetainLookupTable(nullptr);
        EXPECT_EQ(registry.RetainedTables().size(), 2u);
    }
    EXPECT_EQ(g_tablesDeleted, 2);
}

TEST(Utf16OrdinalLess, CharactersPastTheBasicPlaneSortAsSurrogates)
{
    Utf16OrdinalLess less;
    // This relies on a 32-bit wchar_t, where one element holds the whole character. In UTF-16 it
    // is the pair D83C DFB9. As a single number 0x1F3B9 is greater than E000, but its first UTF-16
    // unit is smaller, so a plain comparison of the elements would give the opposite order.
    const std::wstring astral(1, static_cast<wchar_t>(0x1F3B9));
    const std::wstring privateUse(1, static_cast<wchar_t>(0xE000));
    EXPECT_TRUE(less(astral, privateUse)) << "D83C... sorts before E000";
    EXPECT_FALSE(less(privateUse, astral));
    EXPECT_TRUE(less(L"A", L"B"));
    EXPECT_TRUE(less(L"AB", L"ABC"));
    EXPECT_TRUE(less(L"Z", L"a")) << "ordinal, case-sensitive";
    // Equal ids must not compare as less in either direction, as an ordered container requires.
    EXPECT_FALSE(less(L"ADSR", L"ADSR"));
}
