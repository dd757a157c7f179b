#pragma once

#include "panel/CControl.h"
#include "panel/ui_module_frame.h"

#include <cstdint>

// A control module known only from project archives: its pins come from the module description the
// project stores. When one of its outputs is wired, it configures itself from the pin at the other end.
class ui_control2 : public CControl
{
    DECLARE_SERIAL(ui_control2, CControl, 1)

public:
    ui_control2() : ui_control2(nullptr) {}
    explicit ui_control2(Module_Info* moduleType);

    void OnPlugWireAdded(IPlug* plug, CLine2* wire) override;

    ui_text_value& TextValue() { return m_text; }

private:
    ui_text_value m_text;
};
