#pragma once

#include <cstdint>
#include <string>

class CFileException;

// A file on disk, read and written in binary. Paths are wide texts as the project stores them:
// '\' is taken as a separator and turned into '/' before the path reaches the OS.
class CFile
{
public:
    enum OpenFlags : unsigned
    {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareCompat = 0x0000,
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeNoInherit = 0x0080,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
        typeText = 0x4000,
        typeBinary = 0x8000,
    };

    enum SeekPosition : unsigned
    {
        begin = 0,
        current = 1,
        end = 2,
    };

    static constexpr int hFileNull = -1;

    CFile() = default;
    // Opens the file or raises CFileException.
    CFile(const std::wstring& fileName, unsigned openFlags);
    virtual ~CFile();

    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // Opens the file; on failure returns false and, when given, fills *pError. Share modes are not
    // enforced; text mode is treated as binary. A file that is already open is closed first.
    virtual bool Open(const std::wstring& fileName, unsigned openFlags, CFileException* pError = nullptr);
    // Opens a read-only file that holds a copy of the bytes (a file carried in memory, served as if it
    // were on disk); name is what GetFilePath answers. False when no such file can be made.
    bool OpenCopyOf(const std::wstring& name, const void* data, size_t size);
    // Reads up to count bytes; fewer only at the end of the file.
    virtual size_t Read(void* buffer, size_t count);
    // Writes all count bytes or raises CFileException.
    virtual void Write(const void* buffer, size_t count);
    // Moves the position; a position before the start raises CFileException (badSeek).
    virtual uint64_t Seek(int64_t offset, unsigned from);
    virtual uint64_t GetPosition() const;
    virtual uint64_t GetLength() const;
    virtual void SetLength(uint64_t newLength);
    virtual void Flush();
    // Closes the file; a failing close raises CFileException.
    virtual void Close();
    // Closes without raising.
    virtual void Abort();

    void SeekToBegin() { Seek(0, begin); }
    uint64_t SeekToEnd() { return Seek(0, end); }
    bool IsOpen() const { return m_hFile != hFileNull; }

    // The path as given to Open.
    const std::wstring& GetFilePath() const { return m_strFileName; }

    // What tells one open file from another, and whether it may still change: two opens of the same
    // unchanged file have equal identities. A copy of a file carried in memory is sealed.
    struct Identity
    {
        uint64_t device = 0;
        uint64_t inode = 0;
        uint64_t size = 0;
        int64_t modified = 0; // nanoseconds
        bool sealed = false;
        bool operator==(const Identity&) const = default;
    };
    // False when the file is not open.
    bool GetIdentity(Identity& identity) const;

protected:
    int m_hFile = hFileNull;
    std::wstring m_strFileName;

private:
    void ThrowOsError(int error) const;
    void CheckOpen() const;
};
