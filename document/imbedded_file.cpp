#include "document/imbedded_file.h"

#include "platform/mfc/ArchiveString.h"
#include "document/ProjectLoadError.h"
#include "platform/mfc/CArchive.h"
#include "platform/mfc/CFile.h"
#include "platform/win32/FileSystem.h"

void imbedded_file::Serialize(CArchive& ar)
{
    ThrowIfStoring(ar);
    m_name = ReadWString(ar);
    int32_t length = 0;
    ar >> length;
    if (length < 0)
    {
        throw ProjectLoadError(L"The project is damaged: an embedded file has a negative length.");
    }
    // Read in steps so that a length larger than the archive fails at its end instead of allocating
    // whatever the damaged field says.
    constexpr size_t kStep = 1 << 20;
    size_t remaining = size_t(length);
    m_data.clear();
    while (remaining > 0)
    {
        const size_t chunk = remaining < kStep ? remaining : kStep;
        const size_t at = m_data.size();
        m_data.resize(at + chunk);
        ar.Read(m_data.data() + at, chunk);
        remaining -= chunk;
    }
}

std::wstring imbedded_file::GetSafeFileName() const
{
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
    const std::wstring target = folder + name;
    const int64_t existing = FileIsReadable(target) ? GetFileLastWriteTime(target) : 0;
    if (referenceTime > existing || !FileIsReadable(target))
    {
        CFile file;
        if (!file.Open(target, CFile::modeCreate | CFile::modeWrite | CFile::typeBinary))
        {
            return {};
        }
        try
        {
            if (!m_data.empty())
            {
                file.Write(m_data.data(), m_data.size());
            }
            file.Close();
        }
        catch (const CException&)
        {
            file.Abort();
            return {};
        }
    }
    return target;
}
