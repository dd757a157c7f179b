/*
 * Reproduces a part of the Windows GDI in memory, drawing on cairo image surfaces whose pixels are
 * also written directly. Regions are lists of rectangles that must stay disjoint and non-empty,
 * and bitmaps expose one 32-bit word per pixel. A device context keeps plain pointers to its
 * selected objects together with origin, clip and colours, and SaveDC stacks copies of that state.
 * Drawing shifts logical coordinates by the viewport origin, limits them to DeviceClip, and then
 * either writes pixels itself or works between CreateCairo and ReleaseCairo, which keep cairo and
 * the raw pixels in step.
 */
#include "platform/gfx/Gdi.h"

#include "platform/gfx/PngCoding.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cwctype>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace
{

// Folds one character at a time under the current C locale, so the length stays the same.
// MapFaceName uses the result as its lookup key.
std::wstring Lower(std::wstring s)
{
    for (auto& c : s)
        c = static_cast<wchar_t>(std::towlower(c));
    return s;
}

void SetSourceColour(cairo_t* cr, COLORREF c)
{
    // Cairo wants channels from 0 to 1, so 255 becomes 1.0.
    cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
}

// Rect a minus rect b, as up to four disjoint pieces appended to out.
void SubtractRect(const CRect& a, const CRect& b, std::vector<CRect>& out)
{
    CRect cut;
    // Without overlap a is passed on as it stands, even if it is empty. Region lists must
    // therefore be free of empty rectangles beforehand, or TypeOf and EqualRgn would count them as
    // area.
    if (!cut.IntersectRect(a, b))
    {
        out.push_back(a);
        return;
    }
    // The bands above and below take the full width, the side pieces just the rows of the cut, so
    // no pixel lands in two pieces. Taking {3,3,6,6} out of {0,0,10,10} leaves {0,0,10,3},
    // {0,6,10,10}, {0,3,3,6} and {6,3,10,6}: 30 + 40 + 9 + 12 = 91 pixels, which is 100 less 9.
    if (a.top < cut.top)
        out.push_back({a.left, a.top, a.right, cut.top});
    if (cut.bottom < a.bottom)
        out.push_back({a.left, cut.bottom, a.right, a.bottom});
    if (a.left < cut.left)
        out.push_back({a.left, cut.top, cut.left, cut.bottom});
    if (cut.right < a.right)
        out.push_back({cut.right, cut.top, a.right, cut.bottom});
}

// Cuts the rectangles of b away one after another, each from what the previous ones left. If the
// pieces of a are disjoint, so are those of the result; an empty b returns a unchanged.
std::vector<CRect> Subtract(const std::vector<CRect>& a, const std::vector<CRect>& b)
{
    std::vector<CRect> result = a;
    for (const CRect& r : b)
    {
        std::vector<CRect> next;
        for (const CRect& piece : result)
            SubtractRect(piece, r, next);
        result.swap(next);
    }
    return result;
}

// Counts stored pieces, not the outline: {0,0,5,5} with {5,0,10,5} is reported as complex although
// the two form one rectangle.
int TypeOf(const std::vector<CRect>& rects)
{
    return rects.empty() ? NULLREGION : rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig keeps the patterns Pango resolved faces with in caches it frees only when the library is
// shut down, which a process sharing the library with its host must never do; the leak checker of
// the sanitizer builds is told so here, in every program that draws text.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
#endif

// A fixed palette that does not consult the desktop's settings. An index it does not know gives 0,
// which a caller cannot tell from a real black.
COLORREF GetSysColor(int index)
{
    switch (index)
    {
        case COLOR_SCROLLBAR:
            return RGB(200, 200, 200);
        case COLOR_BACKGROUND:
            return RGB(0, 0, 0);
        case COLOR_WINDOW:
            return RGB(255, 255, 255);
        case COLOR_WINDOWFRAME:
            return RGB(100, 100, 100);
        case COLOR_WINDOWTEXT:
        case COLOR_BTNTEXT:
        case COLOR_INFOTEXT:
            return RGB(0, 0, 0);
        case COLOR_HIGHLIGHT:
            return RGB(0, 120, 215);
        case COLOR_HIGHLIGHTTEXT:
        case COLOR_BTNHIGHLIGHT:
            return RGB(255, 255, 255);
        case COLOR_BTNFACE:
            return RGB(240, 240, 240);
        case COLOR_BTNSHADOW:
            return RGB(160, 160, 160);
        case COLOR_GRAYTEXT:
            return RGB(109, 109, 109);
        case COLOR_3DDKSHADOW:
            return RGB(105, 105, 105);
        case COLOR_3DLIGHT:
            return RGB(227, 227, 227);
        case COLOR_INFOBK:
            return RGB(255, 255, 225);
        default:
            return 0;
    }
}

bool CRect::IntersectRect(const CRect& a, const CRect& b)
{
    // Built in a local first, so either argument may be this very rectangle. Right and bottom are
    // exclusive: {0,0,5,5} and {5,0,10,5} merely touch, and the result becomes the zero rectangle.
    CRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
    *this = r.IsRectEmpty() ? CRect{} : r;
    return !IsRectEmpty();
}

bool CRect::UnionRect(const CRect& a, const CRect& b)
{
    // An empty operand is ignored instead of merged. Otherwise the zero rectangle would stretch
    // {5,5,10,10} to {0,0,10,10}, and GetRgnBox, which starts from an empty box, would always
    // include the origin.
    if (a.IsRectEmpty())
        *this = b.IsRectEmpty() ? CRect{} : b;
    else if (b.IsRectEmpty())
        *this = a;
    else
        *this = {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                 std::max(a.bottom, b.bottom)};
    return !IsRectEmpty();
}

// Accepts corners in either order: (10,10,0,0) gives {0,0,10,10}. A rectangle without area leaves
// the region with no pieces, which keeps empty entries out of the list.
void CRgn::CreateRectRgn(int32_t l, int32_t t, int32_t r, int32_t b)
{
    rects_.clear();
    CRect rect{std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b)};
    if (!rect.IsRectEmpty())
        rects_.push_back(rect);
}

// Collects the outcome in a separate list and swaps it in at the end, so a or b may be this
// region. An unknown mode returns RGN_ERROR and leaves the region as it was.
int CRgn::CombineRgn(const CRgn& a, const CRgn& b, int mode)
{
    std::vector<CRect> result;
    switch (mode)
    {
        case RGN_AND:
            // Each pair contributes its overlap. These overlaps are disjoint because the pieces
            // within a, and those within b, already are.
            for (const CRect& ra : a.rects_)
                for (const CRect& rb : b.rects_)
                {
                    CRect r;
                    if (r.IntersectRect(ra, rb))
                        result.push_back(r);
                }
            break;
        case RGN_OR:
            // Only the part of b outside a is added. Appending b whole would list shared pixels
            // twice, and InvertRect would then flip them back.
            result = a.rects_;
            for (const CRect& r : Subtract(b.rects_, a.rects_))
                result.push_back(r);
            break;
        case RGN_DIFF:
            result = Subtract(a.rects_, b.rects_);
            break;
        case RGN_XOR:
            // The two one-sided differences cannot overlap, so they can simply be joined.
            result = Subtract(a.rects_, b.rects_);
            for (const CRect& r : Subtract(b.rects_, a.rects_))
                result.push_back(r);
            break;
        case RGN_COPY:
            result = a.rects_;
            break;
        default:
            return RGN_ERROR;
    }
    rects_.swap(result);
    return TypeOf(rects_);
}

void CRgn::OffsetRgn(int32_t dx, int32_t dy)
{
    for (CRect& r : rects_)
        r.OffsetRect(dx, dy);
}

bool CRgn::PtInRegion(int32_t x, int32_t y) const
{
    return std::any_of(rects_.begin(), rects_.end(), [&](const CRect& r) { return r.PtInRect({x, y}); });
}

// Any shared pixel is enough; the rectangle need not lie wholly inside. The variable cut is
// scratch space whose value is not used.
bool CRgn::RectInRegion(const CRect& rect) const
{
    CRect cut;
    return std::any_of(rects_.begin(), rects_.end(),
                       [&](const CRect& r) { return cut.IntersectRect(r, rect); });
}

// Grows one box around all pieces. An empty region yields the zero rectangle, and a null box is
// allowed for callers that want just the type.
int CRgn::GetRgnBox(CRect* box) const
{
    CRect b;
    for (const CRect& r : rects_)
        b.UnionRect(b, r);
    if (box != nullptr)
        *box = b;
    return TypeOf(rects_);
}

// The same area can be split into different pieces, so comparing the lists would not do. The
// regions are equal when nothing remains after subtracting either from the other.
bool CRgn::EqualRgn(const CRgn& other) const
{
    return Subtract(rects_, other.rects_).empty() && Subtract(other.rects_, rects_).empty();
}

// Replaces common Windows face names, in any letter case, by Liberation families. Any other name,
// the empty one included, comes back with its spelling unchanged.
std::wstring MapFaceName(const std::wstring& face)
{
    const std::wstring key = Lower(face);
    if (key == L"arial" || key == L"ms shell dlg" || key == L"ms shell dlg 2" || key == L"ms sans serif")
        return L"Liberation Sans";
    if (key == L"times new roman")
        return L"Liberation Serif";
    if (key == L"courier new")
        return L"Liberation Mono";
    return face;
}

const std::vector<std::wstring>& EnumerateFontFamilies()
{
    // The list is built once, on the first call, and kept for the life of the process, so fonts
    // installed later do not show up. If Fontconfig cannot start, it stays empty.
    static const std::vector<std::wstring> families = []
    {
        std::vector<std::wstring> names;
        if (FcInit())
        {
            FcPattern* pattern = FcPatternCreate();
            FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
            FcFontSet* set = FcFontList(nullptr, pattern, objects);
            if (set != nullptr)
            {
                for (int i = 0; i < set->nfont; ++i)
                {
                    // The string belongs to the pattern, so it is converted into our own copy
                    // before the font set is destroyed below.
                    FcChar8* family = nullptr;
                    if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch)
                        names.push_back(TextFromUtf8(reinterpret_cast<const char*>(family)));
                }
                FcFontSetDestroy(set);
            }
            FcObjectSetDestroy(objects);
            FcPatternDestroy(pattern);
        }
        // Sorting comes first because unique drops just neighbouring duplicates, and a family is
        // listed again for its separate faces.
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        // The aliases are checked against this snapshot of real families, so one added alias
        // cannot influence the test of the next.
        const std::vector<std::wstring> installed = names;
        for (const wchar_t* alias :
             {L"Arial", L"Times New Roman", L"Courier New", L"MS Shell Dlg", L"MS Sans Serif"})
        {
            const std::wstring target = MapFaceName(alias);
            // A Windows name is offered if its replacement is installed and the name itself is
            // not. These aliases go at the end, outside the sorted order.
            if (std::find(installed.begin(), installed.end(), target) != installed.end() &&
                std::find(installed.begin(), installed.end(), alias) == installed.end())
                names.push_back(alias);
        }
        return names;
    }();
    return families;
}

