#pragma once

// The drawing layer: the GDI subset the panel paints with, over cairo image surfaces.
//
// API summary
//   Colours   COLORREF is 0x00BBGGRR at the API (RGB(), GetRValue() ...). Bitmap pixel memory holds
//             0x00RRGGBB words; ColorRefToPixel / PixelToColorRef convert. GetSysColor gives fixed
//             classic system colours.
//   Geometry  CPoint, CSize, CRect (right and bottom exclusive, as GDI), CRgn (a union of rectangles).
//   CBitmap   CreateDIBSection(w, h): 32 bits per pixel, top row FIRST in memory (row y starts at
//             Pixels() + y * Width(); there is no padding). Pixels() may be written directly; a DC
//             that has the bitmap selected sees the change at its next call. SaveAsPng / LoadPng.
//   Objects   CPen (PS_SOLID / PS_DASH / PS_DOT / PS_NULL, width, colour), CBrush (solid or hollow),
//             CFont (a LOGFONT; faces map to installed metric-compatible ones, MapFaceName; text is laid
//             out by Pango, see TextLayout.h, so characters the face lacks come from another font).
//             The caller owns them; a DC only points at the selected ones, SelectObject answers the
//             previous one. Stock objects: GetStockPen / GetStockBrush / GetStockFont.
//   CDC       CreateCompatibleDC (a memory DC; select a CBitmap into it to draw on it).
//             Viewport origin: logical point + origin = device pixel. Clip region in device pixels
//             (SelectClipRgn, IntersectClipRect/ExcludeClipRect in logical units, GetClipBox answers
//             logical units). SaveDC / RestoreDC.
//             Lines with the current pen (MoveTo / LineTo / Polyline: the last point is not drawn),
//             Rectangle / Ellipse / Polygon (pen outline, brush fill), FillRect / FillSolidRect /
//             FrameRect / Draw3dRect, SetPixel / GetPixel.
//             Text: TextOut, DrawText (DT_*), GetTextExtent, GetTextMetrics, SetTextAlign (TA_*),
//             SetTextColor, SetBkColor, SetBkMode (TRANSPARENT / OPAQUE).
//             Blits: BitBlt (SRCCOPY, SRCAND, SRCPAINT, SRCINVERT, BLACKNESS, WHITENESS, PATCOPY),
//             StretchBlt (nearest pixel), AlphaBlend (constant alpha and/or premultiplied source alpha
//             in the top byte).
//   Rectangles, fills, 1-pixel solid lines and blits are drawn straight into the pixel memory, so they
//   are exact; ellipses, polygons, wide or dashed pens and text go through cairo.

#include "platform/gfx/TextLayout.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

using COLORREF = uint32_t;

constexpr COLORREF RGB(uint8_t r, uint8_t g, uint8_t b)
{
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}
constexpr uint8_t GetRValue(COLORREF c)
{
    return static_cast<uint8_t>(c & 0xFF);
}
constexpr uint8_t GetGValue(COLORREF c)
{
    return static_cast<uint8_t>((c >> 8) & 0xFF);
}
constexpr uint8_t GetBValue(COLORREF c)
{
    return static_cast<uint8_t>((c >> 16) & 0xFF);
}
// 0x00BBGGRR -> 0x00RRGGBB and back (the same swap both ways).
constexpr uint32_t ColorRefToPixel(COLORREF c)
{
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}
constexpr COLORREF PixelToColorRef(uint32_t p)
{
    return ColorRefToPixel(p & 0x00FFFFFF);
}

inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

// System colour indices and their fixed values (the classic desktop scheme).
enum SysColorIndex : int
{
    COLOR_SCROLLBAR = 0,
    COLOR_BACKGROUND = 1,
    COLOR_WINDOW = 5,
    COLOR_WINDOWFRAME = 6,
    COLOR_WINDOWTEXT = 8,
    COLOR_HIGHLIGHT = 13,
    COLOR_HIGHLIGHTTEXT = 14,
    COLOR_BTNFACE = 15,
    COLOR_BTNSHADOW = 16,
    COLOR_GRAYTEXT = 17,
    COLOR_BTNTEXT = 18,
    COLOR_BTNHIGHLIGHT = 20,
    COLOR_3DDKSHADOW = 21,
    COLOR_3DLIGHT = 22,
    COLOR_INFOTEXT = 23,
    COLOR_INFOBK = 24,
};
COLORREF GetSysColor(int index);

