#pragma once
// A synth project around a module type of the SDK-built test library: the tests of that library's
// per-voice behaviour fill its top container.

#include "shell/PluginTestSupport.h"
#include "support/TestSdk3GainType.h"

#include "catalogue/ModuleRegistry.h"
#include "document/writer/ProjectWriter.h"
#include "platform/win32/FileSystem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A module type of the test library as the project that uses it describes it.
struct Sdk3TestType
{
    std::wstring id;
    std::string xml;          // the library's description of the type
    std::wstring libraryName; // the name the library file is embedded under
    int32_t graphicsKind = 0;
    bool hasGui = false;
};

// A synth whose top container "Poly" holds the patch automator and the MIDI input and audio output pairs;
// `fill(writer, top, midiIn, audioOut)` adds the rest, given the inner ends of those pairs. The test
// library is embedded. The type is in the catalogue only while the project is written (unless it was
// there before): the project carries its own description.
template<class Fill>
std::vector<uint8_t> Sdk3SynthProject(const wchar_t* uniqueId, const Sdk3TestType& described, Fill fill)
{
    plugin_test::EnsureRegistered();
    bool made = false;
    Module_Info* type = DescribeTestSdk3Type(described.id, described.xml, described.libraryName,
                                             described.graphicsKind, described.hasGui, made);
    std::vector<uint8_t> bytes;
    {
        ProjectWriter writer(ModuleRegistry::Instance());
        writer.GetHeader().uniqueIdText = uniqueId;
        writer.GetHeader().pluginFlags = 1; // a synth
        auto* top = writer.AddContainer(writer.Root(), L"Poly");
        auto* topIo = writer.AddModule(top, L"IO Mod", L"IO");
        writer.AddModule(top, L"KV Patch Automator", L"Automator");
        auto midiIn = writer.PairContainerIo(top, topIo, 0, DT_MIDI, L"MIDI In");
        auto audioOut = writer.PairContainerIo(top, topIo, 1, DT_AUDIO, L"Audio Out");
        fill(writer, top, midiIn.second, audioOut.second);
        std::vector<uint8_t> library;
        EXPECT_TRUE(ReadFileBytes(L"" KV_TEST_SDK3_MODULE_PATH, 64 << 20, library));
        writer.AddEmbeddedFile(L"C:\\Modules\\" + described.libraryName, std::move(library));
        bytes = writer.Write();
    }
    if (made)
    {
        ForgetTestSdk3Type(type, described.id);
    }
    return bytes;
}
