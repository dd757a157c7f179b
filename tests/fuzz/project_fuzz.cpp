// Any bytes as the project a plug-in file carries. The first byte says whether the rest is the archive
// itself (even) or as the file stores it, scrambled (odd): the loader then either refuses it with a
// message or holds a project, and never crashes, leaks or reads outside the bytes.
#include "FuzzSupport.h"

#include "catalogue/ModuleRegistry.h"
#include "examples/ExampleProjects.h"
#include "platform/win32/MessageBox.h"
#include "platform/win32/Resources.h"
#include "shell/CKorvaneDocBase.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The example projects, plain and scrambled.
void WriteSeeds(fuzz_support::SeedWriter& seeds)
{
    fuzz_support::EnsureRuntime();
    for (const ExampleProject& example : kExampleProjects)
    {
        std::vector<uint8_t> archive = example.make(ModuleRegistry::Instance());
        seeds.Add(std::string("plain_") + example.fileName, 0, archive);
        ScrambleResourceBytes(archive.data(), archive.size());
        seeds.Add(std::string("stored_") + example.fileName, 1, archive);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_support::EnsureRuntime();
    if (size < 1)
        return 0;
    std::vector<uint8_t> bytes(data + 1, data + size);
    if ((data[0] & 1) == 0)
        ScrambleResourceBytes(bytes.data(), bytes.size());
    {
        CKorvaneDocVST document;
        document.LoadProjectBytes(std::move(bytes));
    }
    MessageBoxSink::Clear();
    return 0;
}
