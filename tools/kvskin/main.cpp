// kvskin: draws the plug-in's default skin into a folder: the panel background, knob and slider strips,
// buttons, arrows, a rotary switch, a joystick knob, an LED, a meter bar and a group box's lines (PNG,
// each with its description text), and global.txt with the font categories the controls ask for. Every
// picture is drawn here, so the skin is the project's own.
//
//   kvskin <folder>

#include "tools/common/ToolArguments.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>

namespace
{
constexpr double kPi = 3.14159265358979323846;

struct Rgb
{
    double r, g, b;
};
constexpr Rgb kPanel{0.165, 0.180, 0.204};
constexpr Rgb kPanelLine{0.184, 0.200, 0.227};
constexpr Rgb kGroove{0.075, 0.082, 0.094};
constexpr Rgb kBody{0.46, 0.49, 0.53};
constexpr Rgb kBodyDark{0.22, 0.24, 0.27};
constexpr Rgb kAccent{0.96, 0.62, 0.20};
constexpr Rgb kPointer{0.96, 0.97, 0.98};

void SetColour(cairo_t* cr, const Rgb& c, double alpha = 1.0)
{
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

// A vertical strip of `frames` frames of w x h, each drawn by `draw` with the frame's value 0 ... 1.
bool WriteStrip(const std::filesystem::path& folder, const std::string& name, int w, int h, int frames,
                const std::function<void(cairo_t*, double)>& draw, const std::string& description)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h * frames);
    cairo_t* cr = cairo_create(surface);
    for (int f = 0; f < frames; ++f)
    {
        cairo_save(cr);
        cairo_rectangle(cr, 0, f * h, w, h);
        cairo_clip(cr);
        cairo_translate(cr, 0, f * h);
        draw(cr, frames > 1 ? double(f) / double(frames - 1) : 0.0);
        cairo_restore(cr);
    }
    cairo_destroy(cr);
    const bool written = cairo_surface_write_to_png(surface, (folder / (name + ".png")).string().c_str()) ==
                         CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    std::ofstream text(folder / (name + ".txt"));
    text << description;
    return written && bool(text);
}

std::string Describe(const char* type, int w, int h, const char* response)
{
    std::string s =
        std::string("type ") + type + "\nframe_size " + std::to_string(w) + " " + std::to_string(h) + "\n";
    if (response != nullptr)
        s += std::string("mouse_response ") + response + "\n";
    return s;
}

void Background(cairo_t* cr, double)
{
    SetColour(cr, kPanel);
    cairo_paint(cr);
    // A faint brushed grain: short lines on a fixed pattern, seamless at the tile's edges.
    SetColour(cr, kPanelLine);
    cairo_set_line_width(cr, 1.0);
    for (int i = 0; i < 64; i += 4)
    {
        const double y = i + 0.5;
        const double from = (i * 37) % 64;
        cairo_move_to(cr, from, y);
        cairo_line_to(cr, from + 18, y);
        cairo_move_to(cr, from - 64, y);
        cairo_line_to(cr, from - 46, y);
    }
    cairo_stroke(cr);
}

// Fills the current path with `shade` (which it releases) and outlines it one pixel wide in `rim`.
void FillWithRim(cairo_t* cr, cairo_pattern_t* shade, const Rgb& rim)
{
    cairo_set_source(cr, shade);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(shade);
    SetColour(cr, rim);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
}

// A round body of radius `body` centred at (c, c), lit from above.
void ShadedBody(cairo_t* cr, double c, double body)
{
    cairo_pattern_t* shade = cairo_pattern_create_linear(0, c - body, 0, c + body);
    cairo_pattern_add_color_stop_rgb(shade, 0.0, kBody.r, kBody.g, kBody.b);
    cairo_pattern_add_color_stop_rgb(shade, 1.0, kBodyDark.r, kBodyDark.g, kBodyDark.b);
    cairo_arc(cr, c, c, body, 0, 2 * kPi);
    FillWithRim(cr, shade, kGroove);
}

// A round-capped pointer along `angle` from `from` to `to` of the body's radius, about (c, c).
void Pointer(cairo_t* cr, double c, double angle, double body, double from, double to, double width,
             const Rgb& colour)
{
    SetColour(cr, colour);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, width);
    cairo_move_to(cr, c + std::cos(angle) * body * from, c + std::sin(angle) * body * from);
    cairo_line_to(cr, c + std::cos(angle) * body * to, c + std::sin(angle) * body * to);
    cairo_stroke(cr);
}

