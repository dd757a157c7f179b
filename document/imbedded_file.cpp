/*
 * Reads a file carried in a project and writes it out under a bare file name. Serialize fills name
 * and bytes; WriteToFolder reduces the name to its last component, then keeps or replaces what
 * lies at the target.
 */
#include "document/imbedded_file.h"

#include "document/ProjectLoadError.h"
#include "platform/mfc/ArchiveString.h"
#include "platform/mfc/CArchive.h"
#include "platform/win32/FileSecurity.h"
#include "platform/win32/FileSystem.h"

void imbedded_file::Serialize(CArchive& ar)
{
    ThrowIfStoring(ar);
    m_name = ReadWString(ar);
    int32_t length = 0;
    ar >> length;
    // Checked before the cast to size_t, which would turn -1 into an enormous length.
    if (length < 0)
    {
        throw ProjectLoadError(L"The project is damaged: an embedded file has a negative length.");
    }
    ar.ReadBytes(m_data, size_t(length));
}

std::wstring imbedded_file::GetSafeFileName() const
{
    // "a\b/c.dll" gives "c.dll"; a name ending in a separator gives an empty one and is refused.
    const size_t cut = m_name.find_last_of(L"\\/");
    const std::wstring last = cut == std::wstring::npos ? m_name : m_name.substr(cut + 1);
    if (last.empty() || last == L"." || last == L"..")
    {
        return {};
    }
    return last;
}

std::wstring imbedded_file::WriteToFolder(const std::wstring& folder, int64_t referenceTime) const
{
    const std::wstring name = GetSafeFileName();
    if (name.empty())
    {
        return {};
    }
    // Joined without a separator, so folder must already end with one.
    const std::wstring target = folder + name;
    if (IsRegularFileNotLink(target))
    {
        std::vector<uint8_t> existing;
        // The extra byte of the limit lets a longer file show up as different.
        if (ReadFileBytes(target, m_data.size() + 1, existing) && existing == m_data)
        {
            return target;
        }
        // What lies here may be loaded as code: a file that differs from the project's bytes survives
        // only when nobody but the user could have put it there.
        if (referenceTime <= GetFileLastWriteTime(target) && FolderIsPrivateToUser(folder) &&
            FileIsPrivateToUser(target))
        {
            return target;
        }
    }
    if (!ReplaceFileBytes(target, m_data.data(), m_data.size()))
    {
        return {};
    }
    return target;
}