struct CPoint
{
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const CPoint&) const = default;
};

struct CSize
{
    int32_t cx = 0;
    int32_t cy = 0;
    bool operator==(const CSize&) const = default;
};

struct CRect
{
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
    CSize Size() const { return {Width(), Height()}; }
    CPoint TopLeft() const { return {left, top}; }
    bool IsRectEmpty() const { return right <= left || bottom <= top; }
    bool PtInRect(CPoint p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    void OffsetRect(int32_t dx, int32_t dy)
    {
        left += dx;
        right += dx;
        top += dy;
        bottom += dy;
    }
    void InflateRect(int32_t dx, int32_t dy)
    {
        left -= dx;
        right += dx;
        top -= dy;
        bottom += dy;
    }
    void DeflateRect(int32_t dx, int32_t dy) { InflateRect(-dx, -dy); }
    // Both set this to the result and answer whether it is non-empty; an empty result is (0,0,0,0).
    bool IntersectRect(const CRect& a, const CRect& b);
    bool UnionRect(const CRect& a, const CRect& b);
    bool operator==(const CRect&) const = default;
};

// Region combine modes and answers.
enum RegionMode : int
{
    RGN_AND = 1,
    RGN_OR = 2,
    RGN_XOR = 3,
    RGN_DIFF = 4,
    RGN_COPY = 5,
};
enum RegionType : int
{
    RGN_ERROR = 0,
    NULLREGION = 1,
    SIMPLEREGION = 2,
    COMPLEXREGION = 3,
};

// A region as a list of disjoint non-empty rectangles.
class CRgn
{
public:
    CRgn() = default;
    explicit CRgn(const CRect& r) { CreateRectRgn(r.left, r.top, r.right, r.bottom); }
    void CreateRectRgn(int32_t l, int32_t t, int32_t r, int32_t b);
    void SetEmpty() { rects_.clear(); }
    // this := a (mode) b; answers the region type.
    int CombineRgn(const CRgn& a, const CRgn& b, int mode);
    void OffsetRgn(int32_t dx, int32_t dy);
    bool PtInRegion(int32_t x, int32_t y) const;
    bool RectInRegion(const CRect& r) const;
    // Answers the region type and sets *box to the bounding box ((0,0,0,0) when empty).
    int GetRgnBox(CRect* box) const;
    bool IsEmpty() const { return rects_.empty(); }
    const std::vector<CRect>& Rects() const { return rects_; }
    bool EqualRgn(const CRgn& other) const;

private:
    std::vector<CRect> rects_;
};

enum PenStyle : int
{
    PS_SOLID = 0,
    PS_DASH = 1,
    PS_DOT = 2,
    PS_NULL = 5,
};

class CPen
{
public:
    CPen() = default;
    CPen(int style, int width, COLORREF color) { CreatePen(style, width, color); }
    void CreatePen(int style, int width, COLORREF color)
    {
        style_ = style;
        width_ = width < 1 ? 1 : width;
        color_ = color;
    }
    int Style() const { return style_; }
    int Width() const { return width_; }
    COLORREF Color() const { return color_; }

private:
    int style_ = PS_SOLID;
    int width_ = 1;
    COLORREF color_ = 0;
};

class CBrush
{
public:
    CBrush() = default; // hollow until created
    explicit CBrush(COLORREF color) { CreateSolidBrush(color); }
    void CreateSolidBrush(COLORREF color)
    {
        color_ = color;
        hollow_ = false;
    }
    bool IsHollow() const { return hollow_; }
    COLORREF Color() const { return color_; }

private:
    COLORREF color_ = 0;
    bool hollow_ = true;
};

inline constexpr int32_t FW_DONTCARE = 0;
inline constexpr int32_t FW_LIGHT = 300;
inline constexpr int32_t FW_NORMAL = 400;
inline constexpr int32_t FW_BOLD = 700;

// The font description as GDI takes it. height < 0: character (em) height -height pixels;
// height > 0: cell height (ascent + descent); 0: a default size.
struct LOGFONT
{
    int32_t lfHeight = 0;
    int32_t lfWidth = 0;
    int32_t lfWeight = FW_DONTCARE;
    uint8_t lfItalic = 0;
    uint8_t lfUnderline = 0;
    uint8_t lfStrikeOut = 0;
    uint8_t lfPitchAndFamily = 0;
    std::wstring lfFaceName; // at most 31 characters are used
};

// The installed face a Windows face name is drawn with: Arial, "MS Shell Dlg" and "MS Sans Serif" ->
// Liberation Sans, Times New Roman -> Liberation Serif, Courier New -> Liberation Mono (case ignored);
// any other name is passed on unchanged.
std::wstring MapFaceName(const std::wstring& face);

// The font families installed, as fontconfig lists them, followed by the Windows faces MapFaceName
// draws with an installed family. Read once.
const std::vector<std::wstring>& EnumerateFontFamilies();

class CFont
{
public:
    CFont() = default;
    ~CFont() = default;
    CFont(const CFont&) = delete;
    CFont& operator=(const CFont&) = delete;

