#pragma once

#include "document/CUG_with_panel_rect.h"
#include "gui/generic_parameter.h"

#include <cstdint>
#include <string>

// Document side of the classic panel control modules: a module that shows its value through the
// parameter facade and keeps its own panel rectangle. It stores no value: the control modules keep
// theirs per patch and override the value operations.
class CControl : public CUG_with_panel_rect, public generic_parameter
{
    DECLARE_SERIAL(CControl, CUG, 1)

public:
    static constexpr int32_t kStoredPatchCount = 128;
    static constexpr int32_t kDefaultDatatype = 3;

    CControl() : CControl(nullptr) {}
    explicit CControl(Module_Info* moduleType);
    ~CControl() override;

    // The control modules read the module record and their rectangle themselves.
    void Serialize(CArchive& /*ar*/) override {}

    // fromSetter false marks a refresh (argument 1) rather than a user change.
    virtual void OnValueChanged(bool fromSetter);
    virtual void SetIntValue(int32_t /*patch*/, int32_t /*value*/) {}
    virtual void SetFloatValue(int32_t /*patch*/, double /*value*/) {}
    // Datatype 0: decimal integer; 3 and 6: a number; other datatypes ignore the text.
    virtual void SetValueFromText(int32_t patch, const std::wstring& text);
    virtual double GetFloatValue(int32_t /*patch*/) { return 0.0; }
    virtual int32_t GetIntValue(int32_t /*patch*/) { return 0; }
    virtual std::wstring GetValueText(int32_t patch);
    virtual void SetText(const std::wstring& /*text*/) {}
    void Refresh() override { OnValueChanged(false); }

    void SetTitle(const std::wstring& text) override;
    bool ShowTitleOnPanel() override { return true; }
    // The plugs that change how the control looks make the parent rebuild it.
    void OnPlugPropertyChanged(IPlug* plug) override;

    // generic_parameter: patch -1 is the current patch.
    bool KeepsPerPatchValues() override { return GetPatchCount() > 1; }
    std::wstring GetValueText() override { return GetValueText(-1); }
    void SetValueFromText(const std::wstring& text) override { SetValueFromText(-1, text); }
    std::wstring GetName() override { return GetTitle(); }
    void SetName(const std::wstring& name) override { SetTitle(name); }
    int32_t GetDatatype() override { return m_datatype; }
    std::wstring GetEnumList() override { return {}; }
    // The value text of the module's "Hint" plug.
    std::wstring GetHint() override;

    void SetDatatype(int32_t code) { m_datatype = code; }
    // One patch when the module ignores program changes: it has no "Ignore Program Change" plug, or
    // that plug reads exactly "1".
    int32_t GetPatchCount() const;
    // The parent's program while the value is kept per patch, else 0.
    int32_t CurrentPatch() const;
    void SetInitialValueText(const std::wstring& text);
    void NotifyParentAndRefresh();

private:
    int32_t m_datatype = kDefaultDatatype;
};