// Keeps the request in lf_ and builds the face actually used in font_. The two can differ in name:
// lf_ holds the face that was asked for, font_ the mapped one. Underline and strike-out are not
// passed on to font_; DrawTextLine reads them from the stored request.
bool CFont::CreateFontIndirect(const LOGFONT& lf)
{
    lf_ = lf;
    // A Windows face name has room for 31 characters plus its terminator.
    if (lf_.lfFaceName.size() > 31)
        lf_.lfFaceName.resize(31);
    std::wstring face = MapFaceName(lf_.lfFaceName);
    if (face.empty())
        face = L"Liberation Sans";
    // Weight is reduced to bold or not, with the border at 600: 500 stays regular and 700 turns
    // bold.
    font_.Create(face, lf_.lfWeight >= 600, lf_.lfItalic != 0, lf_.lfHeight);
    return true;
}

bool CFont::CreateFont(int32_t height, int32_t weight, bool italic, bool underline, const std::wstring& face)
{
    LOGFONT lf;
    lf.lfHeight = height;
    lf.lfWeight = weight;
    lf.lfItalic = italic ? 1 : 0;
    lf.lfUnderline = underline ? 1 : 0;
    lf.lfFaceName = face;
    return CreateFontIndirect(lf);
}

CBitmap::~CBitmap()
{
    DeleteObject();
}

// The source is emptied so that its destructor does not release the surface now owned here. A
// device context that had the source selected still points to that emptied object.
CBitmap::CBitmap(CBitmap&& other) noexcept
    : surface_(other.surface_), pixels_(other.pixels_), width_(other.width_), height_(other.height_)
{
    other.surface_ = nullptr;
    other.pixels_ = nullptr;
    other.width_ = other.height_ = 0;
}

CBitmap& CBitmap::operator=(CBitmap&& other) noexcept
{
    if (this != &other)
    {
        // Releasing our own surface first leaves the fields null and zero, so the swaps hand the
        // other bitmap an empty state. Without the self-check above, assigning a bitmap to itself
        // would destroy its pixels.
        DeleteObject();
        std::swap(surface_, other.surface_);
        std::swap(pixels_, other.pixels_);
        std::swap(width_, other.width_);
        std::swap(height_, other.height_);
    }
    return *this;
}

// Drops the old surface before anything else, so after a failure the bitmap is empty, not
// unchanged. Device contexts refer to the CBitmap object, so one that has it selected draws on the
// new surface from then on.
bool CBitmap::CreateDIBSection(int32_t width, int32_t height)
{
    DeleteObject();
    // The area limit is 2^26 pixels, or 256 MiB at four bytes each: 8192 by 8192 just fits. The
    // product is taken in 64 bits.
    if (width < 1 || height < 1 || width > 32767 || height > 32767 ||
        static_cast<int64_t>(width) * height > (int64_t(1) << 26))
        return false;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    // Pixels are addressed as y * width + x throughout, which holds only if rows have no padding.
    // Cairo returns a surface object even on failure, so it must be destroyed here as well.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS || cairo_image_surface_get_stride(s) != width * 4)
    {
        cairo_surface_destroy(s);
        return false;
    }
    surface_ = s;
    pixels_ = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s));
    width_ = width;
    height_ = height;
    Fill(0);
    return true;
}

