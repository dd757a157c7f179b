#pragma once

#include <exception>
#include <string>

// The exceptions of the archive and file layer. They are thrown by value and caught by reference;
// the plug-in boundary catches std::exception, so every one of them carries a readable what().
class CException : public std::exception
{
public:
    const char* what() const noexcept override { return message_.c_str(); }

protected:
    explicit CException(std::string message) : message_(std::move(message)) {}

private:
    std::string message_;
};

// Raised by CArchive: a damaged, short or mismatched archive, or an operation the archive's direction
// does not allow.
class CArchiveException : public CException
{
public:
    // The values are those of the archive's own error codes.
    enum
    {
        none = 0,
        genericException = 1,
        readOnly = 2,  // storing into a loading archive
        endOfFile = 3, // fewer bytes than a field needs
        writeOnly = 4, // loading from a storing archive, or reading a store-only record
        badIndex = 5,  // an object or class tag that names nothing (or the wrong kind of entry)
        badClass = 6,  // an unknown class, or an object of another class than asked for
        badSchema = 7, // a stored schema the class does not accept
        bufferFull = 8,
    };

    explicit CArchiveException(int cause = none, std::wstring fileName = {});

    int m_cause;
    std::wstring m_strFileName;
};

// Raised by CFile and CMemFile.
class CFileException : public CException
{
public:
    enum
    {
        none = 0,
        genericException = 1,
        fileNotFound = 2,
        badPath = 3,
        tooManyOpenFiles = 4,
        accessDenied = 5,
        invalidFile = 6,
        removeCurrentDir = 7,
        directoryFull = 8,
        badSeek = 9,
        hardIO = 10,
        sharingViolation = 11,
        lockViolation = 12,
        diskFull = 13,
        endOfFile = 14,
    };

    explicit CFileException(int cause = none, long osError = 0, std::wstring fileName = {});

    // The cause that best describes an errno value.
    static int OsErrorToCause(int error);

    int m_cause;
    long m_lOsError;
    std::wstring m_strFileName;
};

// Raised when memory for an object, a buffer or a growing memory file cannot be had.
class CMemoryException : public CException
{
public:
    CMemoryException();
};

[[noreturn]] void AfxThrowArchiveException(int cause, const std::wstring& fileName = {});
[[noreturn]] void AfxThrowFileException(int cause, long osError = 0, const std::wstring& fileName = {});
[[noreturn]] void AfxThrowMemoryException();
