#pragma once

#include "document/DocumentLoadTracker.h"
#include "platform/mfc/CObject.h"

#include <cstdint>
#include <string>
#include <vector>

// A file carried inside the project: a name (which may hold a path) and the file's bytes.
class imbedded_file : public CObject, public LoadTracked
{
    DECLARE_SERIAL(imbedded_file, CObject, 1)

public:
    imbedded_file() = default;
    imbedded_file(std::wstring name, std::vector<uint8_t> data)
        : m_name(std::move(name)), m_data(std::move(data))
    {
    }

    // Load only: the name, an int32 length and that many bytes.
    void Serialize(CArchive& ar) override;

    const std::wstring& GetName() const { return m_name; }
    const std::vector<uint8_t>& GetData() const { return m_data; }
    int32_t GetLength() const { return int32_t(m_data.size()); }

    // The name's last component on both separators; empty for a name that would leave the folder
    // ("", "." and "..").
    std::wstring GetSafeFileName() const;

    // Writes the bytes to folder + the name's last component unless the file there already holds them.
    // A different file is kept only when it is newer than referenceTime (whole seconds) and both it and
    // the folder belong to the user and are not writable by others; otherwise it is replaced (a link at
    // the target is replaced, never followed). Answers the target path, also when nothing was written;
    // an empty path when the target cannot be written or the name is refused.
    std::wstring WriteToFolder(const std::wstring& folder, int64_t referenceTime) const;

    bool IsAdopted() const override { return m_adopted; }
    void SetAdopted(bool adopted) { m_adopted = adopted; }

private:
    std::wstring m_name;
    std::vector<uint8_t> m_data;
    bool m_adopted = false;
};
