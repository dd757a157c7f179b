#pragma once

#include "presets/IGuiHostParameter.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class VstPluginLoader;
class parameter_vst;

// What a hosted parameter needs of the module that hosts its plug-in.
class VstParameterHost
{
public:
    virtual ~VstParameterHost() = default;
    virtual VstPluginLoader& PluginLoader() = 0;
    // Tells every panel client following the module's parameters.
    virtual void NotifyParameterWatchers(int32_t handle, int32_t field, int32_t voice, const void* data,
                                         int32_t size) = 0;
    // A parameter's MIDI assignment changed: the module re-indexes its controllers.
    virtual void OnControllerMapChanged() = 0;
    // The modal controller-assignment dialog for one parameter.
    virtual void EditControllerAssignment(parameter_vst& /*parameter*/) {}
};

// One parameter of a hosted VST 2 plug-in, presented through the face patch parameters have. Its
// value lives in the plug-in; MIDI controllers can drive it from the audio thread.
class parameter_vst : public IGuiHostParameter
{
public:
    // A full 14-bit controller value (16383) is 1.0.
    static constexpr float kControllerFullScale = 16383.0f;

    parameter_vst(VstParameterHost& host, int32_t index);

    // IGuiHostParameter
    int32_t CanBeAutomated(bool& out) override;
    int32_t IsPolyphonic(bool& out) override;
    int32_t AutomatesDuringHostSet(bool& out) override;
    int32_t IsPrivateParameter(bool& out) override;
    int32_t IsPersistentParameter(bool& out) override;
    int32_t GetHandle(int32_t& out) override;
    int32_t GetFieldDatatype(int32_t field, int32_t& out) override;
    int32_t SetFieldFace(int32_t field, int32_t voice, const void* bytes, int32_t size) override;
    int32_t GetFieldSizeFace(int32_t field, int32_t voice, int32_t& out) override;
    int32_t GetFieldFace(int32_t field, int32_t voice, std::vector<uint8_t>& out) override;
    int32_t AddWatcher(IGuiHostParameterWatcher* watcher) override;
    int32_t RemoveWatcher(IGuiHostParameterWatcher* watcher) override;

    bool CanBeAutomatedByPlugin();
    int32_t GetAutomationId() const { return automationId.load(std::memory_order_acquire); }
    int32_t GetTag() const { return tag; }
    void SetAutomationId(int32_t id);
    void SetTag(int32_t value) { tag = value; }
    std::wstring GetDisplayText();
    float GetValue();
    void SetValue(float value);
    void SetValueFromText(const std::wstring& text);
    std::wstring GetName();
    int32_t Index() const { return index; }

    // GUI thread: tells the watchers the new normalized value, then the new display text.
    void NotifyValueChanged();

    // Audio thread: the plug-in takes the 14-bit controller value scaled into 0 to 1.
    void ApplyMidiControllerValue();
    // Audio thread: the upper or lower 7 bits of the 14-bit controller value.
    void SetControllerHigh(int32_t bits);
    void SetControllerLow(int32_t bits);
    int32_t ControllerValue() const { return controllerValue.load(std::memory_order_relaxed); }
    // Marks the value for the panel's next refresh (a change reported from the audio thread).
    void MarkChanged() { changed.store(true, std::memory_order_release); }
    // GUI thread: true once per value a controller applied.
    bool TakeChanged() { return changed.exchange(false, std::memory_order_acq_rel); }

private:
    std::vector<uint8_t> FieldBytes(int32_t field);

    std::atomic<int32_t> controllerValue{0};
    std::atomic<bool> changed{false};
    std::atomic<int32_t> automationId{-1};
    int32_t tag = 0;
    VstParameterHost& host;
    int32_t index;
};
