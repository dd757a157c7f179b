// Any bytes as module-description XML read into a catalogue of its own.
#include "FuzzSupport.h"

#include "catalogue/ModuleRegistry.h"
#include "platform/win32/MessageBox.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_support::EnsureRuntime();
    {
        ModuleRegistry registry;
        registry.ReadPluginListXml(std::string(reinterpret_cast<const char*>(data), size));
    }
    MessageBoxSink::Clear();
    return 0;
}
