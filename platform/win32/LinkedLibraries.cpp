#include "platform/win32/LinkedLibraries.h"

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace
{
// Once per load of this library: a later load has a fresh copy and marks again, a no-op for libraries
// already kept.
std::atomic<bool> g_kept{false};

// The names in this binary's DT_NEEDED entries, read from its own dynamic section.
std::vector<const char*> NeededNames(const link_map* self)
{
    std::vector<const char*> needed;
    const ElfW(Dyn)* dynamic = self->l_ld;
    if (dynamic == nullptr)
        return needed;
    uintptr_t strings = 0;
    for (const ElfW(Dyn)* entry = dynamic; entry->d_tag != DT_NULL; ++entry)
    {
        if (entry->d_tag == DT_STRTAB)
            strings = entry->d_un.d_ptr;
    }
    if (strings == 0)
        return needed;
    // glibc relocates the table's address in place on x86_64; loaders that leave it as linked do not.
    if (strings < self->l_addr)
        strings += self->l_addr;
    for (const ElfW(Dyn)* entry = dynamic; entry->d_tag != DT_NULL; ++entry)
    {
        if (entry->d_tag == DT_NEEDED)
            needed.push_back(reinterpret_cast<const char*>(strings + entry->d_un.d_val));
    }
    return needed;
}
} // namespace

void KeepLinkedLibrariesLoaded()
{
    if (g_kept.exchange(true))
        return;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&KeepLinkedLibrariesLoaded), &info) == 0 || info.dli_fname == nullptr)
        return;
    // One more reference to this library, given back below. In a program linked with the runtime itself
    // it names the program or nothing: its libraries stay anyway.
    void* self = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (self == nullptr)
        return;
    link_map* map = nullptr;
    if (dlinfo(self, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr)
    {
        // A kept library keeps what it needs in turn, so the direct names are enough.
        for (const char* name : NeededNames(map))
        {
            if (void* library = dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE))
                dlclose(library);
        }
    }
    dlclose(self);
}
