/*
 * Times drawing a 128 x 128 image onto a tile and copying a tile onward to a larger surface. Each
 * benchmark builds its own TileRig before the timed loop, so setup stays out of the figures. The
 * rig loads its image with either pixels or coverage, and only the tinted draw asks for coverage.
 * Rates come out in pixels per second.
 */
#include "gui/SkinBitmap.h"
#include "platform/gfx/Gdi.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{

// One 128 x 128 tile and an image of the same size whose transparency varies across it, so that
// the opaque, transparent and blended paths all run.
struct TileRig
{
    // Declared before dc so that it is destroyed after it, while the device context it is selected
    // into is already gone.
    CBitmap tile;
    CDC dc;
    CAnimBitmap image;

    explicit TileRig(bool coverage)
    {
        tile.CreateDIBSection(128, 128);
        tile.Fill(0x204060);
        dc.CreateCompatibleDC();
        dc.SelectObject(&tile);
        std::vector<uint32_t> pixels(128 * 128);
        std::vector<uint8_t> cover(128 * 128);
        for (uint32_t i = 0; i < pixels.size(); ++i)
        {
            // Because 7 is odd, the top byte takes all 256 values in every 256 pixels: i = 0 gives
            // 0, i = 73 gives 511 % 256 = 255.
            pixels[i] = ((i * 7) % 256) << 24 | (i * 2654435761u & 0x00FFFFFF);
            cover[i] = static_cast<uint8_t>(i * 13);
        }
        if (coverage)
            image.SetCoverage(128, 128, cover);
        else
            image.SetPixels(128, 128, pixels);
    }
};

void BM_SkinDrawBlendedTile(benchmark::State& state)
{
    TileRig rig(false);
    for (auto _ : state)
    {
        // The tile is not refilled between passes, so each draw lands on the previous result.
        rig.image.DrawBlended(rig.dc, 0, 0, 128, 128, 0, 0);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 128 * 128);
}
BENCHMARK(BM_SkinDrawBlendedTile);

void BM_SkinDrawBlendedGammaTile(benchmark::State& state)
{
    TileRig rig(false);
    for (auto _ : state)
    {
        rig.image.DrawBlendedGamma(rig.dc, 0, 0, 128, 128, 0, 0);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 128 * 128);
}
BENCHMARK(BM_SkinDrawBlendedGammaTile);

void BM_SkinDrawTintedTile(benchmark::State& state)
{
    TileRig rig(true);
    for (auto _ : state)
    {
        rig.image.DrawTinted(rig.dc, 0, 0, 128, 128, 0, 0, RGB(200, 100, 50));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 128 * 128);
}
BENCHMARK(BM_SkinDrawTintedTile);

// Copying a painted tile to the window surface, as each tile of a paint does.
void BM_GdiBitBltTile(benchmark::State& state)
{
    TileRig rig(false);
    CBitmap window;
    window.CreateDIBSection(512, 512);
    CDC windowDc;
    windowDc.CreateCompatibleDC();
    windowDc.SelectObject(&window);
    for (auto _ : state)
    {
        windowDc.BitBlt(128, 128, 128, 128, &rig.dc, 0, 0, SRCCOPY);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 128 * 128);
}
BENCHMARK(BM_GdiBitBltTile);

} // namespace
