// Any bytes as the project a plug-in file carries, loaded as a host loads the plug-in: the plug-in object
// is built over a file carrying them, resumed, fed a note and a few blocks, suspended and closed. It is
// either refused with a message or plays, and never crashes, hangs, leaks or reads outside the bytes.
//
// Inputs are the archive, optionally followed by its field map (fuzz/ProjectFieldMutator.h); the
// custom mutator (FieldMutatorEntry.cpp) damages whole fields with it, and libFuzzer's own byte
// mutations run on inputs without one.
#include "FuzzSupport.h"

#include "catalogue/ModuleRegistry.h"
#include "fuzz/ProjectFieldMutator.h"
#include "fuzz/ProjectSeeds.h"
#include "gui/Skins.h"
#include "platform/vst/VstAbi.h"
#include "platform/win32/MessageBox.h"
#include "platform/win32/ModulePath.h"
#include "shell/KvVst.h"
#include "shell/TimerService.h"
#include "support/EveryModuleProject.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// Every input builds a whole plug-in with its engine, and so makes and frees large blocks: filling each
// new block and holding freed ones for long costs half the time without finding more here (stray
// reads and writes and leaks are still caught). Handing freed pages back to the system every few
// seconds only makes the next inputs fault them in again. ASAN_OPTIONS given at run time still win.
extern "C" const char* __asan_default_options()
{
    return "max_malloc_fill_size=0:malloc_context_size=8:quarantine_size_mb=32:"
           "allocator_release_to_os_interval_ms=-1";
}

namespace
{
VstIntPtr Host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? 2400 : 0;
}

// A client that stays registered for the whole run, so that the process's timer service and its thread
// start once, as in a host that keeps a plug-in loaded, instead of once per input.
class KeepTimerRunning : public TimerClient
{
public:
    bool OnTimer() override { return true; }
};

void Block(KvVst& plugin, std::vector<float>& buffer)
{
    const int32_t outputs = std::max(plugin.getAeffect()->numOutputs, 1);
    std::vector<float*> channels(size_t(outputs), buffer.data());
    plugin.processReplacing(nullptr, channels.data(), 64);
}
} // namespace

// The seed projects, and the suite's project with one of every module type that makes sound.
void WriteSeeds(fuzz_support::SeedWriter& seeds)
{
    fuzz_support::EnsureRuntime();
    for (const project_fuzz::Seed& seed : project_fuzz::ProjectSeeds(ModuleRegistry::Instance()))
    {
        seeds.Add(seed.name, project_fuzz::Encode(seed.project));
    }
    seeds.Add("every_module.kv1",
              project_fuzz::Encode(project_fuzz::MapWrite("every_module.kv1",
                                                          [](std::vector<ProjectField>* fields) {
                                                              return every_module::EveryModuleProject(
                                                                  ModuleRegistry::Instance(), nullptr,
                                                                  fields);
                                                          })
                                       .project));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_support::EnsureRuntime();
    static KeepTimerRunning keep;
    static const bool kept = (TimerService::Instance().Add(&keep), true);
    (void)kept;
    const size_t archiveSize = project_fuzz::ArchiveSize(data, size);
    // One file, rewritten per input: the plug-in reads its own file, as in a host.
    const std::string path =
        fuzz_support::BindProject(std::vector<uint8_t>(data, data + archiveSize), "project");
    SetModuleFilePath(std::filesystem::path(path).wstring());
    {
        bool failed = false;
        std::unique_ptr<KvVst> plugin(new KvVst(&Host, failed));
        if (!failed)
        {
            std::vector<float> buffer(64, 0.0f);
            plugin->setSampleRate(44100.0f);
            plugin->setBlockSize(64);
            plugin->resume();
            VstMidiEvent note{};
            note.type = kVstMidiType;
            note.byteSize = sizeof(VstMidiEvent);
            note.midiData[0] = char(0x90);
            note.midiData[1] = 60;
            note.midiData[2] = 100;
            std::vector<uint8_t> list(VstEventsSize(1), 0);
            auto* events = reinterpret_cast<VstEvents*>(list.data());
            events->numEvents = 1;
            VstEventPointers(events)[0] = reinterpret_cast<VstEvent*>(&note);
            plugin->processEvents(events);
            Block(*plugin, buffer);
            Block(*plugin, buffer);
            plugin->suspend();
        }
        const bool told = !MessageBoxSink::Messages().empty();
        fuzz_support::CountOutcome(failed ? (told ? "refused with a message" : "refused without a message")
                                          : (told ? "accepted with a message" : "accepted"));
    }
    SetModuleFilePath(L"");
    MessageBoxSink::Clear();
    // The skins a project brings stay in the process-wide skin list, as until a library unloads.
    // Dropped here, each input starts as a freshly loaded library would: a finding replays from its
    // input alone, and skins kept from earlier inputs do not look like this input's leak.
    SkinManager::Instance().DeleteAll();
    return 0;
}
