/*
 * Moves bytes between a CFile and one buffer, and on top of that reads and writes graphs of
 * objects in which repeated classes and objects become map indexes. ReadObject has ReadClass
 * decode the tag, then creates and maps the object and runs its Serialize, which may come back
 * into ReadObject; WriteObject and WriteClass mirror this. Both sides must hand out indexes in the
 * same order, a class before its first object, or later references name the wrong entry. While a
 * record is read, an OpenRecord on the stack marks its object for IsArchiveRecordOpen.
 */
#include "platform/mfc/CArchive.h"

#include "platform/mfc/ArchiveOpenRecords.h"
#include "platform/mfc/CFile.h"

#include <cstring>
#include <exception>
#include <new>

namespace
{
// The records being read on this thread, innermost first: a chain through the readers' stack frames,
// so the thread holds nothing that needs destroying.
class OpenRecord
{
public:
    explicit OpenRecord(const CObject* object) : object_(object), outer_(innermost_) { innermost_ = this; }
    // Restoring the outer link is right only if records end in reverse order of their start, so an
    // OpenRecord must stay a local variable.
    ~OpenRecord() { innermost_ = outer_; }
    OpenRecord(const OpenRecord&) = delete;
    OpenRecord& operator=(const OpenRecord&) = delete;

    static bool Holds(const CObject* object)
    {
        for (const OpenRecord* record = innermost_; record != nullptr; record = record->outer_)
        {
            if (record->object_ == object)
            {
                return true;
            }
        }
        return false;
    }

private:
    const CObject* object_;
    OpenRecord* outer_;
    static thread_local OpenRecord* innermost_;
};
constinit thread_local OpenRecord* OpenRecord::innermost_ = nullptr;
} // namespace

bool IsArchiveRecordOpen(const CObject* object)
{
    return object != nullptr && OpenRecord::Holds(object);
}

// The count of exceptions in flight is kept so that the destructor can tell an unwinding that
// began later from one already under way here.
CArchive::CArchive(CFile* pFile, unsigned mode, size_t bufferSize)
    : file_(pFile), mode_(mode), buffer_(bufferSize < 16 ? 16 : bufferSize),
      uncaughtAtStart_(std::uncaught_exceptions())
{
    if (file_ == nullptr)
    {
        AfxThrowArchiveException(CArchiveException::genericException);
    }
    // Kept as a copy, so that errors raised after Close or Abort can still name the file.
    fileName_ = file_->GetFilePath();
}

CArchive::~CArchive()
{
    if (file_ != nullptr && IsStoring() && (mode_ & bNoFlushOnDelete) == 0 &&
        std::uncaught_exceptions() <= uncaughtAtStart_)
    {
        // An exception leaving a destructor would end the program, so a failed flush is swallowed
        // here.
        try
        {
            Flush();
        }
        catch (...)
        {
        }
    }
    file_ = nullptr;
}

void CArchive::Flush()
{
    if (file_ == nullptr)
    {
        return;
    }
    if (IsLoading())
    {
        if (bufferEnd_ > bufferPos_)
        {
            // With 4096 bytes buffered and 100 consumed, the file moves back by 3996.
            file_->Seek(-static_cast<int64_t>(bufferEnd_ - bufferPos_), CFile::current);
        }
        bufferPos_ = bufferEnd_ = 0;
    }
    else
    {
        if (bufferPos_ != 0)
        {
            // Forget the bytes before writing: if the write fails they must not be written twice.
            const size_t n = bufferPos_;
            bufferPos_ = 0;
            file_->Write(buffer_.data(), n);
        }
        file_->Flush();
    }
}

void CArchive::Close()
{
    if (file_ == nullptr)
    {
        return;
    }
    Flush();
    // Reached only if Flush succeeded; when it raises, the archive stays attached to the file.
    file_ = nullptr;
}

void CArchive::Abort()
{
    // Buffered bytes are dropped. Later calls to Flush and Close do nothing, while Read and Write
    // raise genericException.
    file_ = nullptr;
    bufferPos_ = bufferEnd_ = 0;
}

size_t CArchive::Read(void* buffer, size_t count)
{
    CheckLoading();
    auto* out = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < count)
    {
        if (bufferPos_ == bufferEnd_)
        {
            const size_t left = count - done;
            // With a 4096-byte buffer holding 100 bytes, a request for 10000 copies those 100 and
            // reads the other 9900 straight into the caller's memory. A short direct read goes
            // round the loop again, and the rest may then pass through the buffer.
            if (left >= buffer_.size())
            {
                // Large blocks skip the buffer.
                const size_t n = file_->Read(out + done, left);
                if (n == 0)
                {
                    ThrowArchive(CArchiveException::endOfFile);
                }
                done += n;
                continue;
            }
            FillBuffer();
            if (bufferEnd_ == 0)
            {
                ThrowArchive(CArchiveException::endOfFile);
            }
        }
        const size_t n = std::min(count - done, bufferEnd_ - bufferPos_);
        std::memcpy(out + done, buffer_.data() + bufferPos_, n);
        bufferPos_ += n;
        done += n;
    }
    return count;
}