// A knob of side `size`: a groove arc over 270 degrees lit up to the value, a shaded body and a pointer.
void Knob(cairo_t* cr, double value, double size)
{
    const double c = size / 2.0;
    const double start = 0.75 * kPi;
    const double end = start + 1.5 * kPi * value;
    const double arcRadius = size * 0.44;
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, size * 0.08);
    SetColour(cr, kGroove);
    cairo_arc(cr, c, c, arcRadius, start, start + 1.5 * kPi);
    cairo_stroke(cr);
    if (value > 0.0)
    {
        SetColour(cr, kAccent);
        cairo_arc(cr, c, c, arcRadius, start, end);
        cairo_stroke(cr);
    }
    const double body = size * 0.33;
    ShadedBody(cr, c, body);
    Pointer(cr, c, end, body, 0.25, 0.9, std::max(1.5, size * 0.06), kPointer);
}

// A slider: a groove along the long side and a handle at the value (bottom or left is 0).
void Slider(cairo_t* cr, double value, int w, int h, bool vertical)
{
    const double length = vertical ? h : w;
    const double across = vertical ? w : h;
    const double handle = across * 0.5;
    const double travel = length - handle - 4.0;
    const double at = vertical ? 2.0 + (1.0 - value) * travel : 2.0 + value * travel;
    SetColour(cr, kGroove);
    if (vertical)
        cairo_rectangle(cr, w / 2.0 - 2.0, 2.0, 4.0, h - 4.0);
    else
        cairo_rectangle(cr, 2.0, h / 2.0 - 2.0, w - 4.0, 4.0);
    cairo_fill(cr);
    SetColour(cr, kAccent);
    if (vertical)
        cairo_rectangle(cr, w / 2.0 - 2.0, at + handle / 2.0, 4.0, h - 2.0 - (at + handle / 2.0));
    else
        cairo_rectangle(cr, 2.0, h / 2.0 - 2.0, at + handle / 2.0 - 2.0, 4.0);
    cairo_fill(cr);
    SetColour(cr, kBody);
    if (vertical)
        cairo_rectangle(cr, 2.0, at, w - 4.0, handle);
    else
        cairo_rectangle(cr, at, 2.0, handle, h - 4.0);
    cairo_fill_preserve(cr);
    SetColour(cr, kGroove);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
    SetColour(cr, kPointer);
    if (vertical)
        cairo_rectangle(cr, 4.0, at + handle / 2.0 - 0.5, w - 8.0, 1.0);
    else
        cairo_rectangle(cr, at + handle / 2.0 - 0.5, 4.0, 1.0, h - 8.0);
    cairo_fill(cr);
}

// A push button: raised when up (frame 0), sunk and lit when down (frame 1).
void Button(cairo_t* cr, double value, int w, int h)
{
    const bool down = value > 0.5;
    cairo_rectangle(cr, 1.5, 1.5, w - 3.0, h - 3.0);
    cairo_pattern_t* shade = cairo_pattern_create_linear(0, 0, 0, h);
    const Rgb top = down ? kBodyDark : kBody;
    const Rgb bottom = down ? kBody : kBodyDark;
    cairo_pattern_add_color_stop_rgb(shade, 0.0, top.r, top.g, top.b);
    cairo_pattern_add_color_stop_rgb(shade, 1.0, bottom.r, bottom.g, bottom.b);
    FillWithRim(cr, shade, down ? kAccent : kGroove);
}

void Led(cairo_t* cr, double value)
{
    const bool on = value > 0.5;
    cairo_arc(cr, 8, 8, 6, 0, 2 * kPi);
    if (on)
        cairo_set_source_rgb(cr, 0.35, 0.95, 0.35);
    else
        cairo_set_source_rgb(cr, 0.10, 0.22, 0.10);
    cairo_fill_preserve(cr);
    SetColour(cr, kGroove);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
    if (on)
    {
        cairo_arc(cr, 6.5, 6.5, 2, 0, 2 * kPi);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.6);
        cairo_fill(cr);
    }
}

// A push button with an arrow pointing left or right, lit while pressed.
void Arrow(cairo_t* cr, double value, int w, int h, bool right)
{
    Button(cr, value, w, h);
    const double cx = w / 2.0;
    const double cy = h / 2.0;
    const double half = std::min(w, h) * 0.22;
    const double dir = right ? 1.0 : -1.0;
    cairo_move_to(cr, cx + dir * half, cy);
    cairo_line_to(cr, cx - dir * half, cy - half * 1.2);
    cairo_line_to(cr, cx - dir * half, cy + half * 1.2);
    cairo_close_path(cr);
    SetColour(cr, value > 0.5 ? kAccent : kPointer);
    cairo_fill(cr);
}

