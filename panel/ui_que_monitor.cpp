/*
 * Draws two bars from queue statistics and redraws them on idle. Show registers the object as an
 * idle client with the document's host, each OnIdle invalidates it, and OnPaint takes the
 * statistics and paints them; Hide or the destructor ends the registration. m_idling records
 * whether it is registered.
 */
#include "panel/ui_que_monitor.h"

#include "catalogue/Module_Info.h"
#include "catalogue/PinDescription.h"
#include "core/PinFlags.h"
#include "document/CUG.h"
#include "document/IKvDocument.h"
#include "panel/ui_module_frame.h"

#include <algorithm>

namespace
{
IDocumentHost* HostOfOwner(const CVisualOb& object)
{
    return ui_frame::HostOf(dynamic_cast<CUG*>(object.GetOwner()));
}

void PaintBar(CDC& dc, int32_t left, int32_t right, int32_t h, int32_t peak, int32_t usable, bool overflow)
{
    // The top quarter is kept for overflow. With h = 80, q is 20 and a peak equal to `usable`
    // fills the lower 60 pixels; half of it fills 30.
    const int32_t q = h / 4;
    if (overflow && q > 1)
    {
        dc.FillSolidRect(CRect{left, 0, right, q - 1}, RGB(255, 0, 0));
    }
    int64_t b = usable > 0 ? int64_t(h - q) * int64_t(std::max(peak, 0)) / usable : 0;
    // A peak beyond `usable` grows into the top quarter and is drawn over the red, up to the full
    // height.
    b = std::clamp<int64_t>(b, 0, h);
    // Any peak above zero shows at least one pixel row: 1 of 200 would otherwise round down to 0.
    if (b == 0 && peak > 0)
    {
        b = 1;
    }
    if (b > 0)
    {
        dc.FillSolidRect(CRect{left, h - int32_t(b), right, h}, RGB(0, 255, 255));
    }
}
} // namespace

void ui_que_monitor::GetModuleIdentity(ModuleIdentity* identity)
{
    identity->id = "KV Que Monitor";
    identity->menuPath = L"Diagnostic/Que Monitor";
    identity->flags = kModuleFlagPanelView | kModuleFlagStructureView;
}

bool ui_que_monitor::GetPinDescription(int32_t /*index*/, PinDescription* /*pin*/)
{
    return false;
}

CVisualOb* ui_que_monitor::CreateInstance(Module_Info* /*moduleType*/)
{
    return new ui_que_monitor;
}

ui_que_monitor::ui_que_monitor()
{
    SetFlags(kVisCentred | kVisRepaintOnSelect | kVisTooltip | kVisReserved8000 | kVisCaptionFromParent,
             true);
}

ui_que_monitor::~ui_que_monitor()
{
    if (m_idling)
    {
        if (IDocumentHost* host = HostOfOwner(*this))
        {
            host->RemoveIdleClient(this);
        }
    }
}

void ui_que_monitor::Show()
{
    CPaintObject::Show();
    // The flag keeps a repeated Show from registering twice.
    if (IDocumentHost* host = HostOfOwner(*this); host != nullptr && !m_idling)
    {
        m_idling = true;
        host->AddIdleClient(this);
    }
}

void ui_que_monitor::Hide()
{
    if (IDocumentHost* host = HostOfOwner(*this); host != nullptr && m_idling)
    {
        host->RemoveIdleClient(this);
    }
    m_idling = false;
    CPaintObject::Hide();
}

CSize ui_que_monitor::Measure(int32_t /*maxWidth*/, int32_t /*maxHeight*/)
{
    return ClampMeasuredSize(kWidth, kHeight, kWidth, kHeight, kWidth, kHeight);
}

bool ui_que_monitor::OnIdle()
{
    Invalidate(true);
    return true;
}

IQueueStatisticsSource* ui_que_monitor::Source() const
{
    // A source set by code wins; otherwise the host is used if it also implements the interface,
    // else null.
    return m_source ? m_source : dynamic_cast<IQueueStatisticsSource*>(HostOfOwner(*this));
}

void ui_que_monitor::PaintBars(CDC& dc, const CRect& client, const IQueueStatisticsSource::Statistics& s)
{
    const int32_t w = client.Width();
    const int32_t h = client.Height();
    dc.FillSolidRect(CRect{0, 0, w, h}, RGB(0, 0, 0));
    PaintBar(dc, 0, w / 2, h, s.guiToDspPeak, s.guiToDspUsable, s.guiToDspOverflowing);
    PaintBar(dc, w / 2, w, h, s.dspToGuiPeak, s.dspToGuiUsable, s.dspToGuiOverflowSeen);
}

void ui_que_monitor::OnPaint(CDC& dc)
{
    IQueueStatisticsSource* source = Source();
    // Taking the statistics clears them, so each paint covers the time since the last one. Without
    // a source, zeros leave just the black background.
    PaintBars(dc, GetClientRect(),
              source ? source->TakeQueueStatistics() : IQueueStatisticsSource::Statistics{});
}
