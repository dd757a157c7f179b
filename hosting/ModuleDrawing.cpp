/*
 * Gives module libraries a table of plain functions to paint with, each turning an opaque device
 * context handle back into the host's CDC. A ModuleDrawingContext carries the table's head and the
 * CDC, so a single pointer lets the module find the functions and the functions find the drawing
 * target. The painting functions answer kResultFail when the context or a needed rectangle is
 * missing. Colours are cut to their low 24 bits, so 0xFF102030 paints as 0x102030.
 */
#include "hosting/ModuleDrawing.h"

#include "platform/gfx/Gdi.h"
#include "platform/win32/CodePages.h"

#include <cstddef>
#include <string>

namespace
{

// The handle must come from ModuleDrawingContext::Handle(), because the cast cannot check what it
// points to.
CDC* DcOf(gmpi::MpDeviceContext deviceContext)
{
    return deviceContext != nullptr ? static_cast<ModuleDrawingContext*>(deviceContext)->dc : nullptr;
}

CRect RectOf(const gmpi::MpRect& r)
{
    return CRect{r.left, r.top, r.right, r.bottom};
}

int32_t FillRect(gmpi::MpDeviceContext deviceContext, const gmpi::MpRect* rect, uint32_t colour)
{
    CDC* dc = DcOf(deviceContext);
    if (dc == nullptr || rect == nullptr)
    {
        return gmpi::kResultFail;
    }
    dc->FillSolidRect(RectOf(*rect), colour & 0xFFFFFF);
    return gmpi::kResultOk;
}

int32_t FrameRect(gmpi::MpDeviceContext deviceContext, const gmpi::MpRect* rect, uint32_t colour)
{
    CDC* dc = DcOf(deviceContext);
    if (dc == nullptr || rect == nullptr)
    {
        return gmpi::kResultFail;
    }
    const CBrush brush(colour & 0xFFFFFF);
    dc->FrameRect(RectOf(*rect), &brush);
    return gmpi::kResultOk;
}

int32_t Line(gmpi::MpDeviceContext deviceContext, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
             uint32_t colour)
{
    CDC* dc = DcOf(deviceContext);
    if (dc == nullptr)
    {
        return gmpi::kResultFail;
    }
    CPen pen(PS_SOLID, 1, colour & 0xFFFFFF);
    // The previous pen goes back before the local one is destroyed, so the context never keeps a
    // dead pen selected.
    CPen* old = dc->SelectObject(&pen);
    dc->MoveTo(x1, y1);
    dc->LineTo(x2, y2);
    dc->SelectObject(old);
    return gmpi::kResultOk;
}

// Texts longer than this are refused: a damaged length must not make the host read far.
constexpr int32_t kMaxDrawnText = 4096;

int32_t DrawText(gmpi::MpDeviceContext deviceContext, const gmpi::MpChar* text, int32_t length,
                 const gmpi::MpRect* rect, uint32_t colour)
{
    CDC* dc = DcOf(deviceContext);
    if (dc == nullptr || rect == nullptr || length < 0 || length > kMaxDrawnText ||
        (text == nullptr && length > 0))
    {
        return gmpi::kResultFail;
    }
    CRect r = RectOf(*rect);
    // Clipping, colour, background mode and alignment all change below; RestoreDC(-1) undoes them
    // together, so the next drawing call starts unaffected.
    dc->SaveDC();
    dc->IntersectClipRect(r);
    dc->SetTextColor(colour & 0xFFFFFF);
    dc->SetBkMode(TRANSPARENT);
    dc->SetTextAlign(0);
    dc->DrawText(Utf16ToWString(text, size_t(length)), &r, 0);
    dc->RestoreDC(-1);
    return gmpi::kResultOk;
}

void* CreateCairo(gmpi::MpDeviceContext deviceContext)
{
    CDC* dc = DcOf(deviceContext);
    return dc != nullptr ? dc->CreateCairo() : nullptr;
}

void ReleaseCairo(void* cairoContext)
{
    if (cairoContext != nullptr)
    {
        CDC::ReleaseCairo(static_cast<cairo_t*>(cairoContext));
    }
}

constexpr gmpi::MpDrawingApi kDrawingApi = {
    gmpi::kMpDrawingApiVersion, 0, &FillRect, &FrameRect, &Line, &DrawText, &CreateCairo, &ReleaseCairo,
};

} // namespace

// The module reads the handle as an MpDrawingContext while DcOf reads it as the whole struct; both
// work only with the head at offset 0.
static_assert(offsetof(ModuleDrawingContext, head) == 0);

ModuleDrawingContext::ModuleDrawingContext(CDC& drawTo) : head{&kDrawingApi}, dc(&drawTo) {}
