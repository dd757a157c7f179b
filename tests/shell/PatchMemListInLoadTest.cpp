// "PatchMemListIn_B" keeps a list choice per program. Loaded from a project, with its "List Out" wired to a
// list or not, at the top level or in a sub-container, every program keeps the value the project stored,
// the current one included: in the bank chunk, in getParameter and in the host's display, also after the
// engine is rebuilt; and a fresh instance given that chunk, on the host's GUI thread or another, holds the
// same.

#include "shell/PluginFixture.h"

#include "catalogue/ModuleRegistry.h"
#include "core/Datatype.h"
#include "document/CContainer.h"
#include "document/writer/ProjectWriter.h"
#include "presets/CPatchManager.h"
#include "presets/PatchParameter_base.h"
#include "support/ModuleSearch.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace patch_mem_list_in
{
using namespace plugin_test;

constexpr int32_t kPrograms = 4;
// The entries of a "System Command2"'s command list, by value.
const char* const kCommands[] = {"", "edit", "explore", "find"};

struct Case
{
    bool wired;
    bool inSubContainer;
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info)
{
    return std::string(info.param.wired ? "Wired" : "Unwired") +
           (info.param.inSubContainer ? "InSubContainer" : "AtTopLevel");
}

// Values 1, 2, 3 in programs 0, 1, 2; program 3 keeps the default. Wired, "List Out" takes the command
// list of a "System Command2".
std::vector<uint8_t> MemoryProject(const Case& c)
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvPm";
    writer.GetHeader().pluginFlags = 1;
    writer.GetHeader().programCount = kPrograms;
    auto* top = writer.AddContainer(writer.Root(), L"Top");
    writer.AddModule(top, L"KV Patch Automator", L"Automator");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Left");
    ProjectWriter::Container* home = c.inSubContainer ? writer.AddContainer(top, L"Inner") : top;
    auto* memory = writer.AddModule(home, L"PatchMemListIn_B", L"Memory");
    if (c.wired)
    {
        auto* command = writer.AddModule(home, L"System Command2", L"Command");
        writer.Connect(writer.PlugNamed(command, L"Command"), writer.PlugNamed(memory, L"List Out"));
    }
    for (int32_t p = 0; p < 3; ++p)
        writer.SetParameterValue(memory, 0, p, std::to_wstring(p + 1));
    return writer.Write();
}

class PatchMemListInLoadThreads : public PluginFixture<::testing::TestWithParam<Case>>
{
protected:
    static PatchParameter_base* ValueOf(PluginUnderTest& p)
    {
        CUG* memory = FindTitled(p->TopContainer(), L"Memory");
        auto* container = memory != nullptr ? dynamic_cast<CContainer*>(memory->GetParent()) : nullptr;
        auto* manager =
            container != nullptr ? dynamic_cast<CPatchManager*>(container->GetPatchManager()) : nullptr;
        return manager != nullptr ? manager->FindParameter(memory, 0) : nullptr;
    }
    // Each program as the host reads it after choosing it: the stored value, getParameter, the display.
    // Wired, the value has the list's entries: the host's display names them and getParameter spreads them.
    static void ExpectStoredValues(PluginUnderTest& p, bool wired, const char* how)
    {
        SCOPED_TRACE(how);
        AEffect* e = p->getAeffect();
        PatchParameter_base* value = ValueOf(p);
        ASSERT_NE(value, nullptr);
        ASSERT_GE(value->vstIndex, 0) << "the value is a host parameter";
        const int32_t expected[kPrograms] = {1, 2, 3, 0};
        std::vector<float> normalised;
        for (int32_t program = 0; program < kPrograms; ++program)
        {
            SCOPED_TRACE("program " + std::to_string(program));
            EXPECT_EQ(value->GetValueAsInt(FT_VALUE, 0, program), expected[program]) << "stored";
            e->dispatcher(e, effSetProgram, 0, program, nullptr, 0.0f);
            EXPECT_EQ(value->GetValueAsInt(FT_VALUE, 0, -1), expected[program]) << "current";
            char text[80] = {};
            e->dispatcher(e, effGetParamDisplay, value->vstIndex, 0, text, 0.0f);
            if (wired)
            {
                EXPECT_EQ(std::string(text), kCommands[expected[program]]) << "the host's display";
            }
            normalised.push_back(p->getParameter(value->vstIndex));
        }
        for (int32_t program = 1; program < kPrograms && wired; ++program)
            EXPECT_NE(normalised[size_t(program)], normalised[size_t(program - 1)])
                << "getParameter differs between programs " << program - 1 << " and " << program;
        e->dispatcher(e, effSetProgram, 0, 0, nullptr, 0.0f);
    }
};

TEST_P(PatchMemListInLoadThreads, EveryProgramKeepsItsStoredValueAndABankChunkCarriesThem)
{
    LoadPlugin(MemoryProject(GetParam()));
    ExpectStoredValues(*plugin, GetParam().wired, "loaded from the project");
    // The host switches it on, then rebuilds the engine at another rate.
    (*plugin)->setSampleRate(44100.0f);
    effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
    plugin->Block(256);
    effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
    (*plugin)->setSampleRate(48000.0f);
    effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
    plugin->Block(256);
    ExpectStoredValues(*plugin, GetParam().wired, "the engine rebuilt");

    void* data = nullptr;
    const auto size = effect->dispatcher(effect, effGetChunk, 0, 0, &data, 0.0f);
    ASSERT_GT(size, 0);
    const std::vector<uint8_t> chunk(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    BoundFile otherFile(MemoryProject(GetParam()));
    for (bool otherThread : {false, true})
    {
        PluginUnderTest other(otherFile);
        ASSERT_NE(other.Get(), nullptr);
        AEffect* into = other->getAeffect();
        other->setSampleRate(44100.0f);
        other->resume();
        // The host changes the program and restores the chunk on its GUI thread or another one.
        VstIntPtr taken = 0;
        auto restore = [&]
        {
            into->dispatcher(into, effSetProgram, 0, 2, nullptr, 0.0f);
            taken = into->dispatcher(into, effSetChunk, 0, VstIntPtr(chunk.size()),
                                     const_cast<uint8_t*>(chunk.data()), 0.0f);
        };
        if (otherThread)
            std::thread(restore).join();
        else
            restore();
        ASSERT_EQ(taken, 1);
        other.Block(256);
        ExpectStoredValues(other, GetParam().wired,
                           otherThread ? "a fresh instance given the bank chunk on another thread"
                                       : "a fresh instance given the bank chunk");
    }
}

INSTANTIATE_TEST_SUITE_P(WiredOrNot, PatchMemListInLoadThreads,
                         ::testing::Values(Case{false, false}, Case{true, false}, Case{false, true},
                                           Case{true, true}),
                         CaseName);
} // namespace patch_mem_list_in
