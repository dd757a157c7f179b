/*
 * Loads shared libraries through dlopen and its companions, offered as Win32-style functions and
 * as an owning class built on them. A failure leaves its text in a per-thread buffer, which
 * GetLastLibraryError copies out. A success does not clear that text, so read it only after a call
 * has failed.
 */
#include "platform/win32/DynamicLibrary.h"

#include "platform/win32/CodePages.h"
#include "platform/win32/FileSystem.h"

#include <algorithm>
#include <utility>

#include <dlfcn.h>

namespace
{
// A fixed buffer: a thread-local object with a destructor would keep this library from unloading.
constexpr size_t kErrorLength = 512;
constinit thread_local wchar_t lastError[kErrorLength] = {};

void SetError(const std::wstring& text)
{
    // Cuts the text at 511 characters; copy adds no terminator, so it is written separately.
    const size_t length = std::min(text.size(), kErrorLength - 1);
    text.copy(lastError, length);
    lastError[length] = L'\0';
}

void TakeError(const char* fallback)
{
    // dlerror gives a pending message once and clears it. The callers empty it before their own
    // call, so that an older failure is not reported as theirs.
    const char* text = ::dlerror();
    SetError(Utf8ToWString(text != nullptr ? text : fallback));
}
} // namespace

HMODULE LoadLibraryW(const std::wstring& path)
{
    if (path.empty())
    {
        SetError(L"empty library path");
        return nullptr;
    }
    ::dlerror();
    HMODULE handle = ::dlopen(ToNativePath(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        TakeError("library could not be loaded");
    }
    return handle;
}

void* GetProcAddress(HMODULE module, const char* name)
{
    if (module == nullptr || name == nullptr)
    {
        SetError(L"no library or no symbol name");
        return nullptr;
    }
    ::dlerror();
    void* address = ::dlsym(module, name);
    if (address == nullptr)
    {
        TakeError("symbol not found");
    }
    return address;
}

bool FreeLibrary(HMODULE module)
{
    if (module == nullptr)
    {
        SetError(L"no library");
        return false;
    }
    ::dlerror();
    if (::dlclose(module) != 0)
    {
        TakeError("library could not be released");
        return false;
    }
    return true;
}

std::wstring GetLastLibraryError()
{
    return lastError;
}

DynamicLibrary::DynamicLibrary(const std::wstring& path)
{
    Load(path);
}

DynamicLibrary::~DynamicLibrary()
{
    Release();
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr))
{
}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept
{
    if (this != &other)
    {
        Release();
        // Clearing the source leaves a single owner, so the load is released once.
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

bool DynamicLibrary::Load(const std::wstring& path)
{
    // The old library goes first, so a failed load leaves the object empty, and pointers obtained
    // earlier from Symbol must not be used past this point.
    Release();
    handle_ = LoadLibraryW(path);
    return handle_ != nullptr;
}

void DynamicLibrary::Release()
{
    if (handle_ != nullptr)
    {
        FreeLibrary(handle_);
        handle_ = nullptr;
    }
}

void* DynamicLibrary::Symbol(const char* name) const
{
    return GetProcAddress(handle_, name);
}
