// Any bytes as the state chunk a host hands back to the plug-in, to each example project: the first
// byte picks the project (bits 1-2) and the bank or program form (bit 0). The plug-in takes or refuses
// the chunk through its dispatcher, gives a chunk back and plays a short block; the project's own
// state is restored after each input so that inputs do not depend on one another.
#include "FuzzSupport.h"

#include "catalogue/ModuleRegistry.h"
#include "examples/ExampleProjects.h"
#include "platform/vst/VstAbi.h"
#include "platform/win32/MessageBox.h"
#include "platform/win32/ModulePath.h"
#include "shell/KvVst.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{
VstIntPtr HostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? 2400 : 0;
}

struct Instance
{
    std::unique_ptr<KvVst> plugin;
    std::vector<uint8_t> bank;

    VstIntPtr Dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0)
    {
        AEffect* e = plugin->getAeffect();
        return e->dispatcher(e, opcode, index, value, ptr, opt);
    }
    std::vector<uint8_t> Chunk(bool program)
    {
        void* data = nullptr;
        const VstIntPtr size = Dispatch(effGetChunk, program ? 1 : 0, 0, &data);
        if (size < 0 || (size > 0 && data == nullptr))
            std::abort();
        const auto* bytes = static_cast<const uint8_t*>(data);
        return std::vector<uint8_t>(bytes, bytes + size);
    }
};

constexpr size_t kExampleCount = std::size(kExampleProjects);

std::array<Instance, kExampleCount>& Instances()
{
    static std::array<Instance, kExampleCount> instances = []
    {
        fuzz_support::EnsureRuntime();
        std::array<Instance, kExampleCount> made;
        for (size_t i = 0; i < kExampleCount; ++i)
        {
            const std::string path = fuzz_support::BindProject(
                kExampleProjects[i].make(ModuleRegistry::Instance()), "example" + std::to_string(i));
            SetModuleFilePath(std::filesystem::path(path).wstring());
            bool failed = false;
            made[i].plugin = std::make_unique<KvVst>(&HostCallback, failed);
            if (failed)
                std::abort();
            made[i].Dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
            made[i].Dispatch(effSetBlockSize, 0, 64);
            made[i].Dispatch(effMainsChanged, 0, 1);
            made[i].bank = made[i].Chunk(false);
        }
        return made;
    }();
    return instances;
}
} // namespace

// Each example's bank and program chunks as the plug-in gives them.
void WriteSeeds(fuzz_support::SeedWriter& seeds)
{
    for (size_t i = 0; i < kExampleCount; ++i)
    {
        Instance& instance = Instances()[i];
        seeds.Add(std::string("bank_") + kExampleProjects[i].fileName, uint8_t(i << 1), instance.bank);
        seeds.Add(std::string("program_") + kExampleProjects[i].fileName, uint8_t(i << 1 | 1),
                  instance.Chunk(true));
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    Instance& instance = Instances()[(data[0] >> 1) % kExampleCount];
    const bool program = (data[0] & 1) != 0;
    std::vector<uint8_t> chunk(data + 1, data + size);
    instance.Dispatch(effSetChunk, program ? 1 : 0, VstIntPtr(chunk.size()), chunk.data());
    instance.Chunk(program);

    AEffect* e = instance.plugin->getAeffect();
    std::vector<std::vector<float>> buffers(size_t(std::max(e->numInputs, e->numOutputs) * 2),
                                            std::vector<float>(32, 0.0f));
    std::vector<float*> inputs, outputs;
    for (size_t i = 0; i < buffers.size(); ++i)
        (i % 2 ? outputs : inputs).push_back(buffers[i].data());
    e->processReplacing(e, inputs.data(), outputs.data(), 32);
    for (float* out : outputs)
        for (int i = 0; i < 32; ++i)
            if (!std::isfinite(out[i]))
                std::abort();

    instance.Dispatch(effSetChunk, 0, VstIntPtr(instance.bank.size()), instance.bank.data());
    MessageBoxSink::Clear();
    return 0;
}
