#pragma once

#include "hosting/Ctl_VST_Plugin.h"
#include "hosting/VstPluginLoader.h"
#include "hosting/parameter_vst.h"
#include "hosting/ug_vst_plugin.h"
#include "platform/win32/CodePages.h"
#include "platform/win32/MessageBox.h"

#include "ProbeReport.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// Debian's dpf-plugins-vst: a stereo reverb and a synth.
inline const std::wstring kReverbPath = L"/usr/lib/vst/MaFreeverb-vst.so";
inline const std::wstring kSynthPath = L"/usr/lib/vst/Kars-vst.so";
// Our own probe library (tests/hosting/plugins).
inline const std::wstring kProbePath = L"" KV_PROBE_VST_PLUGIN_PATH;

// A data folder of its own for the test's life, named as the folder of hosted plug-ins, holding copies
// of the reverb (as "MaFreeverb-vst.so") and the probe (as "Probe.so").
class GuestFolder
{
public:
    explicit GuestFolder(const std::string& prefix)
        : path(std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid())))
    {
        namespace fs = std::filesystem;
        fs::create_directories(path);
        fs::copy_file(fs::path(kReverbPath), path / "MaFreeverb-vst.so",
                      fs::copy_options::overwrite_existing);
        fs::copy_file(fs::path(kProbePath), path / "Probe.so", fs::copy_options::overwrite_existing);
        SetHostedPluginFolder(path.wstring());
        MessageBoxSink::Clear();
    }
    ~GuestFolder()
    {
        SetHostedPluginFolder(L"");
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
        MessageBoxSink::Clear();
    }
    GuestFolder(const GuestFolder&) = delete;
    GuestFolder& operator=(const GuestFolder&) = delete;

    const std::filesystem::path path;
};

// The probe's record of what it was told; the library (a copy may sit elsewhere) is already loaded,
// so this only finds it.
inline ProbeReport* OpenProbeReport(const std::wstring& path = kProbePath)
{
    void* handle = ::dlopen(WStringToUtf8(path).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
    {
        return nullptr;
    }
    auto report = reinterpret_cast<ProbeReportFunction>(::dlsym(handle, "ProbeVstReport"));
    ::dlclose(handle);
    return report != nullptr ? report() : nullptr;
}

// A host for one loader; MIDI the plug-in sends goes to the DSP module when one is set.
class TestPluginHost : public VST_HostApp
{
public:
    void RequestIdle() override { ++idleRequests; }
    void CancelIdle() override { ++idleCancels; }
    void ProcessEvents(VstEvents* events) override
    {
        if (module != nullptr)
        {
            module->ProcessEventsFromPlugin(events);
        }
    }
    VstTimeInfo* GetTime(VstIntPtr) override { return &time; }
    int32_t GetSampleRate() override { return sampleRate; }
    int32_t GetBlockSize() override { return blockSize; }
    int32_t FileSelector(int32_t, const std::wstring&, std::wstring& path) override
    {
        path = chosenPath;
        return chosen ? 1 : 0;
    }

    ug_vst_plugin* module = nullptr;
    int32_t sampleRate = 44100; // 4321 makes the probe library refuse to load
    int32_t blockSize = 64;
    int idleRequests = 0;
    int idleCancels = 0;
    bool chosen = true;
    std::wstring chosenPath = L"/tmp/chosen.wav";
    VstTimeInfo time{};
};

// Parameters of one loaded plug-in with a record of what their watchers were told.
class TestParameterHost : public VstParameterHost
{
public:
    struct Notice
    {
        int32_t handle;
        int32_t field;
        std::vector<uint8_t> data;
    };

    explicit TestParameterHost(VstPluginLoader& pluginLoader) : loader(pluginLoader)
    {
        for (int32_t i = 0; i < loader.GetParameterCount(); ++i)
        {
            owned.push_back(std::make_unique<parameter_vst>(*this, i));
        }
    }
    VstPluginLoader& PluginLoader() override { return loader; }
    void NotifyParameterWatchers(int32_t handle, int32_t field, int32_t, const void* data,
                                 int32_t size) override
    {
        const auto* bytes = static_cast<const uint8_t*>(data);
        notices.push_back({handle, field, std::vector<uint8_t>(bytes, bytes + (bytes ? size : 0))});
    }
    void OnControllerMapChanged() override { ++mapChanges; }
    void EditControllerAssignment(parameter_vst& parameter) override { edited = &parameter; }

    std::vector<parameter_vst*> Parameters() const
    {
        std::vector<parameter_vst*> list;
        for (const auto& p : owned)
        {
            list.push_back(p.get());
        }
        return list;
    }

    VstPluginLoader& loader;
    std::vector<std::unique_ptr<parameter_vst>> owned;
    std::vector<Notice> notices;
    int mapChanges = 0;
    parameter_vst* edited = nullptr;
};
