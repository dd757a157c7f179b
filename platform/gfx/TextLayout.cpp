#include "platform/gfx/TextLayout.h"

#include "platform/win32/LinkedLibraries.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace
{

// The font map and the context every layout is made in, behind the lock every Pango call holds.
class PangoShared
{
public:
    ~PangoShared()
    {
        if (context_ != nullptr)
            g_object_unref(context_);
        if (map_ != nullptr)
            g_object_unref(map_);
    }

    std::mutex& Lock() { return lock_; }

    // The lock must be held.
    PangoContext* Context()
    {
        if (context_ == nullptr)
        {
            // Pango's GObject types outlive it in GObject, and its font matching runs on GLib's worker
            // threads: unloaded and loaded again, it would find its types taken and their code gone.
            KeepLinkedLibrariesLoaded();
            map_ = pango_cairo_font_map_new();
            context_ = pango_font_map_create_context(map_);
            // Grey anti-aliasing and whole-pixel advances, as the panels have always been drawn.
            cairo_font_options_t* options = cairo_font_options_create();
            cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
            cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
            pango_cairo_context_set_font_options(context_, options);
            cairo_font_options_destroy(options);
        }
        return context_;
    }

    PangoFontMap* Map()
    {
        Context();
        return map_;
    }

private:
    std::mutex lock_;
    PangoFontMap* map_ = nullptr;
    PangoContext* context_ = nullptr;
};

PangoShared& Shared()
{
    static PangoShared shared;
    return shared;
}

// Whether c belongs to the scripts a GDI text draws without kerning or optional ligatures: Latin,
// Greek, Cyrillic and Armenian with their punctuation and digits. Other scripts get every feature
// their shaping needs.
bool SimpleScript(uint32_t c)
{
    return c < 0x0590 || (c >= 0x1E00 && c < 0x2070);
}

// A layout of the text in the font; the lock must be held. The text ends at its first NUL.
PangoLayout* NewLayout(const PangoFontDescription* font, std::wstring text)
{
    text.resize(std::min(text.size(), text.find(L'\0')));
    PangoLayout* layout = pango_layout_new(Shared().Context());
    pango_layout_set_font_description(layout, font);
    std::string utf8;
    PangoAttrList* attributes = pango_attr_list_new();
    size_t simpleStart = std::string::npos;
    auto endSimple = [&]
    {
        if (simpleStart == std::string::npos)
            return;
        PangoAttribute* plain = pango_attr_font_features_new("kern 0, liga 0");
        plain->start_index = static_cast<guint>(simpleStart);
        plain->end_index = static_cast<guint>(utf8.size());
        pango_attr_list_insert(attributes, plain);
        simpleStart = std::string::npos;
    };
    for (size_t i = 0; i < text.size(); ++i)
    {
        const bool simple = SimpleScript(static_cast<uint32_t>(text[i]));
        if (!simple)
            endSimple();
        else if (simpleStart == std::string::npos)
            simpleStart = utf8.size();
        utf8 += TextToUtf8(text.substr(i, 1));
    }
    endSimple();
    pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);
    return layout;
}

// Pango advances a glyph by its unhinted width rounded to a pixel; GDI, and cairo's own text that the
// panels were drawn with, by its hinted width, which differs by a pixel for a few glyphs at a few sizes.
// Runs of the simple scripts take the hinted advances, so Latin text keeps its look to the pixel;
// shaped scripts keep what their shaping gave. The lock must be held.
void UseHintedAdvances(PangoLayout* layout)
{
    const char* text = pango_layout_get_text(layout);
    for (GSList* l = pango_layout_get_lines(layout); l != nullptr; l = l->next)
    {
        auto* line = static_cast<PangoLayoutLine*>(l->data);
        for (GSList* r = line->runs; r != nullptr; r = r->next)
        {
            auto* run = static_cast<PangoGlyphItem*>(r->data);
            const PangoItem* item = run->item;
            if (item->analysis.level % 2 != 0 || !PANGO_IS_CAIRO_FONT(item->analysis.font))
                continue;
            bool simple = true;
            for (const char* p = text + item->offset; p < text + item->offset + item->length && simple;
                 p = g_utf8_next_char(p))
                simple = SimpleScript(g_utf8_get_char(p));
            if (!simple)
                continue;
            cairo_scaled_font_t* scaled =
                pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(item->analysis.font));
            for (int i = 0; scaled != nullptr && i < run->glyphs->num_glyphs; ++i)
            {
                PangoGlyphInfo& glyph = run->glyphs->glyphs[i];
                if ((glyph.glyph & PANGO_GLYPH_UNKNOWN_FLAG) || glyph.glyph == PANGO_GLYPH_EMPTY ||
                    glyph.geometry.width <= 0)
                    continue;
                cairo_glyph_t one{glyph.glyph, 0, 0};
                cairo_text_extents_t extents{};
                cairo_scaled_font_glyph_extents(scaled, &one, 1, &extents);
                glyph.geometry.width = static_cast<int>(std::lround(extents.x_advance)) * PANGO_SCALE;
            }
        }
    }
}

