#pragma once

#include <cstdint>
#include <string>

class KvVst;
class PatchParameter_base;
class SharedProgramValues;

// One entry of the host's flat parameter list: answers the host's questions and writes host values into
// the parameter's shared home, from any thread, at once. The document and the audio side take them from
// there.
class vst_parameter
{
public:
    virtual ~vst_parameter() = default;

    virtual std::wstring GetName() = 0;
    // The value of a program as text, on any thread.
    virtual std::wstring GetDisplay(int32_t program) = 0;
    virtual std::wstring GetLabel() = 0;
    // The value of a program, as the host reads it back.
    virtual float GetValue(int32_t program) = 0;
    virtual bool IsAutomatable() = 0;
    // Second sort key (false first); a hidden parameter is not offered for automation.
    virtual bool IsHidden() = 0;
    // First sort key (true first).
    virtual bool IsPersistent() = 0;
    virtual void Attach(KvVst* plugin, int32_t index) = 0;
    // Any thread: the host's value for a program.
    virtual void SetFromHost(float value, int32_t program) = 0;
    // The same, in the place among all writes that `stamp` took before (SharedProgramValues::NextStamp):
    // a write that took a later place first stands.
    virtual void SetFromHostAt(float value, int32_t program, uint32_t /*stamp*/)
    {
        SetFromHost(value, program);
    }
    // The user's edit of the value on the panel, reported to the host as automation inside the user's
    // gesture. Only such edits come here (UserEdit): whatever follows from another change never does.
    virtual void ReportToHost(float /*value*/) {}
    // The user's edit, just queued for the host, stands against a host value written before the host
    // heard it, also one that lands later (GUI thread).
    virtual void KeepUserEdit() {}
};

// A host parameter standing for one GUI-side patch parameter.
class param_info_new : public vst_parameter
{
public:
    explicit param_info_new(PatchParameter_base* parameter);

    std::wstring GetName() override;
    std::wstring GetDisplay(int32_t program) override;
    std::wstring GetLabel() override { return {}; }
    float GetValue(int32_t program) override;
    bool IsAutomatable() override { return true; }
    bool IsHidden() override { return false; }
    bool IsPersistent() override;
    void Attach(KvVst* plugin, int32_t hostIndex) override;
    void SetFromHost(float value, int32_t program) override;
    void SetFromHostAt(float value, int32_t program, uint32_t stamp) override;
    void ReportToHost(float value) override;
    void KeepUserEdit() override;

    PatchParameter_base* Parameter() const { return parameter; }
    int32_t Index() const { return index; }

private:
    int32_t index = -1;
    PatchParameter_base* parameter;
    // Made at Attach, on the GUI thread, before any host call can reach it.
    SharedProgramValues* values = nullptr;
    KvVst* owner = nullptr;
};