// A rotary switch turned a whole circle over the strip: frame 0 points right, the turn runs clockwise on
// the screen, as the switch's positions are laid out.
void RotarySwitch(cairo_t* cr, double turn, double size)
{
    const double c = size / 2.0;
    const double body = size * 0.38;
    ShadedBody(cr, c, body);
    Pointer(cr, c, 2 * kPi * turn, body, 0.2, 0.95, std::max(1.5, size * 0.07), kAccent);
}

// The knob a joystick moves across its area: a lit ball with a rim.
void JoystickKnob(cairo_t* cr, double, double size)
{
    const double c = size / 2.0;
    const double r = size / 2.0 - 1.0;
    cairo_pattern_t* shade = cairo_pattern_create_radial(c - r * 0.3, c - r * 0.3, r * 0.1, c, c, r);
    cairo_pattern_add_color_stop_rgb(shade, 0.0, 1.0, 0.80, 0.45);
    cairo_pattern_add_color_stop_rgb(shade, 1.0, kAccent.r * 0.7, kAccent.g * 0.7, kAccent.b * 0.7);
    cairo_arc(cr, c, c, r, 0, 2 * kPi);
    FillWithRim(cr, shade, kGroove);
}

// A group box's lines, cut as the box reads them: four corners of half x half pixels with a blank row and
// column between them, the horizontal edge (thickness high) below them and the vertical edge (thickness
// wide) right of them; each edge starts and ends over `ends` pixels where a title breaks the top line.
constexpr int kLineHalf = 6;
constexpr int kLineThickness = 2;
constexpr int kLineEnds = 3;
void Lines(cairo_t* cr)
{
    const int frame = 2 * kLineHalf + 1;
    const double r = kLineHalf - kLineThickness / 2.0;
    SetColour(cr, kBody);
    cairo_set_line_width(cr, kLineThickness);
    // Top left, top right, bottom left, bottom right: a quarter circle joining the edges' lines.
    const struct
    {
        double x, y, cx, cy, from;
    } corners[] = {
        {0, 0, kLineHalf, kLineHalf, kPi},
        {kLineHalf + 1.0, 0, 0, kLineHalf, 1.5 * kPi},
        {0, kLineHalf + 1.0, kLineHalf, 0, 0.5 * kPi},
        {kLineHalf + 1.0, kLineHalf + 1.0, 0, 0, 0},
    };
    for (const auto& corner : corners)
    {
        cairo_save(cr);
        cairo_rectangle(cr, corner.x, corner.y, kLineHalf, kLineHalf);
        cairo_clip(cr);
        cairo_translate(cr, corner.x, corner.y);
        cairo_new_path(cr);
        cairo_arc(cr, corner.cx, corner.cy, r, corner.from, corner.from + 0.5 * kPi);
        cairo_stroke(cr);
        cairo_restore(cr);
    }
    // The edges: solid but for a pixel at each end, so a line broken by a title ends softly.
    cairo_rectangle(cr, 1, frame, frame - 2, kLineThickness);
    cairo_rectangle(cr, frame, 0, kLineThickness, frame);
    cairo_fill(cr);
}

// A horizontal meter of 20 segments lit up to the value: green, then yellow, then red.
void MeterBar(cairo_t* cr, double value, int w, int h)
{
    SetColour(cr, kGroove);
    cairo_paint(cr);
    constexpr int kSegments = 20;
    const double pitch = double(w - 2) / kSegments;
    const int lit = int(std::lround(value * kSegments));
    for (int i = 0; i < kSegments; ++i)
    {
        const double alpha = i < lit ? 1.0 : 0.18;
        if (i < 14)
            cairo_set_source_rgba(cr, 0.30, 0.85, 0.35, alpha);
        else if (i < 18)
            cairo_set_source_rgba(cr, 0.95, 0.85, 0.25, alpha);
        else
            cairo_set_source_rgba(cr, 0.95, 0.30, 0.25, alpha);
        cairo_rectangle(cr, 1.0 + i * pitch + 1.0, 2.0, pitch - 2.0, h - 4.0);
        cairo_fill(cr);
    }
}

// The fonts of the controls' categories: light text for the dark panel, edit boxes on a darker field.
const char* const kGlobalText = R"(; The default skin's fonts: light text on the dark panel.
FONT_CATEGORY normal
font-family Arial
font-size 12
font-color #E6E8EB

FONT_CATEGORY control_label
font-family Arial
font-size 12
font-color #E6E8EB

FONT_CATEGORY control_edit
font-family Arial
font-size 12
font-color #F2F2F2
background-color #14161A