int32_t Pixels(int units)
{
    return static_cast<int32_t>(std::lround(double(units) / PANGO_SCALE));
}

struct FaceExtents
{
    double ascent = 0;
    double descent = 0;
    double height = 0;
    double maxAdvance = 0;
};

// The extents of the face the description names, hinted at its size; the lock must be held.
FaceExtents ExtentsOf(const PangoFontDescription* font)
{
    FaceExtents extents;
    PangoFont* loaded = pango_font_map_load_font(Shared().Map(), Shared().Context(), font);
    if (loaded == nullptr)
        return extents;
    if (PANGO_IS_CAIRO_FONT(loaded))
    {
        cairo_font_extents_t fe{};
        cairo_scaled_font_extents(pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(loaded)), &fe);
        extents = {fe.ascent, fe.descent, fe.height, fe.max_x_advance};
    }
    g_object_unref(loaded);
    return extents;
}

} // namespace

#if defined(__SANITIZE_THREAD__)
// Pango matches fonts on GLib's worker threads and hands the results over through GLib's own locks,
// which the race detector does not see; it would report fontconfig's and GLib's accesses to what those
// threads made. Every Pango call of this code holds one lock, which the detector does see. Each copy of
// the plug-in in a process has a lock of its own, while the libraries, and cairo's font caches under
// them, are the process's: cairo guards those with its own atomic operations, unseen as well.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libfontconfig.so\n"
           "race:libglib-2.0.so\n"
           "race:libpango\n"
           "race:libharfbuzz.so\n"
           "race:libcairo.so\n";
}
#endif

