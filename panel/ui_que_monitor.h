#pragma once

#include "engine/queues/IdleClient.h"
#include "gui/GuiPin.h"
#include "gui/PaintObject.h"

#include <cstdint>

class Module_Info;
struct ModuleIdentity;
struct PinDescription;

// What the queue monitor reads of the application: the peaks of both inter-thread queues since they
// were last taken, whether the DSP-to-GUI queue wrote into its overflow meanwhile, and the queues' state
// now. The application that owns the queues implements it beside IDocumentHost.
class IQueueStatisticsSource
{
public:
    struct Statistics
    {
        int32_t guiToDspPeak = 0;
        int32_t dspToGuiPeak = 0;
        bool dspToGuiOverflowSeen = false;
        bool guiToDspOverflowing = false;
        int32_t guiToDspUsable = 0;
        int32_t dspToGuiUsable = 0;
    };
    virtual ~IQueueStatisticsSource() = default;
    // Reads the peaks and the sticky flag, then clears them.
    virtual Statistics TakeQueueStatistics() = 0;
};

// A diagnostic panel object: two bars showing how full the GUI-to-DSP (left) and DSP-to-GUI (right)
// queues have been since it last drew, red on top when a queue spilled into its overflow.
class ui_que_monitor : public CPaintObject, public HasGuiPins, public IdleClient
{
public:
    static constexpr int32_t kWidth = 20;
    static constexpr int32_t kHeight = 80;

    static void GetModuleIdentity(ModuleIdentity* identity);
    static bool GetPinDescription(int32_t index, PinDescription* pin);
    static CVisualOb* CreateInstance(Module_Info* moduleType);

    ui_que_monitor();
    ~ui_que_monitor() override;

    void Show() override;
    void Hide() override;
    CSize Measure(int32_t maxWidth, int32_t maxHeight) override;
    void OnPaint(CDC& dc) override;
    bool OnIdle() override;

    // Paints one frame's bars into the client rectangle from the given statistics.
    static void PaintBars(CDC& dc, const CRect& client, const IQueueStatisticsSource::Statistics& s);

    // Where the statistics come from; by default the application of the owning module's document.
    void SetStatisticsSource(IQueueStatisticsSource* source) { m_source = source; }

private:
    IQueueStatisticsSource* Source() const;

    IQueueStatisticsSource* m_source = nullptr;
    bool m_idling = false;
};