FONT_CATEGORY selector_text
font-family Arial
font-size 12
font-color #F2F2F2
background-color #14161A

FONT_CATEGORY switch_label
font-family Arial
font-size 11
font-color #C8CCD2

FONT_CATEGORY panel_group
font-family Arial
font-size 12
font-weight bold
font-color #E6E8EB

FONT_CATEGORY tty
font-family "Courier New"
font-size 11
font-color #9BE39B
background-color #0C0E10
)";
} // namespace

int main(int argc, char** argv)
{
    const char* const usage = "usage: kvskin <folder>\n";
    const int screened = tool_arguments::Screen(argc, argv, "kvskin", usage);
    if (screened >= 0)
    {
        return screened;
    }
    if (argc != 2)
    {
        std::cerr << usage;
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    bool ok = !error;
    ok = ok && WriteStrip(folder, "background", 64, 64, 1, Background, "frame_size 64 64\ntiled true\n");
    ok = ok && WriteStrip(
                   folder, "knob_med", 40, 40, 64, [](cairo_t* cr, double v) { Knob(cr, v, 40); },
                   Describe("knob", 40, 40, "vertical"));
    ok = ok && WriteStrip(
                   folder, "knob_sm", 28, 28, 64, [](cairo_t* cr, double v) { Knob(cr, v, 28); },
                   Describe("knob", 28, 28, "vertical"));
    ok = ok &&
         WriteStrip(
             folder, "vslider_med", 24, 96, 48, [](cairo_t* cr, double v) { Slider(cr, v, 24, 96, true); },
             Describe("animated", 24, 96, "vertical"));
    ok = ok &&
         WriteStrip(
             folder, "hslider_med", 96, 24, 48, [](cairo_t* cr, double v) { Slider(cr, v, 96, 24, false); },
             Describe("animated", 96, 24, "horizontal"));
    // Buttons are two-frame animations (up, down) that a click flips: an image of type "button" is
    // one the bitmap controls neither draw nor let be clicked.
    ok = ok && WriteStrip(
                   folder, "button", 40, 22, 2, [](cairo_t* cr, double v) { Button(cr, v, 40, 22); },
                   Describe("animated", 40, 22, "click"));
    ok = ok && WriteStrip(
                   folder, "button_sm", 22, 14, 2, [](cairo_t* cr, double v) { Button(cr, v, 22, 14); },
                   Describe("animated", 22, 14, "click"));
    ok =
        ok && WriteStrip(
                  folder, "arrow_left", 16, 16, 2, [](cairo_t* cr, double v) { Arrow(cr, v, 16, 16, false); },
                  Describe("animated", 16, 16, "click"));
    ok =
        ok && WriteStrip(
                  folder, "arrow_right", 16, 16, 2, [](cairo_t* cr, double v) { Arrow(cr, v, 16, 16, true); },
                  Describe("animated", 16, 16, "click"));
    // A frame per step of a whole turn (the strip's last frame is one step short of it).
    constexpr int kSwitchFrames = 64;
    ok = ok &&
         WriteStrip(
             folder, "switch_rotary", 40, 40, kSwitchFrames,
             [](cairo_t* cr, double v) { RotarySwitch(cr, v * (kSwitchFrames - 1) / kSwitchFrames, 40); },
             Describe("knob", 40, 40, "vertical"));
    ok = ok && WriteStrip(
                   folder, "joystick_knob", 20, 20, 1, [](cairo_t* cr, double v) { JoystickKnob(cr, v, 20); },
                   Describe("animated", 20, 20, "vertical"));
    {
        const int side = 2 * kLineHalf + 1;
        ok = ok && WriteStrip(
                       folder, "lines", side + kLineThickness, side + kLineThickness, 1,
                       [](cairo_t* cr, double) { Lines(cr); },
                       "frame_size " + std::to_string(side) + " " + std::to_string(side) +
                           "\nline_end_length " + std::to_string(kLineEnds) + "\n");
    }
    ok = ok && WriteStrip(folder, "led", 16, 16, 2, Led, Describe("animated", 16, 16, nullptr));
    ok = ok && WriteStrip(
                   folder, "bar_graph1", 122, 12, 21, [](cairo_t* cr, double v) { MeterBar(cr, v, 122, 12); },
                   Describe("animated", 122, 12, nullptr));
    std::ofstream global(folder / "global.txt");
    global << kGlobalText;
    ok = ok && bool(global);
    if (!ok)
    {
        std::cerr << "kvskin: cannot write the skin into " << folder << "\n";
        return 1;
    }
    return 0;
}
