// Any bytes as a VST preset (fxp) or bank (fxb) file, by the first byte: bit 0 picks the reader (the
// hosted plug-in module's parameter form, or the command-line host's reader of every form applied to
// a stand-in plug-in), bit 1 a program or a bank. Either reader refuses with a message and changes
// nothing, or applies values only within the target's programs and parameters.
#include "FuzzSupport.h"

#include "presets/FxParamsFile.h"
#include "tools/kvhost/FxFile.h"
#include "tools/kvhost/PluginHost.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
// Four programs of three parameters, as the module's parameter form sees a hosted plug-in.
class Target : public IFxParamsTarget
{
public:
    int32_t FxUniqueId() override { return 0x4B76467A; }
    int32_t FxVersion() override { return 1; }
    int32_t FxProgramCount() override { return kPrograms; }
    int32_t FxParameterCount() override { return kParameters; }
    int32_t FxCurrentProgram() override { return program_; }
    bool FxSelectProgram(int32_t program) override
    {
        if (program < 0 || program >= kPrograms)
            std::abort(); // the reader promised to stay within the program list
        program_ = program;
        return true;
    }
    std::wstring FxProgramName() override { return names_[program_]; }
    void FxSetProgramName(const std::wstring& name) override { names_[program_] = name; }
    float FxGetParameter(int32_t index) override { return values_[program_][Checked(index)]; }
    void FxSetParameter(int32_t index, float value) override { values_[program_][Checked(index)] = value; }

private:
    static constexpr int32_t kPrograms = 4;
    static constexpr int32_t kParameters = 3;
    static int32_t Checked(int32_t index)
    {
        if (index < 0 || index >= kParameters)
            std::abort();
        return index;
    }
    int32_t program_ = 0;
    std::wstring names_[kPrograms];
    float values_[kPrograms][kParameters] = {};
};
} // namespace

namespace
{
PluginHost& StubHost()
{
    static std::unique_ptr<PluginHost> host = std::make_unique<PluginHost>(KV_FUZZ_STUB_PLUGIN);
    return *host;
}

void SetProgramChunks(bool chunks)
{
    AEffect* effect = StubHost().Effect();
    effect->flags =
        chunks ? (effect->flags | effFlagsProgramChunks) : (effect->flags & ~effFlagsProgramChunks);
}
} // namespace

// Both readers' files in every form, with values and names set.
void WriteSeeds(fuzz_support::SeedWriter& seeds)
{
    Target target;
    for (int32_t p = 0; p < 4; ++p)
    {
        target.FxSelectProgram(p);
        target.FxSetProgramName(L"Program " + std::to_wstring(p));
        for (int32_t i = 0; i < 3; ++i)
            target.FxSetParameter(i, 0.25f * float(p + i));
    }
    target.FxSelectProgram(1);
    seeds.Add("params_bank.fxb", 0, FxParamsFile::Write(target, false));
    seeds.Add("params_program.fxp", 2, FxParamsFile::Write(target, true));

    PluginHost& host = StubHost();
    AEffect* effect = host.Effect();
    for (int32_t p = 0; p < 4; ++p)
    {
        host.Dispatch(effSetProgram, 0, p);
        char name[] = "Stub 0";
        name[5] = char('0' + p);
        host.Dispatch(effSetProgramName, 0, 0, name);
        for (int32_t i = 0; i < 3; ++i)
            effect->setParameter(effect, i, 0.125f * float(p + i));
    }
    SetProgramChunks(false);
    seeds.Add("host_params_bank.fxb", 1, FxFile::Save(host, true));
    seeds.Add("host_params_program.fxp", 3, FxFile::Save(host, false));
    std::vector<uint8_t> chunk{'s', 't', 'a', 't', 'e', 0, 1, 2};
    host.Dispatch(effSetChunk, 0, VstIntPtr(chunk.size()), chunk.data());
    SetProgramChunks(true);
    seeds.Add("host_chunk_bank.fxb", 3, FxFile::Save(host, true));
    seeds.Add("host_chunk_program.fxp", 3, FxFile::Save(host, false));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool hostReader = (data[0] & 1) != 0;
    const bool program = (data[0] & 2) != 0;
    if (!hostReader)
    {
        Target target;
        std::wstring error;
        if (!FxParamsFile::Read(target, program, data + 1, size - 1, error) && error.empty())
            std::abort();
        FxParamsFile::Write(target, program);
        return 0;
    }
    PluginHost& host = StubHost();
    SetProgramChunks(program);
    try
    {
        FxFile::Load(host, std::vector<uint8_t>(data + 1, data + size));
    }
    catch (const std::runtime_error& e)
    {
        if (e.what()[0] == '\0')
            std::abort();
    }
    // Writing back what was applied; a chunk plug-in holding an empty chunk is refused with a message.
    for (const bool bank : {false, true})
    {
        try
        {
            FxFile::Save(host, bank);
        }
        catch (const std::runtime_error& e)
        {
            if (e.what()[0] == '\0')
                std::abort();
        }
    }
    return 0;
}