void CArchive::ReadBytes(std::vector<uint8_t>& out, size_t count)
{
    // Steps that double from 64 KiB: a short archive costs at most about twice what it holds.
    out.clear();
    // A count of 300 KiB is read as 64, 128 and 108 KiB. Each step must arrive in full before out
    // grows again.
    size_t step = size_t(1) << 16;
    while (out.size() < count)
    {
        const size_t at = out.size();
        const size_t n = std::min(count - at, step);
        out.resize(at + n);
        Read(out.data() + at, n);
        step *= 2;
    }
}

void CArchive::Write(const void* buffer, size_t count)
{
    CheckStoring();
    const auto* in = static_cast<const unsigned char*>(buffer);
    while (count > 0)
    {
        // Only an empty buffer may be bypassed, or these bytes would overtake those still waiting.
        // With 10 bytes waiting in a 4096-byte buffer, a block of 5000 first adds 4086 to fill and
        // write it, then leaves 914 buffered.
        if (bufferPos_ == 0 && count >= buffer_.size())
        {
            file_->Write(in, count);
            return;
        }
        const size_t n = std::min(count, buffer_.size() - bufferPos_);
        std::memcpy(buffer_.data() + bufferPos_, in, n);
        bufferPos_ += n;
        in += n;
        count -= n;
        if (bufferPos_ == buffer_.size())
        {
            // A full buffer is emptied at once, so the loop has room for at least one byte on each
            // pass. The position is reset before the write for the same reason as in Flush.
            bufferPos_ = 0;
            file_->Write(buffer_.data(), buffer_.size());
        }
    }
}

CArchive& CArchive::operator>>(bool& v)
{
    // Read through a byte, because copying a value other than 0 or 1 into a bool would be
    // undefined.
    uint8_t byte;
    ReadLe(byte);
    v = byte != 0;
    return *this;
}

uint32_t CArchive::ReadCount()
{
    uint16_t count16;
    *this >> count16;
    if (count16 != 0xFFFF)
    {
        return count16;
    }
    uint32_t count32;
    *this >> count32;
    if (count32 != 0xFFFFFFFF)
    {
        return count32;
    }
    uint64_t count64;
    *this >> count64;
    // Past this check the value fits 32 bits, so the cast below loses nothing.
    if ((count64 >> 32) != 0)
    {
        ThrowArchive(CArchiveException::genericException);
    }
    return static_cast<uint32_t>(count64);
}

void CArchive::WriteCount(uint64_t count)
{
    // 65534 is the largest count stored in 16 bits; 65535 is the escape value itself and so takes
    // the 32-bit form.
    if (count < 0xFFFF)
    {
        *this << static_cast<uint16_t>(count);
        return;
    }
    *this << static_cast<uint16_t>(0xFFFF);
    if (count < 0xFFFFFFFF)
    {
        *this << static_cast<uint32_t>(count);
        return;
    }
    *this << static_cast<uint32_t>(0xFFFFFFFF) << count;
}