// Does nothing harmful when called twice. The pixel pointer refers to memory inside the surface,
// so it has to be cleared along with it.
void CBitmap::DeleteObject()
{
    if (surface_ != nullptr)
        cairo_surface_destroy(surface_);
    surface_ = nullptr;
    pixels_ = nullptr;
    width_ = height_ = 0;
}

// Outside the bitmap the answer is 0, the same as black; CDC::GetPixel checks the bounds itself to
// tell the two apart. The top byte is masked off because cairo leaves it undefined in this format.
uint32_t CBitmap::GetPixel(int32_t x, int32_t y) const
{
    if (pixels_ == nullptr || x < 0 || y < 0 || x >= width_ || y >= height_)
        return 0;
    return pixels_[static_cast<size_t>(y) * width_ + x] & 0x00FFFFFF;
}

void CBitmap::SetPixel(int32_t x, int32_t y, uint32_t rgb)
{
    if (pixels_ == nullptr || x < 0 || y < 0 || x >= width_ || y >= height_)
        return;
    pixels_[static_cast<size_t>(y) * width_ + x] = rgb & 0x00FFFFFF;
}

void CBitmap::Fill(uint32_t rgb)
{
    if (pixels_ != nullptr)
        std::fill(pixels_, pixels_ + static_cast<size_t>(width_) * height_, rgb & 0x00FFFFFF);
}

bool CBitmap::SaveAsPng(const std::wstring& path) const
{
    if (pixels_ == nullptr)
        return false;
    // Works on a copy because the undefined top byte is cleared, and the bitmap itself must stay
    // as it is in a const method.
    std::vector<uint32_t> opaque(pixels_, pixels_ + static_cast<size_t>(width_) * height_);
    for (uint32_t& p : opaque)
        p &= 0x00FFFFFF;
    return EncodePngFile(path, width_, height_, opaque.data());
}

bool CBitmap::LoadPng(const std::wstring& path)
{
    PngImage image;
    // Decoding comes first, so an unreadable file leaves the present bitmap alone. An image too
    // large for CreateDIBSection leaves it empty instead.
    if (!DecodePngFile(path, image, false) || !CreateDIBSection(image.width, image.height))
        return false;
    for (size_t i = 0; i < image.pixels.size(); ++i)
        pixels_[i] = image.pixels[i] & 0x00FFFFFF;
    return true;
}

// Both pens are shared by the whole process and live in static storage, so callers may select them
// but must not delete them. GetStockBrush follows the same rule.
CPen* GetStockPen(bool nullPen)
{
    static CPen black(PS_SOLID, 1, 0);
    static CPen none(PS_NULL, 1, 0);
    return nullPen ? &none : &black;
}

CBrush* GetStockBrush(bool hollow)
{
    static CBrush white(RGB(255, 255, 255));
    static CBrush none;
    return hollow ? &none : &white;
}

CFont* GetStockFont()
{
    // Made before any device context that uses it (each takes it when it is made), so gone only after
    // them; it goes with the library when a host unloads the plug-in.
    static CFont font;
    // The static initialiser makes CreateFont run once, before the font is first handed out.
    static const bool created = font.CreateFont(-11, FW_NORMAL, false, false, L"MS Shell Dlg");
    (void)created;
    return &font;
}

// Pen, brush and font start with stock objects, but no bitmap is chosen here. The drawing methods
// therefore test for a missing bitmap before they touch pixels.
CDC::CDC()
{
    state_.pen = GetStockPen();
    state_.brush = GetStockBrush();
    state_.font = GetStockFont();
}

CDC::~CDC() = default;

// The argument is not used. The context starts with a one-by-one bitmap of its own, as a GDI
// memory context does, and a first SelectObject hands that bitmap back as the previous one.
bool CDC::CreateCompatibleDC(CDC*)
{
    if (stockBitmap_.IsNull())
        stockBitmap_.CreateDIBSection(1, 1);
    state_.bitmap = &stockBitmap_;
    return true;
}

namespace
{
// Selecting null keeps the current object, as the device context does.
template<class T>
T* SelectInto(T*& slot, T* object)
{
    T* old = slot;
    if (object != nullptr)
        slot = object;
    return old;
}
} // namespace

// This and the overloads below store the pointer without taking ownership. An object must outlive
// its selection, including the copies SaveDC has stacked, and the returned old pointer is what a
// caller selects again when done.
CBitmap* CDC::SelectObject(CBitmap* bitmap)
{
    return SelectInto(state_.bitmap, bitmap);
}
CPen* CDC::SelectObject(CPen* pen)
{
    return SelectInto(state_.pen, pen);
}
CBrush* CDC::SelectObject(CBrush* brush)
{
    return SelectInto(state_.brush, brush);
}
CFont* CDC::SelectObject(CFont* font)
{
    return SelectInto(state_.font, font);
}

int CDC::GetDeviceCaps(int index) const
{
    switch (index)
    {
        case BITSPIXEL:
            return 32;
        case LOGPIXELSX:
        case LOGPIXELSY:
            return 96;
        default:
            return 0;
    }
}

// Returns the new depth, counted from 1, which RestoreDC accepts as its level.
int CDC::SaveDC()
{
    saved_.push_back(state_);
    return static_cast<int>(saved_.size());
}

bool CDC::RestoreDC(int saved)
{
    const int count = static_cast<int>(saved_.size());
    // Negative values count back from the newest save: with three saved, -1 means level 3 and -2
    // level 2. Zero maps past the end and is refused.
    const int target = saved < 0 ? count + saved + 1 : saved;
    if (target < 1 || target > count)
        return false;
    state_ = saved_[target - 1];
    // The restored level is dropped together with those above it. Restoring level 2 of three
    // leaves one.
    saved_.resize(target - 1);
    return true;
}

// The clip is kept in device pixels, so moving the origin shifts later drawing but not an existing
// clip. The old origin is returned so it can be put back.
CPoint CDC::SetViewportOrg(int32_t x, int32_t y)
{
    const CPoint old = state_.origin;
    state_.origin = {x, y};
    return old;
}

CPoint CDC::OffsetViewportOrg(int32_t dx, int32_t dy)
{
    const CPoint old = state_.origin;
    state_.origin = {old.x + dx, old.y + dy};
    return old;
}

