#pragma once

#include "gui/Notifier.h"

#include <cstdint>
#include <string>

// Notifications of the parameter facade.
constexpr int32_t kNotifyParameterValue = 31;
constexpr int32_t kNotifyParameterMetadata = 38;

// The uniform face through which classic control modules show their value to window controls: a
// datatype, a value text, a normalised form and an enum list. Watchers hear 31 when the value changes
// (argument 1 after loading), 38 when the metadata changes and 8 when the facade goes. GUI thread only.
class generic_parameter : public Notifier
{
public:
    generic_parameter() = default;
    // Tells every watcher 8 while the facade is still whole.
    ~generic_parameter() override;

    // Enum (0): the value's position in the list / (count - 1). Double (3): the value / 10. Bool (4):
    // 1 for the text "1". Other datatypes: 0.
    virtual float GetNormalised();
    // Enum: the entry at floor((count - 0.00001) * x). Bool: "1" above 0.5, else "0". Others: nothing.
    virtual void SetNormalised(float normalised);
    virtual bool KeepsPerPatchValues() = 0;
    virtual std::wstring GetValueText() = 0;
    // Bool: "true" above 0.5; enum: the label at int(count * x), held to the list; others the value text.
    virtual std::wstring NormalisedValueToText(float normalised);
    // Bool: "true" or "false"; enum: the label of the value (empty when not listed); others the value text.
    virtual std::wstring GetDisplayText();
    virtual void SetValueFromText(const std::wstring& text) = 0;
    virtual std::wstring GetName() = 0;
    virtual void SetName(const std::wstring& name) = 0;
    virtual int32_t GetDatatype() = 0;
    virtual std::wstring GetEnumList() = 0;
    virtual int32_t GetEnumMin();
    virtual int32_t GetEnumMax();
    virtual std::wstring GetHint() = 0;

    void NotifyValueChanged() { NotifyAll(kNotifyParameterValue, 0); }
    void NotifyValueChangedInitial() { NotifyAll(kNotifyParameterValue, 1); }
    void NotifyMetadataChanged() { NotifyAll(kNotifyParameterMetadata, 0); }

    int32_t GetPatchCount() const { return m_patchCount; }
    void SetPatchCount(int32_t count) { m_patchCount = count; }

protected:
    int32_t m_patchCount = 1;
};

class ParamWatcher;

// The watching half embedded in a ParamWatcher.
class ParamWatcherHelper : public Notifiable
{
public:
    explicit ParamWatcherHelper(ParamWatcher* watcher) : m_watcher(watcher) {}
    void OnNotify(Notifier* source, int32_t code, intptr_t arg) override;

private:
    ParamWatcher* m_watcher;
};

// Mixed into window controls that show one facade: turns its notifications into two calls.
class ParamWatcher
{
public:
    ParamWatcher() : m_helper(this) {}
    virtual ~ParamWatcher();
    ParamWatcher(const ParamWatcher&) = delete;
    ParamWatcher& operator=(const ParamWatcher&) = delete;

    virtual void OnParameterValueChanged() = 0;
    virtual void OnParameterMetadataChanged() {}
    // Leaves the facade watched before, watches this one (or none) and reads its value at once.
    void Watch(generic_parameter* parameter);
    generic_parameter* Watched() const { return m_parameter; }

private:
    friend class ParamWatcherHelper;
    generic_parameter* m_parameter = nullptr;
    ParamWatcherHelper m_helper;
};
