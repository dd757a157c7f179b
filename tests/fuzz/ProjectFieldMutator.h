#pragma once

// Damages project archives one field at a time, with the field map the project writer gives: numbers
// take values that sit on a reader's edges, references are cut, nulled or pointed back at an object
// read earlier (an enclosing container, a module read elsewhere), back references and class tags swap
// forms while the bytes after them stay, whole records are dropped, doubled or swapped, texts and
// counts change length, two or three neighbouring fields change together. The fuzz
// target carries the map behind the archive, so every input it makes can be damaged field-wise again;
// the in-suite mutation test uses the same steps.

#include "document/writer/ProjectWriter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace project_fuzz
{
struct MappedProject
{
    std::vector<uint8_t> archive;
    std::vector<ProjectField> fields; // in file order
};

// The map travels behind the archive: 13 bytes a field (offset, size, end, kind), the field count
// and a magic word. Bytes without a whole map are all archive.
constexpr uint32_t kMapMagic = 0x4D46564Bu; // "KVFM"
constexpr size_t kFieldBytes = 13;

inline void PutU32(uint8_t* out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
    {
        out[i] = uint8_t(v >> (8 * i));
    }
}

inline void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    out.resize(out.size() + 4);
    PutU32(out.data() + out.size() - 4, v);
}

inline uint32_t GetU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The size Encode gives.
inline size_t EncodedSize(const MappedProject& project)
{
    return project.archive.size() + project.fields.size() * kFieldBytes + 8;
}

// Writes EncodedSize(project) bytes at out.
inline void EncodeInto(const MappedProject& project, uint8_t* out)
{
    if (!project.archive.empty())
    {
        std::memcpy(out, project.archive.data(), project.archive.size());
    }
    out += project.archive.size();
    for (const ProjectField& f : project.fields)
    {
        PutU32(out, f.offset);
        PutU32(out + 4, f.size);
        PutU32(out + 8, f.end);
        out[12] = uint8_t(f.kind);
        out += kFieldBytes;
    }
    PutU32(out, uint32_t(project.fields.size()));
    PutU32(out + 4, kMapMagic);
}

inline std::vector<uint8_t> Encode(const MappedProject& project)
{
    std::vector<uint8_t> out(EncodedSize(project));
    EncodeInto(project, out.data());
    return out;
}

// How many leading bytes are the archive.
inline size_t ArchiveSize(const uint8_t* data, size_t size)
{
    if (size < 8 || GetU32(data + size - 4) != kMapMagic)
    {
        return size;
    }
    const uint64_t count = GetU32(data + size - 8);
    const uint64_t mapBytes = count * kFieldBytes + 8;
    return mapBytes <= size ? size_t(size - mapBytes) : size;
}

inline MappedProject Decode(const uint8_t* data, size_t size)
{
    MappedProject project;
    const size_t archiveSize = ArchiveSize(data, size);
    project.archive.assign(data, data + archiveSize);
    const size_t mapEnd = archiveSize < size ? size - 8 : archiveSize;
    project.fields.reserve((mapEnd - archiveSize) / kFieldBytes);
    for (size_t at = archiveSize; at + kFieldBytes <= mapEnd; at += kFieldBytes)
    {
        ProjectField f;
        f.offset = GetU32(data + at);
        f.size = GetU32(data + at + 4);
        f.end = GetU32(data + at + 8);
        f.kind = ProjectFieldKind(data[at + 12] % 5);
        const uint64_t fieldEnd = uint64_t(f.offset) + f.size;
        if (f.size == 0 || fieldEnd > archiveSize || f.end < fieldEnd || f.end > archiveSize)
        {
            continue;
        }
        project.fields.push_back(f);
    }
    const auto byOffset = [](const ProjectField& a, const ProjectField& b) { return a.offset < b.offset; };
    // Maps this mutator wrote are in order already.
    if (!std::is_sorted(project.fields.begin(), project.fields.end(), byOffset))
    {
        std::stable_sort(project.fields.begin(), project.fields.end(), byOffset);
    }
    return project;
}

