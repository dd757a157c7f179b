// Any bytes as the state chunk a host hands back to the plug-in, to each seed project of the project
// target (the examples and the projects that reach what they leave out): the first byte picks the
// project (bits 1-7) and the bank or program form (bit 0). The plug-in takes or refuses the chunk
// through its dispatcher, gives a chunk back and plays a short block; the project's own state is
// restored after each input so that inputs do not depend on one another.
//
// Inputs are the first byte and the chunk, optionally followed by the chunk's field map
// (fuzz/ProjectFieldMutator.h), which the shared custom mutator (FieldMutatorEntry.cpp) damages field
// by field. The map follows the layout the plug-in's patch manager writes.
#include "FuzzSupport.h"

#include "catalogue/ModuleRegistry.h"
#include "fuzz/ProjectFieldMutator.h"
#include "fuzz/ProjectSeeds.h"
#include "platform/vst/VstAbi.h"
#include "platform/win32/MessageBox.h"
#include "platform/win32/ModulePath.h"
#include "shell/KvVst.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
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

// The fields of a chunk as the patch manager writes it: its magic, the parameter handles, the program
// names, then per parameter its type, its values (one per program kept: numbers of one width, texts or
// sized blocks), its automation id and its SysEx text. What cannot be followed stays one Bytes field.
class ChunkFieldMap
{
public:
    explicit ChunkFieldMap(project_fuzz::MappedProject& mapped) : a(mapped.archive), fields(mapped.fields) {}

    // True when the whole chunk was followed.
    bool Walk()
    {
        const bool whole = Header() && Parameters();
        if (at < a.size())
            Field(a.size() - at, ProjectFieldKind::Bytes);
        return whole;
    }

private:
    bool Header()
    {
        if (!Number(4))
            return false;
        const int64_t handles = Int32(at);
        if (!Number(4) || handles < 0)
            return false;
        for (int64_t i = 0; i < handles; ++i)
            if (!Number(4))
                return false;
        const int64_t programs = Int32(at);
        if (!Number(4) || programs < 0)
            return false;
        for (int64_t i = 0; i < programs; ++i)
            if (!Text())
                return false;
        return true;
    }
    bool Parameters()
    {
        while (at < a.size())
        {
            if (!Number(4)) // the type
                return false;
            const int64_t count = Int32(at);
            if (!Number(4) || count < 0 || !Values(size_t(count)) || !Number(4) || !Text())
                return false;
        }
        return true;
    }
    // The values end where the automation id comes before the SysEx text.
    bool Values(size_t count)
    {
        if (count == 0)
            return true;
        if (IsText(at))
        {
            for (size_t i = 0; i < count; ++i)
                if (!Text())
                    return false;
            return true;
        }
        for (const size_t width : {4, 1, 2, 8})
            if (IsText(at + width * count + 4))
            {
                for (size_t i = 0; i < count; ++i)
                    Number(width);
                return true;
            }
        const size_t from = at;
        const size_t fieldsBefore = fields.size();
        for (size_t i = 0; i < count; ++i)
        {
            const int64_t size = Int32(at);
            if (!Number(4) || size < 0 || (size > 0 && !Field(size_t(size), ProjectFieldKind::Bytes)))
            {
                at = from;
                fields.resize(fieldsBefore);
                return false;
            }
        }
        return true;
    }

    int64_t Int32(size_t p) const
    {
        return p + 4 <= a.size() ? int64_t(int32_t(project_fuzz::GetU32(&a[p]))) : -1;
    }
    bool IsText(size_t p) const
    {
        return p + 4 <= a.size() && a[p] == 0xFF && a[p + 1] == 0xFE && a[p + 2] == 0xFF;
    }
    bool Field(size_t size, ProjectFieldKind kind)
    {
        if (size == 0 || at + size > a.size())
            return false;
        fields.push_back({uint32_t(at), uint32_t(size), kind, uint32_t(at + size)});
        at += size;
        return true;
    }
    bool Number(size_t size) { return Field(size, ProjectFieldKind::Number); }
    // The short forms only: a length below 0xFF, or below 0xFFFF after an 0xFF.
    bool Text()
    {
        if (!IsText(at))
            return false;
        size_t header = 4;
        size_t length = a[at + 3];
        if (length == 0xFF)
        {
            if (at + 6 > a.size())
                return false;
            header = 6;
            length = size_t(a[at + 4]) | size_t(a[at + 5]) << 8;
            if (length == 0xFFFF)
                return false;
        }
        return Field(header + 2 * length, ProjectFieldKind::Text);
    }

    const std::vector<uint8_t>& a;
    std::vector<ProjectField>& fields;
    size_t at = 0;
};

struct Instance
{
    std::string name;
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
    // The chunk a host is given, with its field map; false when the map does not reach its end.
    bool MappedChunk(bool program, project_fuzz::MappedProject& mapped)
    {
        mapped.archive = Chunk(program);
        mapped.fields.clear();
        return ChunkFieldMap(mapped).Walk();
    }
};

std::vector<Instance>& Instances()
{
    static std::vector<Instance> instances = []
    {
        fuzz_support::EnsureRuntime();
        std::vector<Instance> made;
        for (const project_fuzz::Seed& seed : project_fuzz::ProjectSeeds(ModuleRegistry::Instance()))
        {
            const std::string path = fuzz_support::BindProject(seed.project.archive, seed.name);
            SetModuleFilePath(std::filesystem::path(path).wstring());
            bool failed = false;
            Instance instance;
            instance.name = seed.name;
            instance.plugin = std::make_unique<KvVst>(&HostCallback, failed);
            if (failed)
                continue; // a project the plug-in refuses has no state to restore
            instance.Dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
            instance.Dispatch(effSetBlockSize, 0, 64);
            instance.Dispatch(effMainsChanged, 0, 1);
            instance.bank = instance.Chunk(false);
            made.push_back(std::move(instance));
        }
        MessageBoxSink::Clear();
        if (made.empty())
            std::abort();
        return made;
    }();
    return instances;
}
} // namespace

// Each seed project's bank and program chunks as the plug-in gives them, with their field maps.
void WriteSeeds(fuzz_support::SeedWriter& seeds)
{
    for (size_t i = 0; i < Instances().size(); ++i)
    {
        Instance& instance = Instances()[i];
        for (const bool program : {false, true})
        {
            project_fuzz::MappedProject mapped;
            if (!instance.MappedChunk(program, mapped))
                std::fprintf(stderr, "chunk_fuzz: the chunk of %s is mapped only in part\n",
                             instance.name.c_str());
            // The first byte picks the project and form; it is not a field of the chunk.
            mapped.archive.insert(mapped.archive.begin(), uint8_t(i << 1 | (program ? 1 : 0)));
            for (ProjectField& f : mapped.fields)
            {
                ++f.offset;
                ++f.end;
            }
            seeds.Add((program ? "program_" : "bank_") + instance.name, project_fuzz::Encode(mapped));
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t archiveSize = project_fuzz::ArchiveSize(data, size);
    if (archiveSize < 1)
        return 0;
    Instance& instance = Instances()[(data[0] >> 1) % Instances().size()];
    const bool program = (data[0] & 1) != 0;
    std::vector<uint8_t> chunk(data + 1, data + archiveSize);
    const bool taken =
        instance.Dispatch(effSetChunk, program ? 1 : 0, VstIntPtr(chunk.size()), chunk.data()) != 0;
    const bool told = !MessageBoxSink::Messages().empty();
    fuzz_support::CountOutcome(taken ? (told ? "accepted with a message" : "accepted")
                                     : (told ? "refused with a message" : "refused without a message"));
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
