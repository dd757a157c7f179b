/*
 * Tests the queue monitor at three levels: two monitors on a headless panel that share one source
 * of marks, the bar painting alone on a bitmap, and a monitor made by its module type inside a
 * document. In the panel test the source clears its peaks as they are read, so the first monitor
 * to paint shows them and the other does not. The module test follows a monitor through show, hide
 * and destruction and watches the host's idle list.
 */
#include "panel/ui_que_monitor.h"

#include "GuiModuleSupport.h"
#include "PanelRoot.h"
#include "ReferenceImage.h"
#include "document/CUG2.h"
#include "gui/PanelView.h"
#include "gui/WndOb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace gui_module_test;

namespace
{
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kRed = 0xFF0000; // pixel memory is 0x00RRGGBB
constexpr uint32_t kCyan = 0x00FFFF;

// The application's queue marks: taken and cleared by whoever paints first.
class MarksSource : public IQueueStatisticsSource
{
public:
    Statistics TakeQueueStatistics() override
    {
        // The copy is taken before the peaks and the seen flag are cleared. The usable sizes and
        // guiToDspOverflowing are left alone, so a second reader still gets those.
        Statistics taken = marks;
        marks.guiToDspPeak = 0;
        marks.dspToGuiPeak = 0;
        marks.dspToGuiOverflowSeen = false;
        ++takes;
        return taken;
    }
    Statistics marks;
    int takes = 0;
};

class QueMonitorPanel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host = Window::CreateTopLevel({60, 80}, nullptr);
        root = std::make_unique<PanelRoot>(host);
        view = new CMyView;
        root->AddOwnedChild(view);
        root->SetRect({0, 0, 60, 80});
        view->SetRect({0, 0, 60, 80});
    }
    void TearDown() override
    {
        root->Hide();
        root.reset();
        Window::Destroy(host);
        EXPECT_EQ(Window::LiveCount(), 0u);
    }
    // Adds a monitor at column x in its measured size of 20 by 80; x = 30 gives columns 30 to 49,
    // clear of a monitor at 0.
    ui_que_monitor* Place(int32_t x)
    {
        auto* monitor = static_cast<ui_que_monitor*>(ui_que_monitor::CreateInstance(nullptr));
        monitor->SetStatisticsSource(&source);
        view->AddChild(monitor);
        const CSize size = monitor->Measure(1000, 1000);
        monitor->SetRect({x, 0, x + size.cx, size.cy});
        return monitor;
    }
    // Drops the top byte, so that the result compares with the colour constants above.
    uint32_t At(const WindowScript::Image& image, int32_t x, int32_t y) { return image.At(x, y) & 0xFFFFFF; }

    Window* host = nullptr;
    std::unique_ptr<PanelRoot> root;
    CMyView* view = nullptr;
    MarksSource source;
};
} // namespace

TEST_F(QueMonitorPanel, BarsShowPeaksAndOverflowsAndTheSecondMonitorFindsThemTaken)
{
    source.marks.guiToDspUsable = 1000;
    source.marks.dspToGuiUsable = 1000;
    source.marks.guiToDspPeak = 500; // (80 - 20) * 500 / 1000 = 30 rows
    source.marks.dspToGuiPeak = 1;   // rounds to no rows: one row shows it
    source.marks.guiToDspOverflowing = true;
    source.marks.dspToGuiOverflowSeen = true;
    Place(0);
    Place(30);
    root->Show();
    host->PaintPending();
    const WindowScript::Image image = WindowScript::Capture(host);
    EXPECT_TRUE(reference_image::Matches(image, "que_monitor"));

    // One monitor painted the marks, the other found them taken: which one is the paint order's.
    const bool firstShows = At(image, 0, 79) == kCyan;
    // A cyan bottom row marks the monitor that took the peak of 500, since a peak of 0 leaves the
    // row black. The offsets 0 and 30 are those given to Place.
    const int32_t shown = firstShows ? 0 : 30;
    const int32_t empty = firstShows ? 30 : 0;
    // Left bar: red rows 0..18, cyan from row 50 down.
    EXPECT_EQ(At(image, shown, 0), kRed);
    // The left bar covers columns 0 to 9 of a monitor and the right bar 10 to 19, so + 9 and + 19
    // test their last columns. Thirty cyan rows out of 80 begin at row 50.
    EXPECT_EQ(At(image, shown + 9, 18), kRed);
    EXPECT_EQ(At(image, shown, 19), kBlack);
    EXPECT_EQ(At(image, shown, 49), kBlack);
    EXPECT_EQ(At(image, shown + 9, 50), kCyan);
    // Right bar: the sticky overflow and a single byte's single row.
    EXPECT_EQ(At(image, shown + 10, 0), kRed);
    EXPECT_EQ(At(image, shown + 19, 78), kBlack);
    EXPECT_EQ(At(image, shown + 19, 79), kCyan);
    // The other monitor: black, apart from the queue that is overflowing right now.
    EXPECT_EQ(At(image, empty, 0), kRed);
    EXPECT_EQ(At(image, empty, 79), kBlack);
    EXPECT_EQ(At(image, empty + 19, 79), kBlack);
    // The seen flag went with the first read, so the right bar has no red here, while the left bar
    // keeps its red from the flag that reading does not clear.
    EXPECT_EQ(At(image, empty + 19, 0), kBlack);
    // Two monitors mean two reads at least; further paints may add more.
    EXPECT_GE(source.takes, 2);
}

