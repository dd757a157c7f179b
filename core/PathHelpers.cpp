/*
 * Takes path texts apart, joins them and checks them, working on the characters alone except where
 * a file is tested for reading. The extension functions share one backward search for the dot, and
 * splitting a path is built on top of them. Nothing here keeps state.
 */
#include "core/PathHelpers.h"

#include "core/StringHelpers.h"
#include "platform/win32/FileSystem.h"

namespace
{
bool IsSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// Index of the '.' that starts the extension, or npos. The first character is never examined.
size_t ExtensionDot(const std::wstring& name)
{
    // The test runs before the decrement, so i goes from size - 1 down to 1 and an empty name
    // skips the loop.
    for (size_t i = name.size(); i-- > 1;)
    {
        // A separator met first means that any dot further left belongs to a folder, as in
        // "a.b/c".
        if (IsSeparator(name[i]))
        {
            return std::wstring::npos;
        }
        if (name[i] == L'.')
        {
            return i;
        }
    }
    return std::wstring::npos;
}
} // namespace

bool FileExists(const std::wstring& path)
{
    return !path.empty() && FileIsReadable(path);
}

std::wstring StripPath(const std::wstring& path)
{
    const size_t last = path.find_last_of(L"\\/");
    return last == std::wstring::npos ? path : path.substr(last + 1);
}

std::wstring StripExtension(const std::wstring& name)
{
    const size_t dot = ExtensionDot(name);
    return dot == std::wstring::npos ? name : name.substr(0, dot);
}

std::wstring GetExtensionLower(const std::wstring& name)
{
    const std::wstring lower = ToLower(name);
    const size_t dot = ExtensionDot(lower);
    return dot == std::wstring::npos ? std::wstring() : lower.substr(dot + 1);
}

void SplitPath(const std::wstring& path, std::wstring& folder, std::wstring& title, std::wstring& extension)
{
    extension = GetExtensionLower(path);
    const std::wstring withoutExtension = StripExtension(path);
    title = StripPath(withoutExtension);
    // For "C:\a\B.WAV" the stripped text has 6 characters and the title 1, so the folder is the
    // first 5. path is read after extension and title are written, so neither may be the same
    // string as path.
    folder = path.substr(0, withoutExtension.size() - title.size());
}

std::wstring CombinePathAndFile(const std::wstring& folder, const std::wstring& file)
{
    std::wstring result = folder;
    if (!result.empty() && !IsSeparator(result.back()))
    {
        // Keep the folder's own style: a folder written with '/' goes on with '/'.
        const size_t last = result.find_last_of(L"\\/");
        result.push_back(last != std::wstring::npos && result[last] == L'/' ? L'/' : L'\\');
    }
    if (!file.empty() && IsSeparator(file.front()))
    {
        // The second argument is a start position: the text from index 1 on is appended.
        result.append(file, 1);
    }
    else
    {
        result.append(file);
    }
    return result;
}

bool PathClimbsOut(const std::wstring& path)
{
    size_t start = 0;
    while (start <= path.size())
    {
        size_t end = start;
        while (end < path.size() && !IsSeparator(path[end]))
        {
            ++end;
        }
        // The whole component must match, so "a..b" does not count. After a trailing separator
        // start equals the size, which compare accepts as an empty component.
        if (path.compare(start, end - start, L"..") == 0)
        {
            return true;
        }
        start = end + 1;
    }
    return false;
}
