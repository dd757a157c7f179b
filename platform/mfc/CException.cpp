/*
 * Builds and throws the exceptions used by the archive and file code. A cause number selects a
 * fixed text for the base class, while the number itself and the file name stay available as
 * members. File errors also keep the system's error number, which OsErrorToCause can turn into a
 * cause beforehand. The AfxThrow functions throw by value, so handlers should catch by reference.
 */
#include "platform/mfc/CException.h"

#include <cerrno>

namespace
{
// The cause is a plain int, so a number without a case still gets a text instead of failing.
std::string ArchiveCauseText(int cause)
{
    switch (cause)
    {
        case CArchiveException::genericException:
            return "archive: damaged or unsupported data";
        case CArchiveException::readOnly:
            return "archive: storing into an archive opened for loading";
        case CArchiveException::endOfFile:
            return "archive: unexpected end of file";
        case CArchiveException::writeOnly:
            return "archive: loading from an archive opened for storing";
        // CArchive raises this for a full object map too, not only for a bad reference.
        case CArchiveException::badIndex:
            return "archive: object reference to nothing";
        case CArchiveException::badClass:
            return "archive: unknown or unexpected class";
        case CArchiveException::badSchema:
            return "archive: class schema not accepted";
        case CArchiveException::bufferFull:
            return "archive: buffer full";
        default:
            return "archive: error";
    }
}

std::string FileCauseText(int cause)
{
    switch (cause)
    {
        case CFileException::fileNotFound:
            return "file: not found";
        case CFileException::badPath:
            return "file: bad path";
        case CFileException::tooManyOpenFiles:
            return "file: too many open files";
        case CFileException::accessDenied:
            return "file: access denied";
        case CFileException::invalidFile:
            return "file: not open";
        case CFileException::directoryFull:
            return "file: directory full";
        case CFileException::badSeek:
            return "file: bad seek";
        case CFileException::hardIO:
            return "file: input/output error";
        case CFileException::sharingViolation:
            return "file: sharing violation";
        case CFileException::lockViolation:
            return "file: lock violation";
        case CFileException::diskFull:
            return "file: disk full";
        case CFileException::endOfFile:
            return "file: end of file";
        // Both none and genericException end up here, as neither has a case of its own.
        default:
            return "file: error";
    }
}
} // namespace

CArchiveException::CArchiveException(int cause, std::wstring fileName)
    : CException(ArchiveCauseText(cause)), m_cause(cause), m_strFileName(std::move(fileName))
{
}

// The cause and osError are stored as given and not checked against each other; the caller has to
// pass a matching pair.
CFileException::CFileException(int cause, long osError, std::wstring fileName)
    : CException(FileCauseText(cause)), m_cause(cause), m_lOsError(osError),
      m_strFileName(std::move(fileName))
{
}

// Maps an errno value to the nearest cause. Several errors share one cause, so the original number
// cannot be recovered from the result and should be passed on as osError.
int CFileException::OsErrorToCause(int error)
{
    switch (error)
    {
        case 0:
            return none;
        case ENOENT:
            return fileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
        case EISDIR:
            return badPath;
        case EMFILE:
        case ENFILE:
            return tooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EROFS:
        // A file that already exists counts as a refusal, the same as missing rights or a
        // read-only volume.
        case EEXIST:
            return accessDenied;
        case EBADF:
            return invalidFile;
        case ESPIPE:
        // EINVAL is taken as a bad seek whichever call set it.
        case EINVAL:
        case EOVERFLOW:
            return badSeek;
        case EIO:
            return hardIO;
        // Set when a program file that is being executed is opened for writing, the closest match
        // to a sharing conflict.
        case ETXTBSY:
            return sharingViolation;
        case ENOSPC:
        // A file size limit or a used-up quota also counts as a full disk, even if the volume has
        // space left.
        case EFBIG:
        case EDQUOT:
            return diskFull;
        default:
            return genericException;
    }
}

CMemoryException::CMemoryException() : CException("out of memory") {}

void AfxThrowArchiveException(int cause, const std::wstring& fileName)
{
    throw CArchiveException(cause, fileName);
}

void AfxThrowFileException(int cause, long osError, const std::wstring& fileName)
{
    throw CFileException(cause, osError, fileName);
}

// CArchive::ReadObject calls this in place of std::bad_alloc, so its callers see one exception
// type for lack of memory.
void AfxThrowMemoryException()
{
    throw CMemoryException();
}