const CRuntimeClass* CArchive::ReadClass(const CRuntimeClass* requested, uint32_t* pSchema, uint32_t* pObTag)
{
    CheckLoading();
    EnsureLoadMap();

    uint16_t wordTag;
    *this >> wordTag;
    uint32_t tag;
    if (wordTag == kBigObjectTag)
    {
        *this >> tag;
    }
    else
    {
        // Widens the short tag to the 32-bit layout by moving the class bit to the top: 0x8005
        // becomes 0x80000005, and 0x0005 stays 5.
        tag = (static_cast<uint32_t>(wordTag & kClassTag) << 16) | (wordTag & ~kClassTag);
    }

    if ((tag & kBigClassTag) == 0)
    {
        if (pObTag == nullptr)
        {
            ThrowArchive(CArchiveException::badIndex);
        }
        *pObTag = tag;
        return nullptr;
    }

    const CRuntimeClass* cls;
    uint32_t schema;
    // The test needs the 16-bit tag: once widened, 0xFFFF looks the same as an escaped reference
    // to class index 0x7FFF.
    if (wordTag == kNewClassTag)
    {
        uint16_t storedSchema;
        uint16_t nameLength;
        *this >> storedSchema >> nameLength;
        // Checked before the read, since the name goes into a fixed array with room for the limit
        // and a terminator.
        if (nameLength > kMaxClassNameLength)
        {
            ThrowArchive(CArchiveException::badClass);
        }
        char name[kMaxClassNameLength + 1];
        Read(name, nameLength);
        name[nameLength] = '\0';
        cls = FindRuntimeClass(name);
        // The length comparison refuses a name with a NUL inside, which would otherwise be looked
        // up by its first part only.
        if (cls == nullptr || !cls->IsSerializable() || std::strlen(name) != nameLength)
        {
            ThrowArchive(CArchiveException::badClass);
        }
        schema = storedSchema;
        if (cls->StoredSchema() != storedSchema)
        {
            if (!cls->IsVersionable())
            {
                ThrowArchive(CArchiveException::badSchema);
            }
            // The schema is in the stream only at the class's first appearance, so a differing one
            // is remembered for later objects of that class.
            storedSchemas_[cls] = storedSchema;
        }
        CheckCount();
        loadMap_.push_back({LoadEntry::Class, cls, nullptr});
    }
    else
    {
        const uint32_t index = tag & ~kBigClassTag;
        // Index 0 is the null entry, and the bounds are tested before the entry is touched.
        if (index == 0 || index >= loadMap_.size() || loadMap_[index].kind != LoadEntry::Class)
        {
            ThrowArchive(CArchiveException::badIndex);
        }
        cls = loadMap_[index].cls;
        auto stored = storedSchemas_.find(cls);
        schema = stored != storedSchemas_.end() ? stored->second : cls->StoredSchema();
    }

    if (requested != nullptr && !cls->IsDerivedFrom(requested))
    {
        ThrowArchive(CArchiveException::badClass);
    }
    if (pSchema != nullptr)
    {
        *pSchema = schema;
    }
    else
    {
        objectSchema_ = schema;
    }
    if (pObTag != nullptr)
    {
        *pObTag = tag;
    }
    return cls;
}

CObject* CArchive::ReadObject(const CRuntimeClass* requested, bool* pCreated)
{
    if (pCreated != nullptr)
    {
        *pCreated = false;
    }
    uint32_t schema = 0;
    uint32_t tag = 0;
    // Taking the schema into a local leaves objectSchema_ alone, so the enclosing record can still
    // ask for its own.
    const CRuntimeClass* cls = ReadClass(requested, &schema, &tag);

    if (cls == nullptr)
    {
        if (tag >= loadMap_.size())
        {
            ThrowArchive(CArchiveException::badIndex);
        }
        const LoadEntry& entry = loadMap_[tag];
        if (entry.kind == LoadEntry::Null)
        {
            return nullptr;
        }
        // A class entry or a failed object is nothing an object reference may name.
        if (entry.kind != LoadEntry::Object)
        {
            ThrowArchive(CArchiveException::badIndex);
        }
        // The object was created under an earlier request, so its class is checked against this
        // one. It is not reported as created: ownership was settled by the first read.
        if (requested != nullptr && !entry.object->IsKindOf(requested))
        {
            ThrowArchive(CArchiveException::badClass);
        }
        return entry.object;
    }

    if (cls->m_pfnCreateObject == nullptr)
    {
        ThrowArchive(CArchiveException::badClass);
    }
    // Tested before anything is created. 256 records may be open at once; one more inside them
    // raises.
    if (depth_ >= kMaxObjectDepth)
    {
        ThrowArchive(CArchiveException::genericException);
    }
    // Checked again because ReadClass may just have added an entry for the class.
    CheckCount();

    CObject* object = nullptr;
    try
    {
        object = cls->CreateObject();
    }
    catch (const std::bad_alloc&)
    {
        AfxThrowMemoryException();
    }
    if (object == nullptr)
    {
        AfxThrowMemoryException();
    }

    // Mapped before its body is read: records inside it may refer back to it.
    const size_t index = loadMap_.size();
    // Entries are marked rather than removed, so that later indexes still match the stream. Class
    // entries stay valid, as their descriptions were read in full.
    auto forget = [&]
    {
        // The object and whatever it adopted are gone; nothing read inside it may be named again.
        for (size_t i = index; i < loadMap_.size(); ++i)
        {
            if (loadMap_[i].kind == LoadEntry::Object)
            {
                loadMap_[i] = {LoadEntry::Dead, loadMap_[i].cls, nullptr};
            }
        }
        delete object;
    };
    try
    {
        // Inside the try, so that the object is also deleted when the map cannot grow.
        loadMap_.push_back({LoadEntry::Object, cls, object});
        NestedRecord nested(*this, schema);
        // Both guards end before a handler runs, so the depth, the schema and the chain of open
        // records are restored by the time forget deletes the object.
        const OpenRecord open(object);
        object->Serialize(*this);
    }
    catch (const std::bad_alloc&)
    {
        forget();
        AfxThrowMemoryException();
    }
    catch (...)
    {
        forget();
        throw;
    }
    if (pCreated != nullptr)
    {
        *pCreated = true;
    }
    return object;
}