// Gives the area that may be written, in device pixels and never beyond the selected bitmap. The
// raw pixel loops rely on this instead of checking bounds. Without a usable bitmap the region is
// empty, which turns those loops into no-ops.
CRgn CDC::DeviceClip() const
{
    CRgn clip;
    if (state_.bitmap == nullptr || state_.bitmap->IsNull())
        return clip;
    CRgn bounds(CRect{0, 0, state_.bitmap->Width(), state_.bitmap->Height()});
    if (state_.hasClip)
        clip.CombineRgn(state_.clip, bounds, RGN_AND);
    else
        clip = bounds;
    return clip;
}

// Takes a region in device pixels, unlike IntersectClipRect and ExcludeClipRect, and copies it.
// Null removes the clip. The returned type describes what is left inside the bitmap, not the
// region passed in.
int CDC::SelectClipRgn(const CRgn* rgn)
{
    if (rgn == nullptr)
    {
        state_.hasClip = false;
        state_.clip.SetEmpty();
    }
    else
    {
        state_.hasClip = true;
        state_.clip = *rgn;
    }
    return TypeOf(DeviceClip().Rects());
}

// Moves the logical rectangle to device pixels first: with origin (10,20), (0,0,5,5) becomes
// {10,20,15,25}. Because it starts from DeviceClip, the stored clip is from then on also limited
// to the current bitmap.
int CDC::IntersectClipRect(int32_t l, int32_t t, int32_t r, int32_t b)
{
    CRgn rect;
    rect.CreateRectRgn(l + state_.origin.x, t + state_.origin.y, r + state_.origin.x, b + state_.origin.y);
    CRgn current = DeviceClip();
    state_.clip.CombineRgn(current, rect, RGN_AND);
    // Must be set even if the result is empty. An empty clip with this flag blocks all drawing;
    // without the flag it would mean no clip at all.
    state_.hasClip = true;
    return TypeOf(state_.clip.Rects());
}

int CDC::ExcludeClipRect(int32_t l, int32_t t, int32_t r, int32_t b)
{
    CRgn rect;
    rect.CreateRectRgn(l + state_.origin.x, t + state_.origin.y, r + state_.origin.x, b + state_.origin.y);
    CRgn current = DeviceClip();
    state_.clip.CombineRgn(current, rect, RGN_DIFF);
    state_.hasClip = true;
    return TypeOf(state_.clip.Rects());
}

int CDC::GetClipBox(CRect* box) const
{
    const CRgn clip = DeviceClip();
    CRect b;
    const int type = clip.GetRgnBox(&b);
    // The box is reported in logical coordinates, so the origin is taken off again. An empty box
    // is left at zero instead of being shifted.
    if (type != NULLREGION)
        b.OffsetRect(-state_.origin.x, -state_.origin.y);
    if (box != nullptr)
        *box = b;
    return type;
}

bool CDC::RectVisible(const CRect& r) const
{
    CRect device = r;
    device.OffsetRect(state_.origin.x, state_.origin.y);
    return DeviceClip().RectInRegion(device);
}

bool CDC::PtVisible(int32_t x, int32_t y) const
{
    return DeviceClip().PtInRegion(x + state_.origin.x, y + state_.origin.y);
}

COLORREF CDC::SetTextColor(COLORREF c)
{
    return std::exchange(state_.textColor, c & 0x00FFFFFF);
}

COLORREF CDC::SetBkColor(COLORREF c)
{
    return std::exchange(state_.bkColor, c & 0x00FFFFFF);
}

int CDC::SetBkMode(int mode)
{
    // An unknown mode returns 0 and keeps the current one.
    if (mode != TRANSPARENT && mode != OPAQUE)
        return 0;
    return std::exchange(state_.bkMode, mode);
}

uint32_t CDC::SetTextAlign(uint32_t align)
{
    return std::exchange(state_.textAlign, align);
}

// Expects device coordinates, so callers add the origin before calling. An empty or fully clipped
// rectangle paints nothing.
void CDC::FillDeviceRect(CRect device, uint32_t pixel)
{
    CBitmap* bm = state_.bitmap;
    if (bm == nullptr || bm->IsNull())
        return;
    pixel &= 0x00FFFFFF;
    const CRgn deviceClip = DeviceClip();
    for (const CRect& clip : deviceClip.Rects())
    {
        CRect r;
        if (!r.IntersectRect(clip, device))
            continue;
        for (int32_t y = r.top; y < r.bottom; ++y)
        {
            uint32_t* row = bm->Pixels() + static_cast<size_t>(y) * bm->Width();
            std::fill(row + r.left, row + r.right, pixel);
        }
    }
}

// The clip has to come from DeviceClip: a point inside it implies a bitmap and a valid index, and
// neither is checked here. Passing it in also spares a line from rebuilding it for each pixel.
void CDC::PlotDevice(int32_t x, int32_t y, uint32_t pixel, const CRgn& clip)
{
    if (clip.PtInRegion(x, y))
        state_.bitmap->Pixels()[static_cast<size_t>(y) * state_.bitmap->Width() + x] = pixel;
}

void CDC::SolidLine(CPoint a, CPoint b, uint32_t pixel, const CRgn& clip, bool includeLast)
{
    // Bresenham in device pixels; like a GDI cosmetic pen, the end point is left out.
    int32_t x = a.x + state_.origin.x;
    int32_t y = a.y + state_.origin.y;
    const int32_t x1 = b.x + state_.origin.x;
    const int32_t y1 = b.y + state_.origin.y;
    // The differences are taken in 64 bits, since two 32-bit coordinates can lie further apart
    // than 32 bits can hold. A zero-length line plots its point only with includeLast.
    const int64_t dx = std::llabs(int64_t(x1) - x);
    const int64_t dy = -std::llabs(int64_t(y1) - y);
    const int32_t sx = x < x1 ? 1 : -1;
    const int32_t sy = y < y1 ? 1 : -1;
    int64_t err = dx + dy;
    for (;;)
    {
        const bool last = x == x1 && y == y1;
        if (last)
        {
            if (includeLast)
                PlotDevice(x, y, pixel, clip);
            break;
        }
        PlotDevice(x, y, pixel, clip);
        // Both tests below use this one value, so a step can move in x, in y or in both. From
        // (0,0) to (3,1) the error starts at 3 - 1 = 2 and the pixels are (0,0), (1,0) and (2,1),
        // with (3,1) left out.
        const int64_t e2 = 2 * err;
        if (e2 >= dy)
        {
            err += dy;
            x += sx;
        }
        if (e2 <= dx)
        {
            err += dx;
            y += sy;
        }
    }
}

// Opens a drawing context limited to the device clip and shifted to logical coordinates, or
// returns null without a bitmap. Each non-null result must go to ReleaseCairo.
cairo_t* CDC::CreateCairo() const
{
    CBitmap* bm = state_.bitmap;
    if (bm == nullptr || bm->IsNull())
        return nullptr;
    // Other methods write the pixels behind cairo's back, so it must be told before it draws on
    // them.
    cairo_surface_mark_dirty(bm->Surface());
    cairo_t* cr = cairo_create(bm->Surface());
    const CRgn clip = DeviceClip();
    for (const CRect& r : clip.Rects())
        cairo_rectangle(cr, r.left, r.top, r.Width(), r.Height());
    cairo_clip(cr); // an empty path clips everything away
    // The shift comes after the clip because the clip rectangles are already in device pixels.
    cairo_translate(cr, state_.origin.x, state_.origin.y);
    return cr;
}