// Bytes [begin, end) become replacement; the map follows (fields inside the span go, the replacement
// becomes one field of the kind given, later fields move and enclosing records stretch or shrink).
inline void Splice(MappedProject& p, size_t begin, size_t end, const std::vector<uint8_t>& replacement,
                   ProjectFieldKind kind)
{
    const int64_t delta = int64_t(replacement.size()) - int64_t(end - begin);
    p.archive.erase(p.archive.begin() + std::ptrdiff_t(begin), p.archive.begin() + std::ptrdiff_t(end));
    p.archive.insert(p.archive.begin() + std::ptrdiff_t(begin), replacement.begin(), replacement.end());
    std::vector<ProjectField> kept;
    kept.reserve(p.fields.size() + 1);
    const ProjectField added{uint32_t(begin), uint32_t(replacement.size()), kind,
                             uint32_t(begin + replacement.size())};
    bool placed = replacement.empty();
    for (ProjectField f : p.fields)
    {
        if (!placed && f.offset >= begin)
        {
            kept.push_back(added);
            placed = true;
        }
        if (f.offset >= end)
        {
            f.offset = uint32_t(int64_t(f.offset) + delta);
            f.end = uint32_t(int64_t(f.end) + delta);
            kept.push_back(f);
        }
        else if (f.offset < begin && f.offset + f.size <= begin)
        {
            if (f.end >= end && f.end > begin)
            {
                f.end = uint32_t(int64_t(f.end) + delta); // an enclosing record
            }
            else if (f.end > begin)
            {
                f.end = added.end; // a record that ended inside the span
            }
            kept.push_back(f);
        }
        // Otherwise the field lay inside the span, or the span cut through its own bytes.
    }
    if (!placed)
    {
        kept.push_back(added);
    }
    p.fields = std::move(kept);
}

// A reference tag naming the object at map index `index`, read before.
inline std::vector<uint8_t> BackReference(uint32_t index)
{
    if (index < 0x7FFF)
    {
        return {uint8_t(index), uint8_t(index >> 8)};
    }
    std::vector<uint8_t> tag{0xFF, 0x7F};
    PutU32(tag, index);
    return tag;
}

// The map index each reference field gives its new object (0 where it makes none), found by
// counting as a reader would.
inline std::vector<uint32_t> ObjectIndices(const MappedProject& p)
{
    std::vector<uint32_t> indices(p.fields.size(), 0);
    uint32_t next = 1;
    for (size_t i = 0; i < p.fields.size(); ++i)
    {
        const ProjectField& f = p.fields[i];
        if (f.kind != ProjectFieldKind::Reference || f.size < 2)
        {
            continue;
        }
        const uint16_t tag = uint16_t(p.archive[f.offset] | p.archive[f.offset + 1] << 8);
        if (tag == 0xFFFF)
        {
            indices[i] = next + 1; // the class takes one index, the object the next
            next += 2;
        }
        else if (tag == 0x7FFF && f.size >= 6)
        {
            if (GetU32(&p.archive[f.offset + 2]) & 0x80000000u)
            {
                indices[i] = next++;
            }
        }
        else if (tag & 0x8000)
        {
            indices[i] = next++;
        }
    }
    return indices;
}

// The map indices of the classes the archive names, in file order, found by counting as a reader would.
inline std::vector<uint32_t> ClassIndices(const MappedProject& p)
{
    std::vector<uint32_t> classes;
    uint32_t next = 1;
    for (const ProjectField& f : p.fields)
    {
        if (f.kind != ProjectFieldKind::Reference || f.size < 2)
        {
            continue;
        }
        const uint16_t tag = uint16_t(p.archive[f.offset] | p.archive[f.offset + 1] << 8);
        if (tag == 0xFFFF)
        {
            classes.push_back(next);
            next += 2;
        }
        else if (tag == 0x7FFF && f.size >= 6)
        {
            next += (GetU32(&p.archive[f.offset + 2]) & 0x80000000u) ? 1 : 0;
        }
        else if (tag & 0x8000)
        {
            ++next;
        }
    }
    return classes;
}

// The tag of a new object of the class at map index `index`.
inline std::vector<uint8_t> ClassTag(uint32_t index)
{
    if (index < 0x7FFF)
    {
        return {uint8_t(index), uint8_t(0x80 | index >> 8)};
    }
    std::vector<uint8_t> tag{0xFF, 0x7F};
    PutU32(tag, 0x80000000u | index);
    return tag;
}

inline std::vector<uint8_t> TextBytes(const std::u16string& text)
{
    std::vector<uint8_t> out{0xFF, 0xFE, 0xFF};
    if (text.size() < 0xFF)
    {
        out.push_back(uint8_t(text.size()));
    }
    else
    {
        out.push_back(0xFF);
        out.push_back(uint8_t(text.size()));
        out.push_back(uint8_t(text.size() >> 8));
    }
    for (char16_t c : text)
    {
        out.push_back(uint8_t(c));
        out.push_back(uint8_t(c >> 8));
    }
    return out;
}

