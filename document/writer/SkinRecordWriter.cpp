/*
 * Writes the skins block and the image and font records in it. WriteSkinBlock creates each record,
 * hands it to keep and writes it through WriteRef, which leads back to the record's Body. The
 * records only refer to the skin data, so the skins must stay unchanged in memory until writing is
 * over.
 */
#include "document/writer/SkinRecordWriter.h"

namespace project_writer
{
void SkinImageRecordWriter::Body(CArchive& ar, int32_t version)
{
    Out(ar) << int32_t(0) << int32_t(0); // height, width: the PNG's own size is taken
    WriteText(ar, image.name);
    if (version >= 95163)
    {
        Out(ar) << image.kind;
    }
    if (version >= 94961)
    {
        Out(ar) << int32_t(image.png.size());
        WriteBytes(ar, image.png.data(), image.png.size());
    }
    else
    {
        Out(ar) << int32_t(0) << int32_t(0); // older records carry raw pixels; none here
    }
    // The handle range goes out end first, then start; the field order is part of the layout.
    Out(ar) << image.segmentCount << image.mouseResponse << image.handleRangeEnd << image.handleRangeStart;
    for (int32_t v : image.handleRect)
    {
        Out(ar) << v;
    }
    Out(ar) << image.frameWidth << image.frameHeight << image.lastFrame << image.type;
    if (version >= 95061)
    {
        for (int32_t v : image.padding)
        {
            Out(ar) << v;
        }
    }
}

void SkinFontRecordWriter::Body(CArchive& ar, int32_t version)
{
    WriteText(ar, font.category);
    WriteText(ar, font.face);
    Out(ar) << font.size << font.colour;
    if (version >= 95130)
    {
        Out(ar) << font.background << font.flags;
    }
}

void WriteSkinBlock(CArchive& ar, const std::vector<ProjectWriter::Skin>& skins,
                    std::vector<std::unique_ptr<RecordWriter>>& keep)
{
    Out(ar) << int32_t(skins.size());
    for (const ProjectWriter::Skin& skin : skins)
    {
        WriteText(ar, skin.name);
        for (const ProjectWriter::SkinImage& image : skin.images)
        {
            // The record lives on the heap, so its address holds when keep grows.
            keep.push_back(std::make_unique<SkinImageRecordWriter>(image));
            WriteRef(ar, keep.back().get());
        }
        // Ends the image list, which has no count; a skin without images writes this alone.
        WriteRef(ar, nullptr);
        WriteCountField(ar, skin.fonts.size());
        for (const ProjectWriter::SkinFont& font : skin.fonts)
        {
            keep.push_back(std::make_unique<SkinFontRecordWriter>(font));
            WriteRef(ar, keep.back().get());
        }
    }
}
} // namespace project_writer
