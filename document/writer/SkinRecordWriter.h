#pragma once

#include "document/writer/RecordWriter.h"

#include <memory>
#include <vector>

namespace project_writer
{
// An image of a skin in the head's skin block.
class SkinImageRecordWriter : public RecordWriter
{
public:
    KV_WRITER_CLASS("CAnimBitmap", 1)
    explicit SkinImageRecordWriter(const ProjectWriter::SkinImage& i) : image(i) {}
    void Body(CArchive& ar, int32_t version) override;
    const ProjectWriter::SkinImage& image;
};

// A font category of a skin in the head's skin block.
class SkinFontRecordWriter : public RecordWriter
{
public:
    KV_WRITER_CLASS("SkinFontInfo", 1)
    explicit SkinFontRecordWriter(const ProjectWriter::SkinFont& f) : font(f) {}
    void Body(CArchive& ar, int32_t version) override;
    const ProjectWriter::SkinFont& font;
};

// Skin count, then per skin: name, images up to a null reference, counted font records. The records
// stay in keep until the archive is closed, so no two share an address in its object map.
void WriteSkinBlock(CArchive& ar, const std::vector<ProjectWriter::Skin>& skins,
                    std::vector<std::unique_ptr<RecordWriter>>& keep);
} // namespace project_writer