class FieldMutator
{
public:
    // rawMutate changes bytes in place (data, size, maxSize) and returns the new size: libFuzzer's own
    // mutator in the fuzz target, a plain byte flip in the suite.
    using RawMutate = std::function<size_t(uint8_t*, size_t, size_t)>;

    explicit FieldMutator(uint32_t seed, RawMutate raw = nullptr) : m_random(seed), m_raw(std::move(raw)) {}

    // One to three changes; what they were is in Described().
    void Mutate(MappedProject& p)
    {
        m_description.clear();
        const int steps = 1 + int(Below(3));
        for (int i = 0; i < steps && !p.archive.empty(); ++i)
        {
            MutateOnce(p);
        }
    }
    const std::string& Described() const { return m_description; }

private:
    uint32_t Below(uint32_t n) { return n == 0 ? 0 : uint32_t(m_random() % n); }

    void Note(const std::string& what, const ProjectField& f)
    {
        m_description += what + " at " + std::to_string(f.offset) + "; ";
    }

    // A field of the kind (any kind when none has it), or null.
    const ProjectField* Pick(const MappedProject& p, std::initializer_list<ProjectFieldKind> kinds,
                             size_t* index)
    {
        std::vector<size_t> candidates;
        for (size_t i = 0; i < p.fields.size(); ++i)
        {
            if (std::find(kinds.begin(), kinds.end(), p.fields[i].kind) != kinds.end())
            {
                candidates.push_back(i);
            }
        }
        if (candidates.empty())
        {
            return nullptr;
        }
        *index = candidates[Below(uint32_t(candidates.size()))];
        return &p.fields[*index];
    }

    uint64_t EdgeValue(const uint8_t* old, size_t size)
    {
        uint64_t value = 0;
        std::memcpy(&value, old, std::min<size_t>(size, 8));
        static const int64_t kEdges[] = {0,
                                         1,
                                         2,
                                         3,
                                         -1,
                                         -2,
                                         32,
                                         127,
                                         128,
                                         255,
                                         256,
                                         0x7FFE,
                                         0x7FFF,
                                         0x8000,
                                         0xFFFE,
                                         0xFFFF,
                                         0x10000,
                                         0x7FFFFFFF,
                                         INT32_MIN,
                                         1000000,
                                         99999,
                                         -99999,
                                         0x3F800000 /* 1.0f */,
                                         0x7FC00000 /* NaN */,
                                         0x7F800000 /* inf */,
                                         int64_t(0xBF800000) /* -1.0f */};
        switch (Below(4))
        {
            case 0:
                return value + 1;
            case 1:
                return value - 1;
            case 2:
                return value ^ (uint64_t(1) << Below(uint32_t(std::min<size_t>(size, 8) * 8)));
            default:
                return uint64_t(kEdges[Below(sizeof(kEdges) / sizeof(kEdges[0]))]);
        }
    }

    // One field changed where it lies (its size and the map stay): a number or count to an edge, a
    // text's length, a byte of a reference's tag or class, any byte of the rest.
    void DamageInPlace(MappedProject& p, const ProjectField& f)
    {
        if (f.size == 0)
        {
            return;
        }
        uint8_t* at = &p.archive[f.offset];
        switch (f.kind)
        {
            case ProjectFieldKind::Number:
            case ProjectFieldKind::Count:
            {
                const uint64_t value = EdgeValue(at, f.size);
                std::memcpy(at, &value, std::min<size_t>(f.size, 8));
                Note("number " + std::to_string(int64_t(value)), f);
                break;
            }
            case ProjectFieldKind::Text:
                if (f.size >= 4)
                {
                    at[3] = uint8_t(EdgeValue(at + 3, 1));
                    Note("length", f);
                    break;
                }
                [[fallthrough]];
            default:
                at[Below(f.size)] ^= uint8_t(1 + Below(255));
                Note("flip", f);
                break;
        }
    }

