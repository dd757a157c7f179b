/*
 * Puts record fields into an archive and, when a field map is wanted, notes where each one landed.
 * A write helper opens a span, writes, and flushes the archive; the bytes then reach
 * ProjectArchiveFile::Write, which reports position and length to the recorder before storing
 * them. Without a recorder the spans and flushes do nothing and the archive buffers as usual.
 */
#include "document/writer/RecordWriter.h"

#include "platform/mfc/ArchiveString.h"

#include <stdexcept>

namespace project_writer
{
void FieldRecorder::NoteWrite(uint64_t at, size_t count)
{
    if (m_span && m_spanField != kNoField)
    {
        // Later writes of a span stretch its field: one begun at offset 100 with 1 byte, then
        // given 10 bytes at 101, gets size 101 + 10 - 100 = 11 and end 111.
        ProjectField& field = m_fields[m_spanField];
        field.size = static_cast<uint32_t>(at + count - field.offset);
        field.end = field.offset + field.size;
        return;
    }
    // Outside a span the length decides: a 4-byte integer is a Number, a block of 9 bytes or more
    // is Bytes.
    const ProjectFieldKind kind = m_span      ? *m_span
                                  : count > 8 ? ProjectFieldKind::Bytes
                                              : ProjectFieldKind::Number;
    m_fields.push_back(
        {static_cast<uint32_t>(at), static_cast<uint32_t>(count), kind, static_cast<uint32_t>(at + count)});
    if (m_span)
    {
        m_spanField = m_fields.size() - 1;
    }
}

FieldRecorder::SpanState FieldRecorder::Open(ProjectFieldKind kind)
{
    const SpanState saved{m_span, m_spanField};
    m_span = kind;
    // The next write must start a new field, not stretch one of the enclosing span.
    m_spanField = kNoField;
    return saved;
}

void FieldRecorder::ExtendRecord(size_t index, uint64_t position)
{
    if (index < m_fields.size())
    {
        // Only end moves. Size still covers just the reference's own bytes, while offset to end
        // takes in the nested record.
        m_fields[index].end = static_cast<uint32_t>(position);
    }
}

void FieldRecorder::Restore(const SpanState& saved)
{
    m_span = saved.span;
    m_spanField = saved.field;
}

void ProjectArchiveFile::Write(const void* buffer, size_t count)
{
    if (m_fields && count > 0)
    {
        // Noted before the base class writes, while the position is still the offset of the first
        // byte.
        m_fields->NoteWrite(GetPosition(), count);
    }
    CMemFile::Write(buffer, count);
}

FieldRecorder* FieldsOf(CArchive& ar)
{
    const auto* file = dynamic_cast<const ProjectArchiveFile*>(ar.GetFile());
    return file ? file->Fields() : nullptr;
}

void Settle(CArchive& ar)
{
    if (FieldsOf(ar))
    {
        ar.Flush();
    }
}

namespace
{
// Keeps a span open for a scope and puts the enclosing one back on exit, even when a write throws,
// so spans can nest.
class FieldSpan
{
public:
    FieldSpan(FieldRecorder* fields, ProjectFieldKind kind) : m_fields(fields)
    {
        if (m_fields)
        {
            m_saved = m_fields->Open(kind);
        }
    }
    ~FieldSpan()
    {
        if (m_fields)
        {
            m_fields->Restore(m_saved);
        }
    }
    FieldSpan(const FieldSpan&) = delete;
    FieldSpan& operator=(const FieldSpan&) = delete;

private:
    FieldRecorder* m_fields;
    FieldRecorder::SpanState m_saved{};
};
} // namespace

void WriteText(CArchive& ar, const std::wstring& text)
{
    FieldSpan span(FieldsOf(ar), ProjectFieldKind::Text);
    WriteWString(ar, text);
    // Flushes while span is still open; bytes left in the buffer would reach the file later and be
    // noted as a separate field.
    Settle(ar);
}

void WriteRef(CArchive& ar, const CObject* object)
{
    FieldRecorder* fields = FieldsOf(ar);
    // The index the reference's field will get; fields of the nested record are added after it.
    const size_t first = fields ? fields->Count() : 0;
    {
        FieldSpan span(fields, ProjectFieldKind::Reference);
        ar.WriteObject(object);
        Settle(ar);
    }
    if (fields)
    {
        // Settled: the file's position is the archive's.
        fields->ExtendRecord(first, ar.GetFile()->GetPosition());
    }
}

void WriteCountField(CArchive& ar, uint64_t count)
{
    FieldSpan span(FieldsOf(ar), ProjectFieldKind::Count);
    ar.WriteCount(count);
    Settle(ar);
}

void WriteRect(CArchive& ar, int32_t l, int32_t t, int32_t r, int32_t b)
{
    Out(ar) << l << t << r << b;
}

void WriteBytes(CArchive& ar, const void* data, size_t size)
{
    ar.Write(data, size);
    Settle(ar);
}

void RecordWriter::Serialize(CArchive& ar)
{
    const auto* file = dynamic_cast<const ProjectArchiveFile*>(ar.GetFile());
    if (file == nullptr)
    {
        throw std::logic_error("project records are written only into a project archive");
    }
    if (file->Fields())
    {
        // Pushes the class header and tag out while the reference's span is open. Flushed after
        // EndSpan, they would be taken for a field of the body.
        ar.Flush();
        file->Fields()->EndSpan();
    }
    Body(ar, file->Version());
}
} // namespace project_writer