void CDC::ReleaseCairo(cairo_t* cr)
{
    if (cr == nullptr)
        return;
    // The target is fetched while the context still exists. The bitmap holds its own reference, so
    // the surface outlives the destroy, and the flush makes the drawing visible to code that reads
    // the pixels directly.
    cairo_surface_t* target = cairo_get_target(cr);
    cairo_destroy(cr);
    cairo_surface_flush(target);
}

void CDC::CairoStroke(const CPoint* points, int count, bool close)
{
    const CPen* pen = state_.pen;
    if (pen == nullptr || pen->Style() == PS_NULL || count < 2)
        return;
    cairo_t* cr = CreateCairo();
    if (cr == nullptr)
        return;
    // Without smoothing, a stroke leaves just the pen's own colour on the pixels it covers.
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    SetSourceColour(cr, pen->Color());
    cairo_set_line_width(cr, pen->Width());
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    if (pen->Style() == PS_DASH)
    {
        // Dash lengths grow with the pen: at width 2 they are 12 on and 4 off.
        const double dashes[] = {6.0 * pen->Width(), 2.0 * pen->Width()};
        cairo_set_dash(cr, dashes, 2, 0);
    }
    else if (pen->Style() == PS_DOT)
    {
        const double dots[] = {1.0 * pen->Width(), 1.0 * pen->Width()};
        cairo_set_dash(cr, dots, 2, 0);
    }
    // Odd widths are centred on pixel centres. A one-wide line at y = 5 then covers 5 to 6;
    // without the half it would straddle two rows from 4.5 to 5.5.
    const double offset = pen->Width() % 2 == 1 ? 0.5 : 0.0;
    cairo_move_to(cr, points[0].x + offset, points[0].y + offset);
    for (int i = 1; i < count; ++i)
        cairo_line_to(cr, points[i].x + offset, points[i].y + offset);
    if (close)
        cairo_close_path(cr);
    cairo_stroke(cr);
    ReleaseCairo(cr);
}

CPoint CDC::MoveTo(int32_t x, int32_t y)
{
    return std::exchange(state_.position, CPoint{x, y});
}

bool CDC::LineTo(int32_t x, int32_t y)
{
    const CPoint points[2] = {state_.position, {x, y}};
    // The position moves on even if the pen is null and nothing gets drawn.
    state_.position = {x, y};
    return Polyline(points, 2);
}

bool CDC::Polyline(const CPoint* points, int count)
{
    if (points == nullptr || count < 2)
        return false;
    const CPen* pen = state_.pen;
    // Having nothing to draw with or on counts as success; false is kept for bad arguments.
    if (state_.bitmap == nullptr || state_.bitmap->IsNull() || pen == nullptr || pen->Style() == PS_NULL)
        return true;
    if (pen->Style() == PS_SOLID && pen->Width() == 1)
    {
        const CRgn clip = DeviceClip();
        const uint32_t pixel = ColorRefToPixel(pen->Color());
        // Every segment omits its end pixel, which the next one plots as its start. Just the end
        // of the whole line stays undrawn.
        for (int i = 1; i < count; ++i)
            SolidLine(points[i - 1], points[i], pixel, clip, false);
        return true;
    }
    CairoStroke(points, count, false);
    return true;
}

bool CDC::Polygon(const CPoint* points, int count)
{
    if (points == nullptr || count < 2)
        return false;
    const CBrush* brush = state_.brush;
    if (brush != nullptr && !brush->IsHollow())
    {
        cairo_t* cr = CreateCairo();
        if (cr != nullptr)
        {
            cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
            // Where an outline crosses itself, areas enclosed an even number of times stay
            // unfilled.
            cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
            SetSourceColour(cr, brush->Color());
            cairo_move_to(cr, points[0].x, points[0].y);
            for (int i = 1; i < count; ++i)
                cairo_line_to(cr, points[i].x, points[i].y);
            cairo_close_path(cr);
            cairo_fill(cr);
            ReleaseCairo(cr);
        }
    }
    // Polyline leaves out its final point, so the first is repeated to draw the closing edge.
    // Wider or patterned pens skip this copy and let cairo close the path, which joins the last
    // corner properly.
    std::vector<CPoint> closed(points, points + count);
    closed.push_back(points[0]);
    const CPen* pen = state_.pen;
    if (pen != nullptr && pen->Style() == PS_SOLID && pen->Width() == 1)
        return Polyline(closed.data(), static_cast<int>(closed.size()));
    CairoStroke(points, count, true);
    return true;
}

bool CDC::Rectangle(int32_t l, int32_t t, int32_t r, int32_t b)
{
    if (l > r)
        std::swap(l, r);
    if (t > b)
        std::swap(t, b);
    const CPen* pen = state_.pen;
    const bool noPen = pen == nullptr || pen->Style() == PS_NULL;
    const CBrush* brush = state_.brush;
    if (brush != nullptr && !brush->IsHollow())
    {
        // Without a pen the filled area is one pixel smaller at the right and bottom, as in GDI.
        CRect inner = noPen ? CRect{l, t, r - 1, b - 1} : CRect{l + 1, t + 1, r - 1, b - 1};
        inner.OffsetRect(state_.origin.x, state_.origin.y);
        FillDeviceRect(inner, ColorRefToPixel(brush->Color()));
    }
    // After the swaps a side can be zero but not negative, and such a rectangle has no frame.
    if (noPen || r - l < 1 || b - t < 1)
        return true;
    const CPoint frame[5] = {{l, t}, {r - 1, t}, {r - 1, b - 1}, {l, b - 1}, {l, t}};
    if (pen->Style() == PS_SOLID && pen->Width() == 1)
    {
        const CRgn clip = DeviceClip();
        const uint32_t pixel = ColorRefToPixel(pen->Color());
        // End points are included so that a one-by-one rectangle, whose corners all coincide,
        // still gets its pixel.
        for (int i = 1; i < 5; ++i)
            SolidLine(frame[i - 1], frame[i], pixel, clip, true);
        return true;
    }
    // Just four points are passed, as closing the path supplies the edge the fifth one describes.
    CairoStroke(frame, 4, true);
    return true;
}

