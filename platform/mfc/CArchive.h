#pragma once

#include "platform/mfc/CException.h"
#include "platform/mfc/CObject.h"

#include <algorithm>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

class CFile;
class CKorvaneDocBase;

// Loads or stores a binary archive over a CFile: little-endian numbers, counts, and objects by
// reference. An object is written once with its class; later references to it are its map index,
// so shared and cyclic pointers survive the round trip.
//
// Object tags (16-bit unless escaped):
//   0x0000            null
//   0xFFFF            new class: schema (16), name length (16), ASCII name, then the new object
//   0x8000 | i        new object of the already-seen class at map index i
//   i (< 0x7FFF)      the object already read at map index i
//   0x7FFF            a 32-bit tag follows: i, or 0x80000000 | i for a class
// Classes and objects share one map; index 0 is the null entry. An object takes its index before
// its body is read, so records nested inside it may refer back to it.
class CArchive
{
public:
    enum Mode : unsigned
    {
        store = 0,
        load = 1,
        bNoFlushOnDelete = 2,
    };

    // The archive neither owns nor closes the file. bufferSize is how many bytes travel to or from
    // the file at once.
    CArchive(CFile* pFile, unsigned mode, size_t bufferSize = 4096);
    // A storing archive that was not closed flushes (errors are dropped; call Close to see them),
    // unless an exception is unwinding or bNoFlushOnDelete was given.
    ~CArchive();

    CArchive(const CArchive&) = delete;
    CArchive& operator=(const CArchive&) = delete;

    bool IsLoading() const { return (mode_ & load) != 0; }
    bool IsStoring() const { return (mode_ & load) == 0; }
    CFile* GetFile() const { return file_; }

    // Storing: writes what is buffered. Loading: gives back to the file what was read ahead, so the
    // file's position follows the archive's.
    void Flush();
    // Flushes and lets go of the file; the archive cannot be used afterwards.
    void Close();
    // Lets go of the file without flushing and without raising.
    void Abort();

    // Exactly count bytes, or CArchiveException(endOfFile). Returns count.
    size_t Read(void* buffer, size_t count);
    // Exactly count bytes as out's contents, or CArchiveException(endOfFile). out grows as bytes
    // arrive, so a damaged count fails at the end of the data instead of first allocating and
    // clearing whatever it claims.
    void ReadBytes(std::vector<uint8_t>& out, size_t count);
    void Write(const void* buffer, size_t count);

    CArchive& operator<<(char v) { return WriteLe(v); }
    CArchive& operator<<(uint8_t v) { return WriteLe(v); }
    CArchive& operator<<(int8_t v) { return WriteLe(v); }
    CArchive& operator<<(bool v) { return WriteLe(static_cast<uint8_t>(v ? 1 : 0)); }
    CArchive& operator<<(uint16_t v) { return WriteLe(v); }
    CArchive& operator<<(int16_t v) { return WriteLe(v); }
    CArchive& operator<<(uint32_t v) { return WriteLe(v); }
    CArchive& operator<<(int32_t v) { return WriteLe(v); }
    CArchive& operator<<(uint64_t v) { return WriteLe(v); }
    CArchive& operator<<(int64_t v) { return WriteLe(v); }
    CArchive& operator<<(float v) { return WriteLe(v); }
    CArchive& operator<<(double v) { return WriteLe(v); }
    // wchar_t is 32 bits here while stored characters are 16: write uint16_t code units instead.
    CArchive& operator<<(wchar_t) = delete;

    CArchive& operator>>(char& v) { return ReadLe(v); }
    CArchive& operator>>(uint8_t& v) { return ReadLe(v); }
    CArchive& operator>>(int8_t& v) { return ReadLe(v); }
    // Any non-zero byte reads as true.
    CArchive& operator>>(bool& v);
    CArchive& operator>>(uint16_t& v) { return ReadLe(v); }
    CArchive& operator>>(int16_t& v) { return ReadLe(v); }
    CArchive& operator>>(uint32_t& v) { return ReadLe(v); }
    CArchive& operator>>(int32_t& v) { return ReadLe(v); }
    CArchive& operator>>(uint64_t& v) { return ReadLe(v); }
    CArchive& operator>>(int64_t& v) { return ReadLe(v); }
    CArchive& operator>>(float& v) { return ReadLe(v); }
    CArchive& operator>>(double& v) { return ReadLe(v); }
    CArchive& operator>>(wchar_t&) = delete;

    // Element count of a collection: 16-bit, or 0xFFFF then 32-bit (0xFFFFFFFF then 64-bit). A 64-bit
    // count with a non-zero upper half raises genericException.
    uint32_t ReadCount();
    void WriteCount(uint64_t count);

