#pragma once

// Text on cairo through Pango: shaping, bidirectional order and the fallback to another installed font
// for characters a face lacks all come from Pango and fontconfig.
//
// One Pango font map serves the process; Pango's font maps are not safe to share between threads, so
// every Pango call made here holds one lock (the GUI thread draws, headless tests draw on theirs).
// The font map goes with the library; the Pango libraries themselves stay loaded once used, since
// GObject keeps their types registered for the life of the process.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _PangoFontDescription PangoFontDescription;
typedef struct _PangoLayout PangoLayout;

// A face's metrics in whole pixels, as the face itself (not a fallback face) gives them.
struct LayoutFontMetrics
{
    int32_t ascent = 0;
    int32_t descent = 0;
    int32_t lineSpacing = 0; // ascent + descent + the face's line gap
    int32_t aveCharWidth = 0;
    int32_t maxCharWidth = 0;
    double em = 0; // the em size in pixels
};

// A font to draw text with: a family, bold or not, italic or not and a size.
class LayoutFont
{
public:
    LayoutFont() = default;
    ~LayoutFont();
    LayoutFont(const LayoutFont&) = delete;
    LayoutFont& operator=(const LayoutFont&) = delete;

    // height as a LOGFONT gives it: negative, the em height -height pixels; positive, the cell height
    // (ascent + descent); zero, a 12-pixel em.
    void Create(const std::wstring& family, bool bold, bool italic, int32_t height);
    bool IsCreated() const { return description_ != nullptr; }
    const LayoutFontMetrics& Metrics() const { return metrics_; }
    const PangoFontDescription* Description() const { return description_; }

private:
    PangoFontDescription* description_ = nullptr;
    LayoutFontMetrics metrics_;
};

// How a text is broken into lines.
struct TextLayoutOptions
{
    bool singleLine = true;   // line breaks are drawn as characters, never break the text
    int32_t wrapWidth = -1;   // pixels; -1: lines break only where the text does
    bool endEllipsis = false; // a line wider than wrapWidth ends in an ellipsis instead of wrapping
};

// A text laid out in one font as lines, each drawn from its left end on a baseline the caller places.
class TextLayout
{
public:
    TextLayout(const LayoutFont& font, const std::wstring& text, const TextLayoutOptions& options = {});
    ~TextLayout();
    TextLayout(const TextLayout&) = delete;
    TextLayout& operator=(const TextLayout&) = delete;

    int LineCount() const;
    // The advance width of a line in pixels; spaces where a line was wrapped do not count.
    int32_t LineWidth(int line) const;
    int32_t Width() const; // the widest line
    // Draws a line with cr's source, its left end at x and its baseline at baseline (user space).
    void DrawLine(cairo_t* cr, int line, double x, double baseline) const;

    // Caret and selection of the first line, as Pango places them: positions are character indices of
    // the text (a caret before that character), x in pixels from the line's left end as DrawLine
    // draws it. Right-to-left runs put a caret and a range where their glyphs are.
    int32_t CaretX(size_t index) const;
    // The caret position one step left (direction < 0) or right of `index` in visual order, across
    // direction changes and never inside a cluster; `index` itself at the visual end.
    size_t MoveCaretVisually(size_t index, int direction) const;
    // The x ranges [left, right) that show the characters [start, end), left to right.
    std::vector<std::pair<int32_t, int32_t>> RangesOf(size_t start, size_t end) const;

private:
    PangoLayout* layout_ = nullptr;
};

// UTF-8 of a text; code points that are not Unicode scalar values become U+FFFD.
std::string TextToUtf8(const std::wstring& text);
std::wstring TextFromUtf8(const char* utf8);
