#include "platform/gfx/Gdi.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{

// A label wrapped into a 160-pixel box, as the panel and the message windows draw their texts: Latin
// only (one face), and with Japanese words (the fallback face for those characters).
void DrawWrapped(benchmark::State& state, const std::wstring& text)
{
    CBitmap tile;
    tile.CreateDIBSection(160, 80);
    CDC dc;
    dc.CreateCompatibleDC();
    dc.SelectObject(&tile);
    CFont font;
    font.CreateFont(-13, FW_NORMAL, false, false, L"Arial");
    dc.SelectObject(&font);
    dc.SetBkMode(TRANSPARENT);
    for (auto _ : state)
    {
        CRect box{0, 0, 160, 80};
        benchmark::DoNotOptimize(dc.DrawText(text, &box, DT_WORDBREAK));
    }
}

void BM_TextDrawWrappedLatin(benchmark::State& state)
{
    DrawWrapped(state, L"Wave Player : File open error : drum loop take two.wav");
}
BENCHMARK(BM_TextDrawWrappedLatin);

void BM_TextDrawWrappedWithJapanese(benchmark::State& state)
{
    DrawWrapped(state, L"Wave Player : File open error : \u65E5\u672C\u8A9E take \u4E8C.wav");
}
BENCHMARK(BM_TextDrawWrappedWithJapanese);

} // namespace