    // Reads an object reference: null, an object read earlier, or a new object created by its
    // registered class and read with its Serialize. When requested is given, an object that is not
    // of that class (or derived from it) raises badClass. *pCreated tells whether the object is new:
    // the caller then owns it. When a new object's Serialize raises, the object is deleted and the
    // exception passes on; references to it and to everything read inside it then raise badIndex.
    CObject* ReadObject(const CRuntimeClass* requested, bool* pCreated = nullptr);
    // Writes a reference: null, the map index of an object written before, or the object's class
    // and its record.
    void WriteObject(const CObject* pOb);

    // Reads the class part of a reference. Returns null when the tag is an object tag, which is then
    // stored in *pObTag (badIndex when pObTag is null).
    const CRuntimeClass* ReadClass(const CRuntimeClass* requested = nullptr, uint32_t* pSchema = nullptr,
                                   uint32_t* pObTag = nullptr);
    void WriteClass(const CRuntimeClass* pClass);

    // The stored schema of the object whose Serialize is running; for a versionable class this may
    // differ from the registered one. Answers once per object: a second call returns 0xFFFFFFFF.
    uint32_t GetObjectSchema();
    void SetObjectSchema(uint32_t schema) { objectSchema_ = schema; }

    // The document being read or written; readers reach the document through it.
    CKorvaneDocBase* m_pDocument = nullptr;

    static constexpr uint16_t kNullTag = 0;
    static constexpr uint16_t kNewClassTag = 0xFFFF;
    static constexpr uint16_t kClassTag = 0x8000;
    static constexpr uint32_t kBigClassTag = 0x80000000u;
    static constexpr uint16_t kBigObjectTag = 0x7FFF;
    static constexpr uint32_t kMaxMapCount = 0x3FFFFFFE;
    // Longest class name the stream may carry.
    static constexpr size_t kMaxClassNameLength = 63;
    // Deepest nesting of object records accepted while loading; a damaged or hostile archive would
    // otherwise run the stack out.
    static constexpr int kMaxObjectDepth = 256;

private:
    struct LoadEntry
    {
        enum Kind : uint8_t
        {
            Null,
            Class,
            Object,
            Dead, // an object whose record failed
        };
        Kind kind;
        const CRuntimeClass* cls;
        CObject* object;
    };

    // While an object's record is read: its schema answers GetObjectSchema, and the nesting counts.
    class NestedRecord
    {
    public:
        NestedRecord(CArchive& ar, uint32_t schema) : ar_(ar), savedSchema_(ar.objectSchema_)
        {
            ++ar_.depth_;
            ar_.objectSchema_ = schema;
        }
        ~NestedRecord()
        {
            --ar_.depth_;
            ar_.objectSchema_ = savedSchema_;
        }
        NestedRecord(const NestedRecord&) = delete;
        NestedRecord& operator=(const NestedRecord&) = delete;

    private:
        CArchive& ar_;
        uint32_t savedSchema_;
    };

    template<class T>
    CArchive& WriteLe(T v);
    template<class T>
    CArchive& ReadLe(T& v);

    void CheckLoading() const;
    void CheckStoring() const;
    void CheckCount() const;
    void FillBuffer();
    void EnsureLoadMap();
    void EnsureStoreMap();
    void ThrowArchive(int cause) const;

    CFile* file_;
    unsigned mode_;
    std::wstring fileName_;
    std::vector<uint8_t> buffer_;
    size_t bufferPos_ = 0; // loading: next unread byte; storing: bytes waiting
    size_t bufferEnd_ = 0; // loading: bytes valid
    int uncaughtAtStart_;

    uint32_t objectSchema_ = 0xFFFFFFFF;
    int depth_ = 0;
    std::vector<LoadEntry> loadMap_;
    std::unordered_map<const void*, uint32_t> storeMap_;
    uint32_t storeCount_ = 0;
    std::unordered_map<const CRuntimeClass*, uint32_t> storedSchemas_;
};

template<class T>
CArchive& CArchive::WriteLe(T v)
{
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &v, sizeof(T));
    if constexpr (std::endian::native == std::endian::big)
    {
        std::reverse(bytes, bytes + sizeof(T));
    }
    Write(bytes, sizeof(T));
    return *this;
}

template<class T>
CArchive& CArchive::ReadLe(T& v)
{
    unsigned char bytes[sizeof(T)];
    Read(bytes, sizeof(T));
    if constexpr (std::endian::native == std::endian::big)
    {
        std::reverse(bytes, bytes + sizeof(T));
    }
    std::memcpy(&v, bytes, sizeof(T));
    return *this;
}

// Reads an object reference of class T (or derived); badClass otherwise.
template<class T>
requires std::derived_from<T, CObject> CArchive& operator>>(CArchive& ar, T*& pOb)
{
    CObject* object = ar.ReadObject(RUNTIME_CLASS(T));
    pOb = dynamic_cast<T*>(object);
    if (object != nullptr && pOb == nullptr)
    {
        AfxThrowArchiveException(CArchiveException::badClass);
    }
    return ar;
}

inline CArchive& operator<<(CArchive& ar, const CObject* pOb)
{
    ar.WriteObject(pOb);
    return ar;
}
