/*
 * Exercises how programs and voice controls are shared along a chain of nested containers. The
 * fixture builds a new document holding root, Top, Inner and Osc, each inside the one before. The
 * tests change a name, program or control at one level and read it at another, so they depend on
 * the nested levels finding the root's preset manager through their parents.
 */
#include "document/DocumentTestSupport.h"

#include "core/HostControls.h"
#include "core/TypedValue.h"
#include "presets/CPatchManager.h"
#include "presets/PatchParameter_base.h"

#include <gtest/gtest.h>

using namespace doctest_types;

namespace
{
class ContainerPresets : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureTypes();
        document.OnNewDocument();
        root = document.GetRoot();
        top = dynamic_cast<CContainer*>(Add(root, L"Container", L"Top"));
        inner = dynamic_cast<CContainer*>(Add(top, L"Container", L"Inner"));
        osc = Add(inner, L"KvTest Osc", L"Osc");
    }

    // The module gets its parent before Initialise runs, so it is already part of the document by
    // then. Passing false marks it as a new object, not a loaded one.
    CUG* Add(CContainer* parent, const wchar_t* typeId, const wchar_t* title)
    {
        CUG* module = ModuleRegistry::Instance().CreateDocumentObject(typeId);
        module->SetTitle(title);
        parent->AddChild(module);
        module->Initialise(false);
        return module;
    }

    // The parameter belongs to the given owner even when the manager is found further up, and the
    // value goes in as four raw bytes for the current program. A failed ASSERT leaves just this
    // helper; the calling test carries on.
    static void SetHostControl(CContainer* owner, int32_t id, int32_t value)
    {
        auto* manager = dynamic_cast<CPatchManager*>(owner->GetPatchManager());
        ASSERT_NE(manager, nullptr);
        PatchParameter_base* parameter = manager->FindOrCreateHostControlParameter(id, true, owner);
        ASSERT_NE(parameter, nullptr);
        parameter->SetField(FT_VALUE, &value, 4, 0, manager->GetCurrentProgram());
    }

    CKorvaneDocBase document;
    CContainer* root = nullptr;
    CContainer* top = nullptr;
    CContainer* inner = nullptr;
    CUG* osc = nullptr;
};
} // namespace

TEST_F(ContainerPresets, OnlyTheRootOwnsAPresetManagerAndTheOthersUseTheChain)
{
    ASSERT_NE(root->GetOwnPatchManager(), nullptr);
    EXPECT_EQ(root->GetOwnPatchManager()->GetOwnerContainer(), root);
    EXPECT_EQ(top->GetOwnPatchManager(), nullptr);
    EXPECT_EQ(top->GetPatchManager(), root->GetOwnPatchManager());
    EXPECT_EQ(osc->GetPatchManager(), root->GetOwnPatchManager());
}

TEST_F(ContainerPresets, VoiceControlsComeFromTheNearestContainerThatSetsThem)
{
    EXPECT_EQ(osc->GetPolyphony(), 6);
    EXPECT_EQ(osc->GetReserveVoices(), 3);
    EXPECT_EQ(osc->GetVoiceAllocationMode(), 768);
    EXPECT_EQ(inner->GetOversamplingFilter(), 4);
    EXPECT_EQ(inner->GetOversamplingRate(), 0);

    // Set on Top, 16 is seen by Inner and Osc below it, while the root above still answers 6.
    SetHostControl(top, HC_POLYPHONY, 16);
    EXPECT_EQ(osc->GetPolyphony(), 16);
    EXPECT_EQ(inner->GetPolyphony(), 16);
    EXPECT_EQ(root->GetPolyphony(), 6);
}

TEST_F(ContainerPresets, CopiedProgramsAreNamedAfterTheCurrentOne)
{
    root->SetProgramName(L"Lead");
    EXPECT_EQ(root->GetProgramName(), L"Lead");
    // The range is inclusive and the copies are numbered from its start: 5 becomes copy 1 and 6
    // becomes copy 2.
    root->CopyPrograms(5, 6);
    EXPECT_EQ(root->GetProgramNameIndexed(5), L"(Copy 1) Lead");
    EXPECT_EQ(root->GetProgramNameIndexed(6), L"(Copy 2) Lead");
    root->SetCurrentProgram(6);
    EXPECT_EQ(root->GetCurrentProgram(), 6);
    EXPECT_EQ(osc->GetParent()->GetCurrentProgram(), 6);
}

TEST_F(ContainerPresets, ProgramsNamesAndChunksOfAContainerUseTheNearestManagerUpTheChain)
{
    auto* manager = dynamic_cast<CPatchManager*>(root->GetOwnPatchManager());
    ASSERT_NE(manager, nullptr);
    top->SetProgramName(L"Lead");
    EXPECT_EQ(manager->GetProgramName(0), L"Lead");
    EXPECT_EQ(top->GetProgramNameIndexed(0), L"Lead");
    top->CopyPrograms(3, 3);
    EXPECT_EQ(manager->GetProgramName(3), L"(Copy 1) Lead");
    inner->SetCurrentProgram(3);
    EXPECT_EQ(manager->GetCurrentProgram(), 3);
    EXPECT_EQ(top->GetProgramName(), L"(Copy 1) Lead");

    // A container with no parameters of its own still has state to give and to take back.
    const uint8_t* data = nullptr;
    const int32_t size = top->GetChunk(&data, false);
    ASSERT_GT(size, 0);
    const std::vector<uint8_t> chunk(data, data + size);
    ASSERT_EQ(root->GetChunk(&data, false), size);
    EXPECT_EQ(std::vector<uint8_t>(data, data + size), chunk);

    // Program 3 is current here, so this renames 3 and the next line renames 0. The restored chunk
    // has to bring back both names.
    top->SetProgramName(L"Changed");
    manager->SetProgramName(L"Other", 0);
    EXPECT_EQ(top->SetChunk(chunk.data(), int32_t(chunk.size()), false), 1);
    EXPECT_EQ(manager->GetProgramName(0), L"Lead");
    EXPECT_EQ(manager->GetProgramName(3), L"(Copy 1) Lead");
}
