#include "examples/poly_synth.h"

#include "core/HostControls.h"
#include "fuzz/ProjectFieldMutator.h"
#include "platform/mfc/CArchive.h"
#include "shell/DamagedProjectPlay.h"
#include "shell/PluginTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace plugin_test;
using namespace damaged_project;

namespace
{
// A top container whose sub-container runs at four times the rate: a tone inside it feeds the
// plug-in's output through both containers' boundaries.
std::vector<uint8_t> OversampledContainerProject(ModuleRegistry& registry, std::vector<ProjectField>* fields)
{
    ProjectWriter writer(registry);
    writer.GetHeader().uniqueIdText = L"KvOv";
    auto* top = writer.AddContainer(writer.Root(), L"Top");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto audio = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Audio Out");
    auto* sub = writer.AddContainer(top, L"Oversampled");
    writer.SetHostControl(sub, HC_OVERSAMPLING_RATE, 4);
    auto* subIo = writer.AddModule(sub, L"IO Mod", L"IO");
    auto subAudio = writer.PairContainerIo(sub, subIo, 1, DT_AUDIO, L"Out");
    auto* tone = writer.AddModule(sub, L"1 KHz Tone", L"Tone");
    writer.Connect(writer.PlugNamed(tone, L"Signal Out"), subAudio.second);
    writer.Connect(subAudio.first, audio.second);
    return writer.Write(kCurrentFileVersion, fields);
}

struct DamageBase
{
    std::string name;
    project_fuzz::MappedProject project;
};

std::vector<DamageBase> DamageBases()
{
    ModuleRegistry& registry = ModuleRegistry::Instance();
    std::vector<DamageBase> bases(2);
    bases[0].name = "poly synth";
    bases[0].project.archive = PolySynthProject(registry, &bases[0].project.fields);
    bases[1].name = "oversampled container";
    bases[1].project.archive = OversampledContainerProject(registry, &bases[1].project.fields);
    return bases;
}

uint16_t TagAt(const std::vector<uint8_t>& bytes, size_t at)
{
    return uint16_t(bytes[at] | bytes[at + 1] << 8);
}

// What the reference fields of an archive say, counted as a reader counts its map.
struct ReferenceField
{
    size_t field = 0;         // index into the project's fields
    std::string className;    // of the new object it makes; empty for null and back references
    uint32_t objectIndex = 0; // the map index of that new object
    bool backReference = false;
};

std::vector<ReferenceField> ReadReferences(const project_fuzz::MappedProject& p)
{
    std::vector<ReferenceField> references;
    std::map<uint32_t, std::string> classes;
    uint32_t next = 1;
    for (size_t i = 0; i < p.fields.size(); ++i)
    {
        const ProjectField& f = p.fields[i];
        if (f.kind != ProjectFieldKind::Reference)
        {
            continue;
        }
        ReferenceField r;
        r.field = i;
        const uint16_t tag = TagAt(p.archive, f.offset);
        if (tag == CArchive::kNewClassTag)
        {
            const uint16_t length = TagAt(p.archive, f.offset + 4);
            classes[next] =
                std::string(p.archive.begin() + f.offset + 6, p.archive.begin() + f.offset + 6 + length);
            r.className = classes[next++];
            r.objectIndex = next++;
        }
        else if (tag == CArchive::kBigObjectTag)
        {
            const uint32_t big = project_fuzz::GetU32(&p.archive[f.offset + 2]);
            if (big & CArchive::kBigClassTag)
            {
                r.className = classes[big & ~CArchive::kBigClassTag];
                r.objectIndex = next++;
            }
            else
            {
                r.backReference = true;
            }
        }
        else if (tag & CArchive::kClassTag)
        {
            r.className = classes[tag & ~CArchive::kClassTag];
            r.objectIndex = next++;
        }
        else
        {
            r.backReference = tag != CArchive::kNullTag;
        }
        references.push_back(r);
    }
    return references;
}

// The field of each wire's destination: the last reference directly inside a wire's record (its type,
// then its source and destination plugs).
std::vector<size_t> WireDestinations(const project_fuzz::MappedProject& p)
{
    const std::vector<ReferenceField> references = ReadReferences(p);
    std::vector<size_t> destinations;
    for (size_t w = 0; w < references.size(); ++w)
    {
        if (references[w].className != "CLine2")
        {
            continue;
        }
        const ProjectField& wire = p.fields[references[w].field];
        size_t last = 0;
        uint32_t skipTo = 0; // the end of the nested record being stepped over
        for (size_t r = w + 1; r < references.size(); ++r)
        {
            const ProjectField& f = p.fields[references[r].field];
            if (f.offset >= wire.end)
            {
                break;
            }
            if (f.offset < skipTo)
            {
                continue;
            }
            last = references[r].field;
            skipTo = f.end;
        }
        destinations.push_back(last);
    }
    return destinations;
}

struct Swap
{
    std::string what;
    std::vector<uint8_t> archive;
};

// Every reference field in the other form: a back reference (or null's neighbour) becomes `01 80`, a new
// object of the first class; a new object's class tag (with its class header, when it brings one)
// becomes a back reference to the object enclosing it, so that its body is read as what follows.
std::vector<Swap> ReferenceSwaps(const project_fuzz::MappedProject& p)
{
    const std::vector<ReferenceField> references = ReadReferences(p);
    std::vector<Swap> swaps;
    std::vector<std::pair<uint32_t, uint32_t>> open; // (end, object index) of the records around
    for (const ReferenceField& r : references)
    {
        const ProjectField& f = p.fields[r.field];
        while (!open.empty() && open.back().first <= f.offset)
        {
            open.pop_back();
        }
        if (r.backReference)
        {
            Swap swap{"back reference at " + std::to_string(f.offset) + " to 01 80", p.archive};
            swap.archive[f.offset] = 0x01;
            swap.archive[f.offset + 1] = 0x80;
            swaps.push_back(std::move(swap));
        }
        else if (!r.className.empty())
        {
            if (!open.empty())
            {
                const std::vector<uint8_t> tag = project_fuzz::BackReference(open.back().second);
                Swap swap{r.className + " at " + std::to_string(f.offset) +
                              " to a reference to its enclosing object",
                          p.archive};
                swap.archive.erase(swap.archive.begin() + f.offset, swap.archive.begin() + f.offset + f.size);
                swap.archive.insert(swap.archive.begin() + f.offset, tag.begin(), tag.end());
                swaps.push_back(std::move(swap));
            }
            open.emplace_back(f.end, r.objectIndex);
        }
    }
    return swaps;
}
} // namespace

