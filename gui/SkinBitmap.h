#pragma once

// Skin images: CSkinBitmap holds the pixels of one image (32-bit 0xTTRRGGBB with TT the transparency,
// or an 8-bit coverage map) and draws parts of it straight into the panel's tile bitmap; CAnimBitmap
// adds the frame geometry read from the project or from the description text beside an image file.
//
// Geometry is validated when it is read: the frame lies within the image, the last frame is the last
// whole frame the image holds, the handle rectangle lies within the image; every draw clamps its
// source rectangle to the image as well.

#include "platform/gfx/Gdi.h"
#include "platform/mfc/CObject.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

// Linear-light tables of the gamma-correct blends: G[i] = round((i / 255)^2.2 * 16384) and the
// midpoints M[k] = (G[k-1] + G[k]) / 2 used to return to 8 bits.
const int32_t* GammaTable();
const int32_t* GammaMidpoints();
void InitGammaTables();
// The 8-bit value whose G is nearest to the linear value v (the lower one on a tie).
int32_t LinearTo8Bit(int32_t v);

// The lines of a skin's text (global.txt, the description beside an image) without their line ends,
// LF or CR LF, at most the first kMaxSkinTextLines; from a file's stream or an embedded file's bytes.
inline constexpr size_t kMaxSkinTextLines = 10000;
std::vector<std::string> SkinTextLines(std::istream& text);
std::vector<std::string> SkinTextLines(const std::vector<uint8_t>& bytes);

struct BmpImage;
struct PngImage;

class CSkinBitmap : public CObject
{
    DECLARE_SERIAL(CSkinBitmap, CObject, 1)

public:
    static constexpr int32_t kColour = 0;
    static constexpr int32_t kCoverage = 1;

    CSkinBitmap() = default;
    CSkinBitmap(const std::wstring& name, int32_t kind) : m_kind(kind), m_name(name) {}
    ~CSkinBitmap() override = default;

    // Reads the record of the project archive (storing is refused with the write-only cause).
    void Serialize(CArchive& ar) override;

    // true when loading FAILED. A PNG that does not decode is not a failure; the image then holds no
    // pixels. transparentX/Y name the colour-key pixel of a Windows bitmap, (-1, -1) for none.
    bool LoadFile(const std::wstring& path, int32_t transparentX, int32_t transparentY);
    // The same from the bytes of a file called `name` (its extension chooses the decoder; no mask file).
    bool LoadFileBytes(const std::wstring& name, const std::vector<uint8_t>& bytes, int32_t transparentX,
                       int32_t transparentY);

    bool HasPixels() const { return !m_pixels.empty() || !m_coverage.empty(); }
    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    int32_t Kind() const { return m_kind; }
    const std::wstring& GetName() const { return m_name; }
    void SetName(const std::wstring& name) { m_name = name; }

    // 0 outside the image or without pixels.
    uint32_t GetPixel(int32_t x, int32_t y) const;
    uint8_t GetGreyLevel(int32_t x, int32_t y) const;
    const std::vector<uint32_t>& Pixels() const { return m_pixels; }
    const std::vector<uint8_t>& Coverage() const { return m_coverage; }
    // Replaces the image (tests and images made in code).
    void SetPixels(int32_t width, int32_t height, std::vector<uint32_t> pixels);
    void SetCoverage(int32_t width, int32_t height, std::vector<uint8_t> coverage);

    // Draw the source rectangle (sx, sy, w, h) at (x, y) of the DC, clipped to the DC's clip box and
    // to the image. DrawBlended blends in gamma-encoded values, DrawBlendedGamma in linear light,
    // DrawTinted fills colour c (0x00BBGGRR) through a coverage map.
    void DrawBlended(CDC& dc, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx, int32_t sy) const;
    void DrawBlendedGamma(CDC& dc, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx, int32_t sy) const;
    void DrawTinted(CDC& dc, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx, int32_t sy,
                    COLORREF c) const;

    // The GDI copy: transparent pixels (any transparency) black, the others their colour. Made once.
    CBitmap* MakeGdiBitmap();
    CBitmap* GetGdiBitmap() { return m_gdi.IsNull() ? nullptr : &m_gdi; }
    void FreeGdi();

protected:
    enum class DrawMode
    {
        Blend,
        BlendGamma,
        Tint,
    };
    void Draw(CDC& dc, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx, int32_t sy, DrawMode mode,
              COLORREF c) const;
    void DropPixels();
    void TakePng(PngImage& image);
    // mask: the red levels of the "_mask" image are the transparency (null: colour key, if any).
    void TakeBmp(const BmpImage& image, const BmpImage* mask, int32_t transparentX, int32_t transparentY);