    bool CreateFontIndirect(const LOGFONT& lf);
    // Height in the LOGFONT sense (negative: em height), weight, italic, face.
    bool CreateFont(int32_t height, int32_t weight, bool italic, bool underline, const std::wstring& face);
    bool IsCreated() const { return font_.IsCreated(); }
    const LOGFONT& GetLogFont() const { return lf_; }
    const LayoutFont& Font() const { return font_; }

private:
    LOGFONT lf_;
    LayoutFont font_;
};

struct TEXTMETRIC
{
    int32_t tmHeight = 0;
    int32_t tmAscent = 0;
    int32_t tmDescent = 0;
    int32_t tmAveCharWidth = 0;
    int32_t tmMaxCharWidth = 0;
    int32_t tmExternalLeading = 0;
};

// A 32-bit image the drawing layer draws on. Pixel words are 0x00RRGGBB; the top byte is ignored when
// read (GetPixel masks it) and whatever cairo leaves there after its own drawing.
class CBitmap
{
public:
    CBitmap() = default;
    ~CBitmap();
    CBitmap(const CBitmap&) = delete;
    CBitmap& operator=(const CBitmap&) = delete;
    CBitmap(CBitmap&& other) noexcept;
    CBitmap& operator=(CBitmap&& other) noexcept;

    // A new image of width x height pixels (both at least 1), all black. False when too big.
    bool CreateDIBSection(int32_t width, int32_t height);
    void DeleteObject();
    bool IsNull() const { return surface_ == nullptr; }

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    uint32_t* Pixels() { return pixels_; }
    const uint32_t* Pixels() const { return pixels_; }
    // The pixel at (x, y) as 0x00RRGGBB, 0 outside.
    uint32_t GetPixel(int32_t x, int32_t y) const;
    void SetPixel(int32_t x, int32_t y, uint32_t rgb);
    // Every pixel := rgb (0x00RRGGBB).
    void Fill(uint32_t rgb);

    // PNG of the image (opaque RGB). False when the file cannot be written.
    bool SaveAsPng(const std::wstring& path) const;
    // Replaces the image with a PNG file's pixels (transparency dropped). False when it does not decode.
    bool LoadPng(const std::wstring& path);