// A wire whose destination, a back reference to a plug read earlier, says "new object of the first
// class" makes a container inside the wire's record. Reading on, that container meets references to
// plugs whose own records are still open further up; taking one as its own gave it two owners, and the
// failed load deleted it twice. Each such project is refused with a message, and a sound one still
// loads afterwards.
TEST(ProjectReferenceDamage, AWireDestinationTurnedIntoANewContainerIsRefusedWithAMessage)
{
    EnsureRegistered();
    for (const DamageBase& base : DamageBases())
    {
        const std::vector<size_t> destinations = WireDestinations(base.project);
        ASSERT_GE(destinations.size(), 2u) << base.name;
        int swapped = 0;
        for (size_t field : destinations)
        {
            const ProjectField& f = base.project.fields[field];
            const uint16_t tag = TagAt(base.project.archive, f.offset);
            if (tag == CArchive::kNullTag || tag >= CArchive::kBigObjectTag)
            {
                continue; // a new plug: the table below covers it
            }
            SCOPED_TRACE(base.name + ": wire destination at " + std::to_string(f.offset));
            std::vector<uint8_t> bytes = base.project.archive;
            bytes[f.offset] = 0x01;
            bytes[f.offset + 1] = 0x80;
            MessageBoxSink::Clear();
            EXPECT_FALSE(LoadAndPlay(bytes));
            EXPECT_GT(MessageBoxSink::Count(), 0u);
            ++swapped;
        }
        EXPECT_GT(swapped, 0) << base.name;
        MessageBoxSink::Clear();
        EXPECT_TRUE(LoadAndPlay(base.project.archive)) << base.name;
        EXPECT_EQ(MessageBoxSink::Count(), 0u);
    }
}

// Every reference field of the bases in the other form: back references as new objects of the first
// class, new objects' class tags as references to the object around them. Each damaged project is
// refused with a message or plays; under the sanitizers none leaks or frees anything twice.
TEST(ProjectReferenceDamage, EveryReferenceAndClassTagSwappedIsRefusedWithAMessageOrPlays)
{
    EnsureRegistered();
    int refused = 0;
    for (const DamageBase& base : DamageBases())
    {
        const std::vector<Swap> swaps = ReferenceSwaps(base.project);
        ASSERT_GT(swaps.size(), 20u) << base.name;
        for (const Swap& swap : swaps)
        {
            SCOPED_TRACE(base.name + ": " + swap.what);
            MessageBoxSink::Clear();
            if (!LoadAndPlay(swap.archive))
            {
                ++refused;
                EXPECT_GT(MessageBoxSink::Count(), 0u) << "a refused project tells the user why";
            }
        }
    }
    EXPECT_GT(refused, 0);
}
