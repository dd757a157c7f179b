#pragma once

#include "platform/mfc/CException.h"

#include <string>

// A project that cannot be read for a reason the archive itself does not see (a record of the wrong
// kind where a plug or container is needed, an object whose module type cannot be known). It is an
// archive exception, so every reader's clean-up runs; the loader shows its text.
class ProjectLoadError : public CArchiveException
{
public:
    explicit ProjectLoadError(std::wstring text)
        : CArchiveException(CArchiveException::badClass), m_text(std::move(text))
    {
    }
    const std::wstring& Text() const { return m_text; }

private:
    std::wstring m_text;
};

// Load-only records refuse a storing archive.
void ThrowIfStoring(const class CArchive& ar);