    cairo_surface_t* Surface() const { return surface_; }

private:
    cairo_surface_t* surface_ = nullptr;
    uint32_t* pixels_ = nullptr;
    int32_t width_ = 0;
    int32_t height_ = 0;
};

enum BkMode : int
{
    TRANSPARENT = 1,
    OPAQUE = 2,
};

// Text alignment (SetTextAlign).
inline constexpr uint32_t TA_LEFT = 0;
inline constexpr uint32_t TA_RIGHT = 2;
inline constexpr uint32_t TA_CENTER = 6;
inline constexpr uint32_t TA_TOP = 0;
inline constexpr uint32_t TA_BOTTOM = 8;
inline constexpr uint32_t TA_BASELINE = 24;

// DrawText formats.
inline constexpr uint32_t DT_LEFT = 0x0;
inline constexpr uint32_t DT_TOP = 0x0;
inline constexpr uint32_t DT_CENTER = 0x1;
inline constexpr uint32_t DT_RIGHT = 0x2;
inline constexpr uint32_t DT_VCENTER = 0x4;
inline constexpr uint32_t DT_BOTTOM = 0x8;
inline constexpr uint32_t DT_WORDBREAK = 0x10;
inline constexpr uint32_t DT_SINGLELINE = 0x20;
inline constexpr uint32_t DT_EXPANDTABS = 0x40;
inline constexpr uint32_t DT_NOCLIP = 0x100;
inline constexpr uint32_t DT_CALCRECT = 0x400;
inline constexpr uint32_t DT_NOPREFIX = 0x800;
inline constexpr uint32_t DT_END_ELLIPSIS = 0x8000;

// Raster operations of BitBlt.
inline constexpr uint32_t SRCCOPY = 0x00CC0020;
inline constexpr uint32_t SRCPAINT = 0x00EE0086;
inline constexpr uint32_t SRCAND = 0x008800C6;
inline constexpr uint32_t SRCINVERT = 0x00660046;
inline constexpr uint32_t PATCOPY = 0x00F00021;
inline constexpr uint32_t BLACKNESS = 0x00000042;
inline constexpr uint32_t WHITENESS = 0x00FF0062;

inline constexpr uint8_t AC_SRC_OVER = 0x00;
inline constexpr uint8_t AC_SRC_ALPHA = 0x01;
struct BLENDFUNCTION
{
    uint8_t BlendOp = AC_SRC_OVER;
    uint8_t BlendFlags = 0;
    uint8_t SourceConstantAlpha = 255;
    // AC_SRC_ALPHA: the source's top byte is its alpha and its colour is premultiplied by it.
    uint8_t AlphaFormat = 0;
};

// GetDeviceCaps indices.
inline constexpr int BITSPIXEL = 12;
inline constexpr int LOGPIXELSX = 88;
inline constexpr int LOGPIXELSY = 90;

// Stock objects: black 1-px pen, white brush, hollow brush, null pen, the default GUI font.
CPen* GetStockPen(bool nullPen = false);
CBrush* GetStockBrush(bool hollow = false);
CFont* GetStockFont();

class CDC
{
public:
    CDC();
    ~CDC();
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;

    // A memory DC; other (the DC it would be compatible with) is ignored since every DC is 32 bits.
    bool CreateCompatibleDC(CDC* other = nullptr);

    CBitmap* SelectObject(CBitmap* bitmap);
    CPen* SelectObject(CPen* pen);
    CBrush* SelectObject(CBrush* brush);
    CFont* SelectObject(CFont* font);
    CBitmap* GetCurrentBitmap() const { return state_.bitmap; }
    CPen* GetCurrentPen() const { return state_.pen; }
    CBrush* GetCurrentBrush() const { return state_.brush; }
    CFont* GetCurrentFont() const { return state_.font; }
    int GetDeviceCaps(int index) const;

    // Saves every setting (objects, colours, modes, origin, clip); RestoreDC(-1) returns to the last.
    int SaveDC();
    bool RestoreDC(int saved);

    CPoint SetViewportOrg(int32_t x, int32_t y);
    CPoint OffsetViewportOrg(int32_t dx, int32_t dy);
    CPoint GetViewportOrg() const { return state_.origin; }

    // Clipping. A null region removes the clip (the bitmap's bounds still apply). The region is in
    // device pixels, copied.
    int SelectClipRgn(const CRgn* rgn);
    int IntersectClipRect(int32_t l, int32_t t, int32_t r, int32_t b);
    int IntersectClipRect(const CRect& r) { return IntersectClipRect(r.left, r.top, r.right, r.bottom); }
    int ExcludeClipRect(int32_t l, int32_t t, int32_t r, int32_t b);
    // The bounding box of the visible area in logical units; answers the region type.
    int GetClipBox(CRect* box) const;
    bool RectVisible(const CRect& r) const;
    bool PtVisible(int32_t x, int32_t y) const;

