// The two symbols the plug-in exports. Everything else is hidden, so that several copies of the
// plug-in, each carrying its own project, live side by side in one host process.

#include "platform/vst/VstAbi.h"
#include "shell/KvVst.h"
#include "shell/LoadTimeRegistrations.h"

#define KV_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{
AEffect* CreateEffect(audioMasterCallback audioMaster)
{
    if (audioMaster == nullptr)
    {
        return nullptr;
    }
    try
    {
        // A host that does not answer its version is refused.
        if (audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0)
        {
            return nullptr;
        }
        RunLoadTimeRegistrations();
        bool failed = false;
        auto* plugin = new KvVst(audioMaster, failed);
        if (failed)
        {
            delete plugin;
            return nullptr;
        }
        return plugin->getAeffect();
    }
    catch (...)
    {
        return nullptr;
    }
}
} // namespace

KV_EXPORT AEffect* VSTPluginMain(audioMasterCallback audioMaster)
{
    return CreateEffect(audioMaster);
}

// The older hosts look for "main"; the label keeps the compiler from treating it as a program entry.
KV_EXPORT AEffect* main_plugin(audioMasterCallback audioMaster) asm("main");
KV_EXPORT AEffect* main_plugin(audioMasterCallback audioMaster)
{
    return CreateEffect(audioMaster);
}