std::string TextToUtf8(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text)
    {
        uint32_t c = static_cast<uint32_t>(wc);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        if (c < 0x80)
        {
            out += static_cast<char>(c);
        }
        else if (c < 0x800)
        {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        else if (c < 0x10000)
        {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        else
        {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::wstring TextFromUtf8(const char* utf8)
{
    std::wstring out;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8);
    while (*p)
    {
        uint32_t c = *p++;
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (extra)
            c &= 0x3F >> extra;
        for (; extra > 0 && (*p & 0xC0) == 0x80; --extra)
            c = (c << 6) | (*p++ & 0x3F);
        out += static_cast<wchar_t>(c);
    }
    return out;
}

LayoutFont::~LayoutFont()
{
    if (description_ != nullptr)
        pango_font_description_free(description_);
}

void LayoutFont::Create(const std::wstring& family, bool bold, bool italic, int32_t height)
{
    if (description_ != nullptr)
        pango_font_description_free(description_);
    description_ = pango_font_description_new();
    pango_font_description_set_family(description_, TextToUtf8(family).c_str());
    pango_font_description_set_weight(description_, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(description_, italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);

    const std::lock_guard<std::mutex> lock(Shared().Lock());
    double em = height < 0 ? -double(height) : 12.0;
    if (height > 0)
    {
        // A positive height is the cell height: the em is scaled so that ascent + descent match it.
        pango_font_description_set_absolute_size(description_, 100.0 * PANGO_SCALE);
        const FaceExtents at100 = ExtentsOf(description_);
        const double cell = at100.ascent + at100.descent;
        em = cell > 0 ? height * 100.0 / cell : height;
    }
    pango_font_description_set_absolute_size(description_, em * PANGO_SCALE);

    const FaceExtents extents = ExtentsOf(description_);
    metrics_.ascent = static_cast<int32_t>(std::lround(extents.ascent));
    metrics_.descent = static_cast<int32_t>(std::lround(extents.descent));
    metrics_.lineSpacing =
        std::max(metrics_.ascent + metrics_.descent, static_cast<int32_t>(std::lround(extents.height)));
    metrics_.maxCharWidth = static_cast<int32_t>(std::lround(extents.maxAdvance));
    metrics_.em = em;
    PangoLayout* x = NewLayout(description_, L"x");
    UseHintedAdvances(x);
    PangoRectangle logical{};
    pango_layout_get_extents(x, nullptr, &logical);
    metrics_.aveCharWidth = Pixels(logical.width);
    g_object_unref(x);
}

TextLayout::TextLayout(const LayoutFont& font, const std::wstring& text, const TextLayoutOptions& options)
{
    if (!font.IsCreated())
        return;
    const std::lock_guard<std::mutex> lock(Shared().Lock());
    layout_ = NewLayout(font.Description(), text);
    pango_layout_set_single_paragraph_mode(layout_, options.singleLine);
    if (options.wrapWidth >= 0)
    {
        pango_layout_set_width(layout_, options.wrapWidth * PANGO_SCALE);
        if (options.endEllipsis)
            pango_layout_set_ellipsize(layout_, PANGO_ELLIPSIZE_END);
        else
            pango_layout_set_wrap(layout_, PANGO_WRAP_WORD);
    }
    UseHintedAdvances(layout_);
}

TextLayout::~TextLayout()
{
    if (layout_ == nullptr)
        return;
    const std::lock_guard<std::mutex> lock(Shared().Lock());
    g_object_unref(layout_);
}

int TextLayout::LineCount() const
{
    if (layout_ == nullptr)
        return 0;
    const std::lock_guard<std::mutex> lock(Shared().Lock());
    return pango_layout_get_line_count(layout_);
}

int32_t TextLayout::LineWidth(int line) const
{
    if (layout_ == nullptr)
        return 0;
    const std::lock_guard<std::mutex> lock(Shared().Lock());
    PangoLayoutLine* l = pango_layout_get_line_readonly(layout_, line);
    if (l == nullptr)
        return 0;
    PangoRectangle logical{};
    pango_layout_line_get_extents(l, nullptr, &logical);
    return Pixels(logical.width);
}

int32_t TextLayout::Width() const
{
    int32_t widest = 0;
    for (int i = 0, n = LineCount(); i < n; ++i)
        widest = std::max(widest, LineWidth(i));
    return widest;
}

void TextLayout::DrawLine(cairo_t* cr, int line, double x, double baseline) const
{
    if (layout_ == nullptr || cr == nullptr)
        return;
    const std::lock_guard<std::mutex> lock(Shared().Lock());
    PangoLayoutLine* l = pango_layout_get_line_readonly(layout_, line);
    if (l == nullptr)
        return;
    PangoRectangle logical{};
    pango_layout_line_get_extents(l, nullptr, &logical);
    cairo_move_to(cr, x - double(logical.x) / PANGO_SCALE, baseline);
    pango_cairo_show_layout_line(cr, l);
}

namespace
{
// The UTF-8 offset of a character index of the layout's text, held to its end; the lock must be held.
int ByteIndex(PangoLayout* layout, size_t index)
{
    const char* text = pango_layout_get_text(layout);
    const auto characters = static_cast<size_t>(g_utf8_strlen(text, -1));
    return static_cast<int>(g_utf8_offset_to_pointer(text, glong(std::min(index, characters))) - text);
}

// Where the first line's left end is in the layout's coordinates: DrawLine draws that point at its x.
int FirstLineLeft(PangoLayout* layout)
{
    PangoLayoutIter* iter = pango_layout_get_iter(layout);
    PangoRectangle logical{};
    pango_layout_iter_get_line_extents(iter, nullptr, &logical);
    pango_layout_iter_free(iter);
    return logical.x;
}
} // namespace

int32_t TextLayout::CaretX(size_t index) const
{
    if (layout_ == nullptr)
        return 0;
    const std::lock_guard<std::mutex> lock(Shared().Lock());
    PangoRectangle strong{};
    pango_layout_get_cursor_pos(layout_, ByteIndex(layout_, index), &strong, nullptr);
    return Pixels(strong.x - FirstLineLeft(layout_));
}

size_t TextLayout::MoveCaretVisually(size_t index, int direction) const
{
    if (layout_ == nullptr || direction == 0)
        return index;
    const std::lock_guard<std::mutex> lock(Shared().Lock());
    const char* text = pango_layout_get_text(layout_);
    const int byte = ByteIndex(layout_, index);
    int moved = 0;
    int trailing = 0;
    pango_layout_move_cursor_visually(layout_, TRUE, byte, 0, direction < 0 ? -1 : 1, &moved, &trailing);
    if (moved < 0 || moved == G_MAXINT)
        return static_cast<size_t>(g_utf8_pointer_to_offset(text, text + byte));
    const char* at = text + moved;
    // A trailing position is the far side of the cluster that starts there.
    for (; trailing > 0 && *at != '\0'; --trailing)
        at = g_utf8_next_char(at);
    return static_cast<size_t>(g_utf8_pointer_to_offset(text, at));
}

std::vector<std::pair<int32_t, int32_t>> TextLayout::RangesOf(size_t start, size_t end) const
{
    std::vector<std::pair<int32_t, int32_t>> ranges;
    if (layout_ == nullptr || start >= end)
        return ranges;
    const std::lock_guard<std::mutex> lock(Shared().Lock());
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout_, 0);
    if (line == nullptr)
        return ranges;
    const int left = FirstLineLeft(layout_);
    int* xs = nullptr;
    int count = 0;
    pango_layout_line_get_x_ranges(line, ByteIndex(layout_, start), ByteIndex(layout_, end), &xs, &count);
    for (int i = 0; i < count; ++i)
    {
        const int32_t from = Pixels(xs[2 * i] - left);
        const int32_t to = Pixels(xs[2 * i + 1] - left);
        if (to > from)
            ranges.emplace_back(from, to);
    }
    g_free(xs);
    return ranges;
}
