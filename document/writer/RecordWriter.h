#pragma once

#include "document/writer/ProjectWriter.h"
#include "platform/mfc/CArchive.h"
#include "platform/mfc/CMemFile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace project_writer
{
// Notes the fields of a write that asked for its field map. The writer then settles the archive after
// every field (Settle), so every file write is one field or part of one; a span (a text, a reference with
// its class header, a count) gathers the writes made inside it into one field.
class FieldRecorder
{
public:
    explicit FieldRecorder(std::vector<ProjectField>& fields) : m_fields(fields) {}

    void NoteWrite(uint64_t at, size_t count);

    struct SpanState
    {
        std::optional<ProjectFieldKind> span;
        size_t field;
    };
    SpanState Open(ProjectFieldKind kind);
    size_t Count() const { return m_fields.size(); }
    // The field at index stands for everything written up to position.
    void ExtendRecord(size_t index, uint64_t position);
    // A reference's class header and tag are written; the record's own fields follow.
    void EndSpan() { m_span.reset(); }
    void Restore(const SpanState& saved);

private:
    static constexpr size_t kNoField = ~size_t(0);
    std::vector<ProjectField>& m_fields;
    std::optional<ProjectFieldKind> m_span;
    size_t m_spanField = kNoField;
};

// The file one write fills. It carries what every record of that write needs: the file version the
// records' gates test, and the field recorder (null unless a field map was asked for).
class ProjectArchiveFile : public CMemFile
{
public:
    ProjectArchiveFile(int32_t version, FieldRecorder* fields) : m_version(version), m_fields(fields) {}
    void Write(const void* buffer, size_t count) override;

    int32_t Version() const { return m_version; }
    FieldRecorder* Fields() const { return m_fields; }

private:
    int32_t m_version;
    FieldRecorder* m_fields;
};

// The field recorder of the write an archive belongs to; null when no map is kept.
FieldRecorder* FieldsOf(CArchive& ar);

// With a field map wanted, what the archive holds back reaches the file now, so that the file sees
// each field as one write.
void Settle(CArchive& ar);

// Numbers go out one field at a time: Out(ar) << a << b.
class FieldOut
{
public:
    explicit FieldOut(CArchive& ar) : m_ar(ar) {}
    template<class T>
    FieldOut& operator<<(T value)
    {
        m_ar << value;
        Settle(m_ar);
        return *this;
    }

private:
    CArchive& m_ar;
};

inline FieldOut Out(CArchive& ar)
{
    return FieldOut(ar);
}

void WriteText(CArchive& ar, const std::wstring& text);
void WriteRef(CArchive& ar, const CObject* object);
void WriteCountField(CArchive& ar, uint64_t count);
void WriteRect(CArchive& ar, int32_t l, int32_t t, int32_t r, int32_t b);
// Raw bytes as one field (an embedded file, a chunk, an image).
void WriteBytes(CArchive& ar, const void* data, size_t size);

// A record written under a class name of the reader; never read back through this class. Its body is
// written at the file version of the write its archive belongs to.
class RecordWriter : public CObject
{
public:
    void Serialize(CArchive& ar) final;
    virtual void Body(CArchive& ar, int32_t version) = 0;
};
} // namespace project_writer

#define KV_WRITER_CLASS(name, schema)                                                                        \
    static constexpr CRuntimeClass classInfo{name, (schema), nullptr, &CObject::classInfo};                  \
    const CRuntimeClass* GetRuntimeClass() const override                                                    \
    {                                                                                                        \
        return &classInfo;                                                                                   \
    }