void CArchive::WriteClass(const CRuntimeClass* pClass)
{
    CheckStoring();
    if (pClass == nullptr || !pClass->IsSerializable() || pClass->m_lpszClassName == nullptr)
    {
        ThrowArchive(CArchiveException::badClass);
    }
    EnsureStoreMap();

    auto found = storeMap_.find(pClass);
    if (found != storeMap_.end())
    {
        const uint32_t index = found->second;
        // Index 5 is written as 0x8005. Index 0x7FFF would give 0xFFFF, the new-class tag, so from
        // there on the 32-bit form is used.
        if (index < kBigObjectTag)
        {
            *this << static_cast<uint16_t>(kClassTag | index);
        }
        else
        {
            *this << kBigObjectTag << (kBigClassTag | index);
        }
        return;
    }

    const size_t nameLength = std::strlen(pClass->m_lpszClassName);
    if (nameLength > kMaxClassNameLength)
    {
        ThrowArchive(CArchiveException::badClass);
    }
    // Checked before the first byte goes out, so a full map leaves no half-written class.
    CheckCount();
    *this << kNewClassTag << pClass->StoredSchema() << static_cast<uint16_t>(nameLength);
    Write(pClass->m_lpszClassName, nameLength);
    storeMap_.emplace(pClass, storeCount_++);
}

void CArchive::WriteObject(const CObject* pOb)
{
    CheckStoring();
    EnsureStoreMap();
    if (pOb == nullptr)
    {
        *this << kNullTag;
        return;
    }

    // Objects are recognised by address, so each must stay alive until storing ends; another
    // object at a reused address would be written as a reference to the first.
    auto found = storeMap_.find(pOb);
    if (found != storeMap_.end())
    {
        const uint32_t index = found->second;
        if (index < kBigObjectTag)
        {
            *this << static_cast<uint16_t>(index);
        }
        else
        {
            *this << kBigObjectTag << index;
        }
        return;
    }

    // The class comes first and may take an index of its own: in a new archive it gets 1 and the
    // object 2.
    WriteClass(pOb->GetRuntimeClass());
    CheckCount();
    // Mapped before its body is written, as the reader maps it before reading.
    storeMap_.emplace(pOb, storeCount_++);
    // Serialize serves both directions and is not const, hence the cast.
    const_cast<CObject*>(pOb)->Serialize(*this);
}

uint32_t CArchive::GetObjectSchema()
{
    const uint32_t schema = objectSchema_;
    // Cleared so that it answers once. NestedRecord puts back the outer value after a nested
    // record, so a Serialize may read its parts before asking.
    objectSchema_ = 0xFFFFFFFF;
    return schema;
}

void CArchive::CheckLoading() const
{
    if (file_ == nullptr)
    {
        ThrowArchive(CArchiveException::genericException);
    }
    if (!IsLoading())
    {
        ThrowArchive(CArchiveException::writeOnly);
    }
}

void CArchive::CheckStoring() const
{
    if (file_ == nullptr)
    {
        ThrowArchive(CArchiveException::genericException);
    }
    if (IsLoading())
    {
        ThrowArchive(CArchiveException::readOnly);
    }
}

void CArchive::CheckCount() const
{
    // Either value is the index the next entry would take, the null entry included.
    const size_t count = IsLoading() ? loadMap_.size() : storeCount_;
    if (count >= kMaxMapCount)
    {
        ThrowArchive(CArchiveException::badIndex);
    }
}

void CArchive::FillBuffer()
{
    bufferPos_ = 0;
    // Overwrites the buffer, so it may be called only when all of it has been consumed. A short
    // read is fine; an end of 0 means the file has no more.
    bufferEnd_ = file_->Read(buffer_.data(), buffer_.size());
}

void CArchive::EnsureLoadMap()
{
    if (loadMap_.empty())
    {
        // Takes index 0, so that real entries start at 1 and tag 0 finds the null entry in
        // ReadObject.
        loadMap_.push_back({LoadEntry::Null, nullptr, nullptr});
    }
}

void CArchive::EnsureStoreMap()
{
    if (storeCount_ == 0)
    {
        storeCount_ = 1; // index 0 is the null reference
    }
}

void CArchive::ThrowArchive(int cause) const
{
    AfxThrowArchiveException(cause, fileName_);
}