bool CDC::Ellipse(int32_t l, int32_t t, int32_t r, int32_t b)
{
    if (l > r)
        std::swap(l, r);
    if (t > b)
        std::swap(t, b);
    cairo_t* cr = CreateCairo();
    if (cr == nullptr)
        return true;
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    const double cx = (l + r) / 2.0;
    const double cy = (t + b) / 2.0;
    // The radius is half a pixel short on each side to leave room for the pen. From 0 to 10 the
    // centre is 5 and the radius 4.5, so a one-wide stroke reaches exactly from 0 to 10.
    const double rx = std::max(0.0, (r - l - 1) / 2.0);
    const double ry = std::max(0.0, (b - t - 1) / 2.0);
    // Built anew for fill and stroke, since cairo_fill consumes the path. The scale is undone
    // before stroking, or the pen would be stretched with the ellipse. A zero radius must return
    // early, because scaling by zero puts the cairo context into an error state.
    auto path = [&]
    {
        cairo_new_path(cr);
        if (rx <= 0 || ry <= 0)
            return;
        cairo_save(cr);
        cairo_translate(cr, cx, cy);
        cairo_scale(cr, rx, ry);
        cairo_arc(cr, 0, 0, 1, 0, 2 * std::numbers::pi);
        cairo_restore(cr);
    };
    const CBrush* brush = state_.brush;
    if (brush != nullptr && !brush->IsHollow())
    {
        path();
        SetSourceColour(cr, brush->Color());
        cairo_fill(cr);
    }
    const CPen* pen = state_.pen;
    if (pen != nullptr && pen->Style() != PS_NULL)
    {
        path();
        SetSourceColour(cr, pen->Color());
        cairo_set_line_width(cr, pen->Width());
        cairo_stroke(cr);
    }
    ReleaseCairo(cr);
    return true;
}

// Paints with the given brush, not the selected one; a null or hollow brush leaves the pixels
// alone.
void CDC::FillRect(const CRect& r, const CBrush* brush)
{
    if (brush == nullptr || brush->IsHollow())
        return;
    CRect device = r;
    device.OffsetRect(state_.origin.x, state_.origin.y);
    FillDeviceRect(device, ColorRefToPixel(brush->Color()));
}

void CDC::FillSolidRect(const CRect& r, COLORREF c)
{
    CRect device = r;
    device.OffsetRect(state_.origin.x, state_.origin.y);
    FillDeviceRect(device, ColorRefToPixel(c));
}

void CDC::FillSolidRect(int32_t x, int32_t y, int32_t cx, int32_t cy, COLORREF c)
{
    FillSolidRect(CRect{x, y, x + cx, y + cy}, c);
}

void CDC::FrameRect(const CRect& r, const CBrush* brush)
{
    if (brush == nullptr || brush->IsHollow() || r.IsRectEmpty())
        return;
    const COLORREF c = brush->Color();
    // Four one-pixel strips inside the rectangle: {0,0,4,3} colours rows 0 and 2 and columns 0 and
    // 3. Corners are painted twice, which does not matter for a solid colour.
    FillSolidRect(CRect{r.left, r.top, r.right, r.top + 1}, c);
    FillSolidRect(CRect{r.left, r.bottom - 1, r.right, r.bottom}, c);
    FillSolidRect(CRect{r.left, r.top, r.left + 1, r.bottom}, c);
    FillSolidRect(CRect{r.right - 1, r.top, r.right, r.bottom}, c);
}

void CDC::Draw3dRect(const CRect& r, COLORREF topLeft, COLORREF bottomRight)
{
    const int32_t w = r.Width();
    const int32_t h = r.Height();
    FillSolidRect(r.left, r.top, w - 1, 1, topLeft);
    FillSolidRect(r.left, r.top, 1, h - 1, topLeft);
    FillSolidRect(r.left + w, r.top, -1, h, bottomRight);
    FillSolidRect(r.left, r.top + h, w, -1, bottomRight);
}

void CDC::InvertRect(const CRect& r)
{
    CBitmap* bm = state_.bitmap;
    if (bm == nullptr || bm->IsNull())
        return;
    CRect device = r;
    device.OffsetRect(state_.origin.x, state_.origin.y);
    const CRgn deviceClip = DeviceClip();
    // Relies on the clip pieces being disjoint, since a pixel visited twice would regain its old
    // colour. For the same reason a second call with the same rectangle undoes the first.
    for (const CRect& clip : deviceClip.Rects())
    {
        CRect cut;
        if (!cut.IntersectRect(clip, device))
            continue;
        for (int32_t y = cut.top; y < cut.bottom; ++y)
            for (int32_t x = cut.left; x < cut.right; ++x)
            {
                uint32_t& p = bm->Pixels()[static_cast<size_t>(y) * bm->Width() + x];
                p = (p ^ 0xFFFFFF) & 0x00FFFFFF;
            }
    }
}

COLORREF CDC::SetPixel(int32_t x, int32_t y, COLORREF c)
{
    // This test also covers a missing bitmap, whose clip is empty, so the pointer below can be
    // used unchecked.
    if (!PtVisible(x, y))
        return CLR_INVALID;
    state_.bitmap->SetPixel(x + state_.origin.x, y + state_.origin.y, ColorRefToPixel(c));
    return c & 0x00FFFFFF;
}

// Reads anywhere inside the bitmap, whether or not the clip would allow drawing there. CLR_INVALID
// marks a point outside, which keeps it distinct from black.
COLORREF CDC::GetPixel(int32_t x, int32_t y) const
{
    CBitmap* bm = state_.bitmap;
    const int32_t dx = x + state_.origin.x;
    const int32_t dy = y + state_.origin.y;
    if (bm == nullptr || bm->IsNull() || dx < 0 || dy < 0 || dx >= bm->Width() || dy >= bm->Height())
        return CLR_INVALID;
    return PixelToColorRef(bm->GetPixel(dx, dy));
}

// Falls back to the stock font when none is selected or the selected one was never created, so
// measuring and drawing have a usable face. The reference points into the font object and lasts no
// longer than that does.
const LayoutFont& CDC::SelectedFont() const
{
    const CFont* font = state_.font != nullptr && state_.font->IsCreated() ? state_.font : GetStockFont();
    return font->Font();
}

CSize CDC::GetTextExtent(const std::wstring& text) const
{
    const LayoutFont& font = SelectedFont();
    const LayoutFontMetrics& fm = font.Metrics();
    // Empty text has no width but keeps the full line height.
    return {text.empty() ? 0 : TextLayout(font, text).Width(), fm.ascent + fm.descent};
}

bool CDC::GetTextMetrics(TEXTMETRIC* tm) const
{
    if (tm == nullptr)
        return false;
    const LayoutFontMetrics& fm = SelectedFont().Metrics();
    tm->tmAscent = fm.ascent;
    tm->tmDescent = fm.descent;
    tm->tmHeight = fm.ascent + fm.descent;
    // Leading is what the line spacing adds to the cell: ascent 12, descent 3 and spacing 17 give
    // 2.
    tm->tmExternalLeading = fm.lineSpacing - tm->tmHeight;
    tm->tmAveCharWidth = fm.aveCharWidth;
    tm->tmMaxCharWidth = fm.maxCharWidth;
    return true;
}

