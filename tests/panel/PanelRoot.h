#pragma once

#include "gui/WndOb.h"

// The panel view a control sits in on a real panel, as the child window of a headless host window.
class PanelRoot : public CWndOb
{
public:
    explicit PanelRoot(Window* host) : m_host(host) { SetViewType(kPanelView); }
    void Show() override
    {
        CreateWindowIn(m_host, GetRect(), 0);
        CVisualOb::Show();
    }

private:
    Window* m_host;
};