    void MutateOnce(MappedProject& p)
    {
        size_t index = 0;
        switch (Below(15))
        {
            case 0:
            case 1:
            case 2:
            {
                const ProjectField* f = Pick(p, {ProjectFieldKind::Number, ProjectFieldKind::Count}, &index);
                if (f == nullptr)
                {
                    break;
                }
                const uint64_t value = EdgeValue(&p.archive[f->offset], f->size);
                std::memcpy(&p.archive[f->offset], &value, std::min<size_t>(f->size, 8));
                Note("number " + std::to_string(int64_t(value)), *f);
                break;
            }
            case 3:
            case 4:
            {
                // A new object's whole record becomes a reference to one read before it: often one
                // that encloses it, so a container lists itself or an ancestor.
                const ProjectField* f = Pick(p, {ProjectFieldKind::Reference}, &index);
                if (f == nullptr)
                {
                    break;
                }
                const ProjectField target = *f;
                const std::vector<uint32_t> indices = ObjectIndices(p);
                std::vector<uint32_t> earlier;
                std::vector<uint32_t> enclosing;
                for (size_t i = 0; i < index; ++i)
                {
                    if (indices[i] != 0)
                    {
                        earlier.push_back(indices[i]);
                        if (p.fields[i].end >= target.end)
                        {
                            enclosing.push_back(indices[i]);
                        }
                    }
                }
                const std::vector<uint32_t>& pool = !enclosing.empty() && Below(2) == 0 ? enclosing : earlier;
                if (pool.empty())
                {
                    break;
                }
                const uint32_t to = pool[Below(uint32_t(pool.size()))];
                Note("record to back reference " + std::to_string(to), target);
                Splice(p, target.offset, target.end, BackReference(to), ProjectFieldKind::Reference);
                break;
            }
            case 5:
            {
                // Drop a field or a whole record: a list loses an entry, a record its tail.
                const ProjectField* f = Pick(p,
                                             {ProjectFieldKind::Reference, ProjectFieldKind::Number,
                                              ProjectFieldKind::Text, ProjectFieldKind::Count},
                                             &index);
                if (f == nullptr)
                {
                    break;
                }
                const ProjectField target = *f;
                Note("drop", target);
                Splice(p, target.offset, target.end, {}, target.kind);
                break;
            }
            case 6:
            {
                // A reference or a record said twice, or a number repeated.
                const ProjectField* f =
                    Pick(p, {ProjectFieldKind::Reference, ProjectFieldKind::Number, ProjectFieldKind::Text},
                         &index);
                if (f == nullptr)
                {
                    break;
                }
                const ProjectField target = *f;
                const std::vector<uint8_t> copy(p.archive.begin() + target.offset,
                                                p.archive.begin() + target.end);
                Note("double", target);
                Splice(p, target.end, target.end, copy, target.kind);
                break;
            }
            case 7:
            {
                // One field's bytes over another of the same kind (a handle, a reference, a text).
                size_t other = 0;
                const ProjectField* f =
                    Pick(p, {ProjectFieldKind::Reference, ProjectFieldKind::Number, ProjectFieldKind::Text},
                         &index);
                if (f == nullptr)
                {
                    break;
                }
                const ProjectField target = *f;
                const ProjectField* g = Pick(p, {target.kind}, &other);
                if (g == nullptr || g->offset == target.offset)
                {
                    break;
                }
                const size_t size = target.kind == ProjectFieldKind::Reference ? g->size : g->end - g->offset;
                if (target.kind == ProjectFieldKind::Number && g->size != target.size)
                {
                    break;
                }
                const std::vector<uint8_t> copy(p.archive.begin() + g->offset,
                                                p.archive.begin() + g->offset + size);
                Note("copy from " + std::to_string(g->offset), target);
                if (target.kind == ProjectFieldKind::Reference)
                {
                    Splice(p, target.offset, target.offset + target.size, copy, target.kind);
                }
                else
                {
                    Splice(p, target.offset, target.end, copy, target.kind);
                }
                break;
            }
            case 8:
            {
                const ProjectField* f = Pick(p, {ProjectFieldKind::Text}, &index);
                if (f == nullptr)
                {
                    break;
                }
                const ProjectField target = *f;
                static const std::u16string kTexts[] = {
                    u"",       u"Container", u"IO Mod", u"..", u"C:\\x\\..\\..\\y", std::u16string(300, u'A'),
                    u"\xD800", u"a\0b"};
                const std::u16string& text = kTexts[Below(sizeof(kTexts) / sizeof(kTexts[0]))];
                Note("text", target);
                Splice(p, target.offset, target.end, TextBytes(text), ProjectFieldKind::Text);
                break;
            }
            case 9:
            {
                const ProjectField* f = Pick(p, {ProjectFieldKind::Text, ProjectFieldKind::Count}, &index);
                if (f == nullptr || f->size < 4)
                {
                    break;
                }
                // A length or count that claims more (or fewer) than follows.
                const size_t at = f->kind == ProjectFieldKind::Text ? f->offset + 3 : f->offset;
                p.archive[at] = uint8_t(EdgeValue(&p.archive[at], 1));
                Note("length", *f);
                break;
            }
            case 10:
            {
                // The archive ends at a field boundary.
                const ProjectField* f =
                    Pick(p,
                         {ProjectFieldKind::Reference, ProjectFieldKind::Number, ProjectFieldKind::Text,
                          ProjectFieldKind::Count, ProjectFieldKind::Bytes},
                         &index);
                if (f == nullptr || Below(4) != 0)
                {
                    break;
                }
                const ProjectField target = *f;
                Note("cut", target);
                Splice(p, target.offset, p.archive.size(), {}, target.kind);
                break;
            }
            case 11:
            {
                // Two or three neighbouring fields at once (a count and the record after it): a reader
                // that catches each damage alone may meet them together on another path.
                const ProjectField* f = Pick(p,
                                             {ProjectFieldKind::Number, ProjectFieldKind::Count,
                                              ProjectFieldKind::Text, ProjectFieldKind::Reference},
                                             &index);
                if (f == nullptr)
                {
                    break;
                }
                const size_t last = std::min(p.fields.size(), index + 2 + Below(2));
                for (size_t i = index; i < last; ++i)
                {
                    DamageInPlace(p, p.fields[i]);
                }
                break;
            }
            case 13:
            case 14:
            {
                // A reference in the other form, the rest of the record left as it is: a back reference
                // becomes a new object of a class the archive named (so what follows is read as its
                // body), a new object's class tag, with its class header, a back reference to an object
                // read before it, often one whose record encloses it (so its body is read as what
                // follows).
                const ProjectField* f = Pick(p, {ProjectFieldKind::Reference}, &index);
                if (f == nullptr || f->size < 2)
                {
                    break;
                }
                const ProjectField target = *f;
                const uint16_t tag = uint16_t(p.archive[target.offset] | p.archive[target.offset + 1] << 8);
                const std::vector<uint32_t> indices = ObjectIndices(p);
                if (indices[index] == 0)
                {
                    if (tag == 0)
                    {
                        break;
                    }
                    const std::vector<uint32_t> classes = ClassIndices(p);
                    const uint32_t cls =
                        classes.empty() || Below(2) == 0 ? 1 : classes[Below(uint32_t(classes.size()))];
                    Note("reference to new object of class " + std::to_string(cls), target);
                    Splice(p, target.offset, target.offset + target.size, ClassTag(cls),
                           ProjectFieldKind::Reference);
                    break;
                }
                std::vector<uint32_t> earlier;
                std::vector<uint32_t> enclosing;
                for (size_t i = 0; i < index; ++i)
                {
                    if (indices[i] != 0)
                    {
                        earlier.push_back(indices[i]);
                        if (p.fields[i].end >= target.end)
                        {
                            enclosing.push_back(indices[i]);
                        }
                    }
                }
                const std::vector<uint32_t>& pool = !enclosing.empty() && Below(2) == 0 ? enclosing : earlier;
                if (pool.empty())
                {
                    break;
                }
                const uint32_t to = pool[Below(uint32_t(pool.size()))];
                Note("class tag to back reference " + std::to_string(to), target);
                Splice(p, target.offset, target.offset + target.size, BackReference(to),
                       ProjectFieldKind::Reference);
                break;
            }
            default:
            {
                // Bytes changed inside one field, or anywhere.
                const ProjectField* f = Pick(p,
                                             {ProjectFieldKind::Bytes, ProjectFieldKind::Number,
                                              ProjectFieldKind::Text, ProjectFieldKind::Reference},
                                             &index);
                if (f != nullptr && f->size > 0 && Below(2) == 0)
                {
                    const size_t at = f->offset + Below(f->size);
                    p.archive[at] ^= uint8_t(1 + Below(255));
                    Note("flip", *f);
                }
                else if (m_raw)
                {
                    const size_t before = p.archive.size();
                    p.archive.resize(before + 64);
                    const size_t after = m_raw(p.archive.data(), before, p.archive.size());
                    p.archive.resize(std::min(after, p.archive.size()));
                    if (after != before)
                    {
                        // Bytes moved: the map no longer says where fields are.
                        p.fields.erase(std::remove_if(p.fields.begin(), p.fields.end(),
                                                      [&](const ProjectField& g)
                                                      { return g.end > p.archive.size(); }),
                                       p.fields.end());
                    }
                    m_description += "raw; ";
                }
                else if (!p.archive.empty())
                {
                    const size_t at = Below(uint32_t(p.archive.size()));
                    p.archive[at] ^= uint8_t(1 + Below(255));
                    m_description += "byte " + std::to_string(at) + "; ";
                }
                break;
            }
        }
    }

    std::mt19937 m_random;
    RawMutate m_raw;
    std::string m_description;
};
} // namespace project_fuzz