TEST(QueMonitorBars, BarHeightsFollowThePeakShare)
{
    struct Case
    {
        int32_t peak;
        int32_t usable;
        int32_t rows; // cyan rows at the bottom of an 80-row bar
    };
    // The height is peak * 60 / usable, rounded down: 999 * 60 / 1000 gives 59. A peak above 0
    // gets at least one row, and 5000 of 1000 would give 300 rows but stops at the bar's 80. The
    // last case overflows if the product is formed in 32 bits.
    const Case cases[] = {
        {0, 1000, 0},
        {1, 1000, 1},
        {999, 1000, 59},
        {1000, 1000, 60},
        // Peaks past the usable size stay inside the object; no usable size draws nothing to divide by.
        {5000, 1000, 80},
        {7, 0, 1},
        {2147483647, 2147483647, 60},
    };
    for (const Case& c : cases)
    {
        CBitmap surface;
        ASSERT_TRUE(surface.CreateDIBSection(20, 80));
        CDC dc;
        dc.CreateCompatibleDC();
        CBitmap* old = dc.SelectObject(&surface);
        IQueueStatisticsSource::Statistics s;
        s.guiToDspPeak = c.peak;
        s.guiToDspUsable = c.usable;
        ui_que_monitor::PaintBars(dc, {0, 0, 20, 80}, s);
        // Puts the old bitmap back, so that the surface is no longer selected in the device
        // context when its pixels are read and it is destroyed.
        dc.SelectObject(old);
        int32_t rows = 0;
        for (int32_t y = 0; y < 80; ++y)
        {
            // Column 5 lies in the left bar, the one that shows the guiToDsp peak.
            rows += (surface.GetPixel(5, y)) == kCyan ? 1 : 0;
        }
        EXPECT_EQ(rows, c.rows) << c.peak << " of " << c.usable;
    }
}

TEST(QueMonitorModule, ShownMonitorsJoinTheIdleListAndRepaintOnEveryTick)
{
    struct IdleHost : IDocumentHost
    {
        void AddIdleClient(IdleClient* client) override { clients.push_back(client); }
        void RemoveIdleClient(IdleClient* client) override
        {
            // Erasing the range that std::remove returns also works for a client that is not in
            // the list: nothing is erased then.
            clients.erase(std::remove(clients.begin(), clients.end(), client), clients.end());
        }
        std::vector<IdleClient*> clients;
    } host;
    GuiModuleDocument doc;
    doc.document.SetHost(&host);
    CUG* module = doc.Add(L"KV Que Monitor");
    doc.Start();
    EXPECT_EQ(module->GetModuleFlags(), 0x180u);
    EXPECT_EQ(module->GetPlugCount(), 0u);
    std::unique_ptr<CVisualOb> object(module->GetModuleType()->CreateGuiObject());
    auto* monitor = dynamic_cast<ui_que_monitor*>(object.get());
    ASSERT_NE(monitor, nullptr);
    monitor->SetOwner(dynamic_cast<CUG2*>(module));
    EXPECT_EQ(monitor->Measure(5, 5), (CSize{20, 80}));

    monitor->Show();
    ASSERT_EQ(host.clients.size(), 1u);
    EXPECT_TRUE(host.clients[0]->OnIdle()) << "stays on the list";
    monitor->Hide();
    EXPECT_TRUE(host.clients.empty());
    // Shown again and then destroyed without a Hide, so the destruction itself has to take the
    // monitor off the list. Otherwise the host would keep a dangling pointer.
    monitor->Show();
    object.reset();
    EXPECT_TRUE(host.clients.empty()) << "a destroyed monitor leaves the list";
}
