#pragma once

#include <string>

// Loading shared libraries (module and plug-in DLLs) in the Win32 forms.

using HMODULE = void*;

// Loads a library; the path's '\' become '/'. A path without a separator is searched for as the system
// searches for libraries. Symbols are resolved at once and kept local to the library, so that two
// libraries exporting the same names do not bind to each other. Null on failure.
HMODULE LoadLibraryW(const std::wstring& path);

// The address of an exported symbol, or null.
void* GetProcAddress(HMODULE module, const char* name);

// Releases one load of the library. False for a null handle or when the system refuses.
bool FreeLibrary(HMODULE module);

// The system's text for the last failure of LoadLibraryW, GetProcAddress or FreeLibrary on this thread.
std::wstring GetLastLibraryError();

// Owns one load of a library and releases it on destruction.
class DynamicLibrary
{
public:
    DynamicLibrary() = default;
    explicit DynamicLibrary(const std::wstring& path);
    ~DynamicLibrary();

    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Releases what is held, then loads path. False on failure (GetLastLibraryError tells why).
    bool Load(const std::wstring& path);
    void Release();
    // Drops the handle without releasing the load (process exit: the system unloads everything).
    void Abandon() { handle_ = nullptr; }

    bool IsLoaded() const { return handle_ != nullptr; }
    HMODULE Handle() const { return handle_; }

    void* Symbol(const char* name) const;

    // The symbol as a function pointer of type F, or null.
    template<class F>
    F Function(const char* name) const
    {
        return reinterpret_cast<F>(Symbol(name));
    }

private:
    HMODULE handle_ = nullptr;
};