    COLORREF SetTextColor(COLORREF c);
    COLORREF GetTextColor() const { return state_.textColor; }
    COLORREF SetBkColor(COLORREF c);
    COLORREF GetBkColor() const { return state_.bkColor; }
    int SetBkMode(int mode);
    int GetBkMode() const { return state_.bkMode; }
    uint32_t SetTextAlign(uint32_t align);
    uint32_t GetTextAlign() const { return state_.textAlign; }

    CPoint MoveTo(int32_t x, int32_t y);
    bool LineTo(int32_t x, int32_t y);
    CPoint GetCurrentPosition() const { return state_.position; }
    bool Polyline(const CPoint* points, int count);
    bool Polygon(const CPoint* points, int count);
    bool Rectangle(int32_t l, int32_t t, int32_t r, int32_t b);
    bool Rectangle(const CRect& r) { return Rectangle(r.left, r.top, r.right, r.bottom); }
    bool Ellipse(int32_t l, int32_t t, int32_t r, int32_t b);
    void FillRect(const CRect& r, const CBrush* brush);
    void FillSolidRect(const CRect& r, COLORREF c);
    void FillSolidRect(int32_t x, int32_t y, int32_t cx, int32_t cy, COLORREF c);
    // A one-pixel frame in the brush's colour.
    void FrameRect(const CRect& r, const CBrush* brush);
    // One-pixel frame: top and left in topLeft, bottom and right in bottomRight.
    void Draw3dRect(const CRect& r, COLORREF topLeft, COLORREF bottomRight);
    void InvertRect(const CRect& r);
    COLORREF SetPixel(int32_t x, int32_t y, COLORREF c);
    COLORREF GetPixel(int32_t x, int32_t y) const;

    bool TextOut(int32_t x, int32_t y, const std::wstring& text);
    // Answers the height of the text drawn; with DT_CALCRECT it only measures and sets r's right and
    // bottom.
    int DrawText(const std::wstring& text, CRect* r, uint32_t format);
    CSize GetTextExtent(const std::wstring& text) const;
    bool GetTextMetrics(TEXTMETRIC* tm) const;
    // The font text is laid out in (the stock font while none is selected), and one line of a layout
    // in it drawn in the text colour, with the selected font's underline and strike-out.
    const LayoutFont& SelectedFont() const;
    void DrawTextLine(const TextLayout& layout, int line, double x, double baseline) const;

    bool BitBlt(int32_t x, int32_t y, int32_t w, int32_t h, const CDC* src, int32_t sx, int32_t sy,
                uint32_t rop);
    bool StretchBlt(int32_t x, int32_t y, int32_t w, int32_t h, const CDC* src, int32_t sx, int32_t sy,
                    int32_t sw, int32_t sh, uint32_t rop);
    bool AlphaBlend(int32_t x, int32_t y, int32_t w, int32_t h, const CDC* src, int32_t sx, int32_t sy,
                    int32_t sw, int32_t sh, BLENDFUNCTION blend);

    // The effective clip in device pixels: the clip region cut to the bitmap (empty without bitmap).
    CRgn DeviceClip() const;
    // A cairo context on the bitmap with the origin and clip applied (null without bitmap). The caller
    // destroys it with ReleaseCairo, which also tells the bitmap cairo wrote to it.
    cairo_t* CreateCairo() const;
    static void ReleaseCairo(cairo_t* cr);

private:
    struct State
    {
        CPen* pen = nullptr;
        CBrush* brush = nullptr;
        CFont* font = nullptr;
        CBitmap* bitmap = nullptr;
        COLORREF textColor = 0;
        COLORREF bkColor = 0xFFFFFF;
        int bkMode = OPAQUE;
        uint32_t textAlign = 0;
        CPoint origin;
        CPoint position;
        bool hasClip = false;
        CRgn clip; // device pixels
    };

    void FillDeviceRect(CRect device, uint32_t pixel);
    void PlotDevice(int32_t x, int32_t y, uint32_t pixel, const CRgn& clip);
    void SolidLine(CPoint a, CPoint b, uint32_t pixel, const CRgn& clip, bool includeLast);
    void CairoStroke(const CPoint* points, int count, bool close);

    State state_;
    std::vector<State> saved_;
    CBitmap stockBitmap_; // the 1 x 1 bitmap a new memory DC holds
};