    int32_t m_height = 0;
    int32_t m_width = 0;
    int32_t m_kind = kColour;
    std::vector<uint32_t> m_pixels;
    std::vector<uint8_t> m_coverage;
    std::wstring m_name;
    CBitmap m_gdi;
};

class CAnimBitmap : public CSkinBitmap
{
    DECLARE_SERIAL(CAnimBitmap, CSkinBitmap, 1)

public:
    static constexpr int32_t kSlider = 0;
    static constexpr int32_t kKnob = 1;
    static constexpr int32_t kButton = 2;
    static constexpr int32_t kBarGraph = 3;

    CAnimBitmap() = default;
    CAnimBitmap(const std::wstring& name, int32_t kind) : CSkinBitmap(name, kind) {}

    void Serialize(CArchive& ar) override;
    // true when loading FAILED. Reads the description text beside the image first.
    bool Load(const std::wstring& path);
    // The same from a file's bytes and the lines of its description text (SkinTextLines).
    bool LoadBytes(const std::wstring& name, const std::vector<uint8_t>& bytes,
                   const std::vector<std::string>& description);
    // Applies the lines of a description text to the fields; the transparent pixel and whether a
    // frame size was given are reported back.
    void ReadDescription(const std::vector<std::string>& lines, int32_t& transparentX, int32_t& transparentY,
                         bool& frameSizeGiven);

    void AddRef() { ++m_refCount; }
    // Deletes the image when the last reference goes.
    void Release();
    int32_t RefCount() const { return m_refCount; }

    CPoint GetHandleRange() const { return {m_handleRangeStart, m_handleRangeEnd}; }
    CSize GetFrameSize() const { return m_frameSize; }
    // The "tiled" / "orientation" / "mouse_response" field: 0 tiled (vertical), -1 when never given.
    int32_t GetMouseResponse() const { return m_mouseResponse; }
    CSize GetPaddedFrameSize() const;
    CPoint GetPaddingOrigin() const { return {m_paddingLeft, m_paddingTop}; }
    // The source rectangle of frame n (held to 0 .. last frame), always inside the image.
    CRect GetFrameRect(int32_t n) const;
    // r cut to the image.
    CRect ClampToImage(const CRect& r) const;

    int32_t m_segmentCount = 5;
    int32_t m_mouseResponse = -1;
    int32_t m_handleRangeEnd = 50;
    int32_t m_handleRangeStart = 0;
    CRect m_handleRect{0, 0, 10, 10};
    CSize m_frameSize{10, 10};
    int32_t m_lastFrame = -1;
    int32_t m_type = kKnob;
    int32_t m_paddingLeft = 0;
    int32_t m_paddingRight = 0;
    int32_t m_paddingTop = 0;
    int32_t m_paddingBottom = 0;

    // Owners release through AnimBitmapPtr; the archive deletes an image whose record fails.
    ~CAnimBitmap() override = default;

private:
    // Holds the frame, last frame and handle rectangle inside the image.
    void ValidateGeometry();
    // The frame geometry once the pixels are in.
    void FinishGeometry(bool frameSizeGiven);

    int32_t m_refCount = 0;
};

// One counted reference to a CAnimBitmap.
class AnimBitmapPtr
{
public:
    AnimBitmapPtr() = default;
    explicit AnimBitmapPtr(CAnimBitmap* p) : m_p(p)
    {
        if (m_p)
            m_p->AddRef();
    }
    AnimBitmapPtr(const AnimBitmapPtr& o) : AnimBitmapPtr(o.m_p) {}
    AnimBitmapPtr(AnimBitmapPtr&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    AnimBitmapPtr& operator=(AnimBitmapPtr o) noexcept
    {
        std::swap(m_p, o.m_p);
        return *this;
    }
    ~AnimBitmapPtr() { Release(); }
    void Release()
    {
        if (m_p)
            std::exchange(m_p, nullptr)->Release();
    }
    CAnimBitmap* get() const { return m_p; }
    CAnimBitmap* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    CAnimBitmap* m_p = nullptr;
};