// Draws one laid-out line at a logical position, where baseline is the y the glyphs stand on. The
// lines under or through the text are added as rectangles, based on the flags in the stored
// LOGFONT.
void CDC::DrawTextLine(const TextLayout& layout, int line, double x, double baseline) const
{
    cairo_t* cr = CreateCairo();
    if (cr == nullptr)
        return;
    SetSourceColour(cr, state_.textColor);
    layout.DrawLine(cr, line, x, baseline);
    const CFont* font = state_.font != nullptr && state_.font->IsCreated() ? state_.font : GetStockFont();
    const LOGFONT& lf = font->GetLogFont();
    if (lf.lfUnderline || lf.lfStrikeOut)
    {
        const LayoutFontMetrics& fm = font->Font().Metrics();
        // A fourteenth of the em size, but at least one pixel: an em of 28 gives 2.
        const double thickness = std::max(1.0, std::round(fm.em / 14.0));
        const double width = layout.LineWidth(line);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
        // With descent 4 and thickness 1 the bar starts 2 below the baseline. The strike-out bar
        // starts a third of the ascent above it.
        if (lf.lfUnderline)
            cairo_rectangle(cr, x,
                            baseline + std::max(1.0, std::round(fm.descent / 2.0)) - 0.5 * thickness + 0.5,
                            width, thickness);
        if (lf.lfStrikeOut)
            cairo_rectangle(cr, x, baseline - std::round(fm.ascent / 3.0), width, thickness);
        cairo_fill(cr);
    }
    ReleaseCairo(cr);
}

bool CDC::TextOut(int32_t x, int32_t y, const std::wstring& text)
{
    if (state_.bitmap == nullptr || state_.bitmap->IsNull())
        return false;
    const LayoutFont& font = SelectedFont();
    const LayoutFontMetrics& fm = font.Metrics();
    const TextLayout layout(font, text);
    const int32_t width = text.empty() ? 0 : layout.Width();
    int32_t left = x;
    // TA_CENTER contains the TA_RIGHT bit, and TA_BASELINE the TA_BOTTOM bit. The wider value must
    // therefore be compared in full and tested first, or centred text would be taken for
    // right-aligned.
    if ((state_.textAlign & TA_CENTER) == TA_CENTER)
        left = x - width / 2;
    else if (state_.textAlign & TA_RIGHT)
        left = x - width;
    int32_t baseline = y + fm.ascent;
    if ((state_.textAlign & TA_BASELINE) == TA_BASELINE)
        baseline = y;
    else if (state_.textAlign & TA_BOTTOM)
        baseline = y - fm.descent;
    // The background has to go down before the glyphs, and it spans the full cell from ascent to
    // descent.
    if (state_.bkMode == OPAQUE)
        FillSolidRect(CRect{left, baseline - fm.ascent, left + width, baseline + fm.descent}, state_.bkColor);
    DrawTextLine(layout, 0, left, baseline);
    return true;
}

// Strips the text of its prefixes, lays it out, then either measures or draws it. The return value
// is the height of all lines, even if the clip hides some of them.
int CDC::DrawText(const std::wstring& text, CRect* rect, uint32_t format)
{
    if (rect == nullptr)
        return 0;
    const LayoutFont& font = SelectedFont();
    const LayoutFontMetrics& fm = font.Metrics();
    const int32_t lineHeight = fm.ascent + fm.descent;
    const bool singleLine = (format & DT_SINGLELINE) != 0;
    const bool wordBreak = (format & DT_WORDBREAK) && !singleLine;

    // '&' marks a mnemonic and is not drawn; "&&" draws one '&'. A single line drops its line breaks.
    std::wstring source;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (!(format & DT_NOPREFIX) && text[i] == L'&')
        {
            if (i + 1 < text.size() && text[i + 1] == L'&')
                source += L'&', ++i;
            continue;
        }
        // A tab turns into a fixed eight spaces, not an advance to the next tab stop.
        if (text[i] == L'\t' && (format & DT_EXPANDTABS))
            source += L"        ";
        else if (!singleLine || (text[i] != L'\r' && text[i] != L'\n'))
            source += text[i];
    }

    TextLayoutOptions options;
    options.singleLine = singleLine;
    // The ellipsis needs the width limit as well as word breaking does. When both are requested,
    // breaking wins and no ellipsis is made.
    if (wordBreak || (format & DT_END_ELLIPSIS))
        options.wrapWidth = std::max(0, rect->Width());
    options.endEllipsis = !wordBreak && (format & DT_END_ELLIPSIS);
    const TextLayout layout(font, source, options);
    // Empty text still counts as one line, so it measures and returns one line height.
    const int lines = std::max(1, layout.LineCount());
    const int32_t widest = source.empty() ? 0 : layout.Width();
    const int32_t total = lineHeight * lines;
    if (format & DT_CALCRECT)
    {
        // Without word breaking the right edge fits the text either way: a 100-wide rectangle
        // around 60-wide text shrinks to 60. With it the width stays 100 and grows only for a line
        // too wide to fit.
        if (!wordBreak || widest > rect->Width())
            rect->right = rect->left + widest;
        rect->bottom = rect->top + total;
        return total;
    }

    int32_t top = rect->top;
    // Vertical placement applies to a single line only. A rectangle 20 high with a line height of
    // 15 moves the line down by 2.
    if (singleLine)
    {
        if (format & DT_VCENTER)
            top = rect->top + (rect->Height() - lineHeight) / 2;
        else if (format & DT_BOTTOM)
            top = rect->bottom - lineHeight;
    }
    // The clip is narrowed for this call alone, so the save must be matched by the RestoreDC after
    // the loop; an early return in between would leave the caller's clip changed.
    const int saved = SaveDC();
    if (!(format & DT_NOCLIP))
        IntersectClipRect(*rect);
    // Every line is as high as the selected face's cell, whatever faces its characters came from.
    for (int line = 0; line < lines; ++line)
    {
        const int32_t width = source.empty() ? 0 : layout.LineWidth(line);
        int32_t left = rect->left;
        if (format & DT_CENTER)
            left = rect->left + (rect->Width() - width) / 2;
        else if (format & DT_RIGHT)
            left = rect->right - width;
        if (state_.bkMode == OPAQUE)
            FillSolidRect(CRect{left, top, left + width, top + lineHeight}, state_.bkColor);
        DrawTextLine(layout, line, left, top + fm.ascent);
        top += lineHeight;
    }
    RestoreDC(saved);
    return total;
}

namespace
{

// Combines one pixel of source, destination and brush. An unknown code acts like SRCCOPY, which
// fits RopUsesSource: that reports such a code as needing a source, so s holds a real pixel.
uint32_t ApplyRop(uint32_t rop, uint32_t s, uint32_t d, uint32_t pattern)
{
    switch (rop)
    {
        case SRCCOPY:
            return s;
        case SRCAND:
            return s & d;
        case SRCPAINT:
            return s | d;
        case SRCINVERT:
            return s ^ d;
        case BLACKNESS:
            return 0;
        case WHITENESS:
            return 0xFFFFFF;
        case PATCOPY:
            return pattern;
        default:
            return s;
    }
}

bool RopUsesSource(uint32_t rop)
{
    return rop != BLACKNESS && rop != WHITENESS && rop != PATCOPY;
}

} // namespace

bool CDC::BitBlt(int32_t x, int32_t y, int32_t w, int32_t h, const CDC* src, int32_t sx, int32_t sy,
                 uint32_t rop)
{
    // With equal sizes the scaling in StretchBlt maps each pixel to itself.
    return StretchBlt(x, y, w, h, src, sx, sy, w, h, rop);
}

bool CDC::StretchBlt(int32_t x, int32_t y, int32_t w, int32_t h, const CDC* src, int32_t sx, int32_t sy,
                     int32_t sw, int32_t sh, uint32_t rop)
{
    CBitmap* dst = state_.bitmap;
    if (dst == nullptr || dst->IsNull() || w <= 0 || h <= 0)
        return false;
    const bool needsSource = RopUsesSource(rop);
    const CBitmap* sbm = src != nullptr ? src->state_.bitmap : nullptr;
    // A source is demanded only if the operation reads it, so BLACKNESS, WHITENESS and PATCOPY
    // work with a null src.
    if (needsSource && (sbm == nullptr || sbm->IsNull() || sw <= 0 || sh <= 0))
        return false;
    const uint32_t pattern = state_.brush != nullptr && !state_.brush->IsHollow()
                                 ? ColorRefToPixel(state_.brush->Color())
                                 : 0xFFFFFF;

    const CRect dest{x + state_.origin.x, y + state_.origin.y, x + state_.origin.x + w,
                     y + state_.origin.y + h};
    const int32_t sox = needsSource ? sx + src->state_.origin.x : 0;
    const int32_t soy = needsSource ? sy + src->state_.origin.y : 0;
    // Copy the source first when it is the destination, so overlapping blits read unchanged pixels.
    std::vector<uint32_t> copy;
    const uint32_t* spix = nullptr;
    int32_t sWidth = 0;
    int32_t sHeight = 0;
    if (needsSource)
    {
        sWidth = sbm->Width();
        sHeight = sbm->Height();
        spix = sbm->Pixels();
        if (sbm == dst)
        {
            copy.assign(spix, spix + static_cast<size_t>(sWidth) * sHeight);
            spix = copy.data();
        }
    }
    const CRgn deviceClip = DeviceClip();
    for (const CRect& clip : deviceClip.Rects())
    {
        CRect cut;
        if (!cut.IntersectRect(clip, dest))
            continue;
        for (int32_t dy = cut.top; dy < cut.bottom; ++dy)
        {
            uint32_t* row = dst->Pixels() + static_cast<size_t>(dy) * dst->Width();
            // Picks the nearest source row, rounding down: 2 rows stretched to 4 are read as 0, 0,
            // 1, 1. Distance is measured from dest.top, not from the clipped top, so clipping does
            // not shift the picture.
            const int32_t syy = soy + static_cast<int32_t>(int64_t(dy - dest.top) * sh / h);
            for (int32_t dx = cut.left; dx < cut.right; ++dx)
            {
                uint32_t s = 0;
                if (needsSource)
                {
                    const int32_t sxx = sox + static_cast<int32_t>(int64_t(dx - dest.left) * sw / w);
                    if (sxx < 0 || syy < 0 || sxx >= sWidth || syy >= sHeight)
                        continue; // nothing to copy from outside the source
                    s = spix[static_cast<size_t>(syy) * sWidth + sxx] & 0x00FFFFFF;
                }
                row[dx] = ApplyRop(rop, s, row[dx] & 0x00FFFFFF, pattern) & 0x00FFFFFF;
            }
        }
    }
    return true;
}

bool CDC::AlphaBlend(int32_t x, int32_t y, int32_t w, int32_t h, const CDC* src, int32_t sx, int32_t sy,
                     int32_t sw, int32_t sh, BLENDFUNCTION blend)
{
    CBitmap* dst = state_.bitmap;
    const CBitmap* sbm = src != nullptr ? src->state_.bitmap : nullptr;
    if (dst == nullptr || dst->IsNull() || sbm == nullptr || sbm->IsNull() || w <= 0 || h <= 0 || sw <= 0 ||
        sh <= 0)
        return false;
    const int32_t sox = sx + src->state_.origin.x;
    const int32_t soy = sy + src->state_.origin.y;
    // With this check the scaled coordinates below stay inside the source: the last row gives (h -
    // 1) * sh / h, which is less than sh. The loop therefore needs no test of its own.
    if (sox < 0 || soy < 0 || sox + sw > sbm->Width() || soy + sh > sbm->Height())
        return false; // as GDI: the source rectangle must lie inside the source
    // Copied even if source and destination differ, which also covers blending a bitmap onto
    // itself. The top byte is kept, since it holds the per-pixel alpha.
    std::vector<uint32_t> copy(sbm->Pixels(),
                               sbm->Pixels() + static_cast<size_t>(sbm->Width()) * sbm->Height());
    const CRect dest{x + state_.origin.x, y + state_.origin.y, x + state_.origin.x + w,
                     y + state_.origin.y + h};
    const uint32_t sca = blend.SourceConstantAlpha;
    const bool perPixel = (blend.AlphaFormat & AC_SRC_ALPHA) != 0;
    auto div255 = [](uint32_t v) { return (v + 127) / 255; };
    const CRgn deviceClip = DeviceClip();
    for (const CRect& clip : deviceClip.Rects())
    {
        CRect cut;
        if (!cut.IntersectRect(clip, dest))
            continue;
        for (int32_t dy = cut.top; dy < cut.bottom; ++dy)
        {
            uint32_t* row = dst->Pixels() + static_cast<size_t>(dy) * dst->Width();
            const int32_t syy = soy + static_cast<int32_t>(int64_t(dy - dest.top) * sh / h);
            for (int32_t dx = cut.left; dx < cut.right; ++dx)
            {
                const int32_t sxx = sox + static_cast<int32_t>(int64_t(dx - dest.left) * sw / w);
                const uint32_t s = copy[static_cast<size_t>(syy) * sbm->Width() + sxx];
                const uint32_t d = row[dx];
                // Both alphas multiply: 128 with 128 gives (16384 + 127) / 255 = 64.
                const uint32_t alpha = perPixel ? div255((s >> 24) * sca) : sca;
                uint32_t out = 0;
                for (int shift = 0; shift <= 16; shift += 8)
                {
                    const uint32_t sc = (s >> shift) & 0xFF;
                    const uint32_t dc = (d >> shift) & 0xFF;
                    const uint32_t srcPart = perPixel ? div255(sc * sca) : div255(sc * sca);
                    // Source 200 over destination 100 with a constant alpha of 128 gives 100 + 50
                    // = 150. Source colours are not multiplied by their own alpha, so per-pixel
                    // images must arrive premultiplied; the limit of 255 catches a channel larger
                    // than its alpha.
                    const uint32_t v = std::min<uint32_t>(255, srcPart + div255(dc * (255 - alpha)));
                    out |= v << shift;
                }
                row[dx] = out;
            }
        }
    }
    return true;
}
