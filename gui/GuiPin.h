#pragma once

#include "core/MpBlob.h"
#include "gui/variable.h"

#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

class HasGuiPins;

// Voices of a polyphonic GUI pin.
constexpr int32_t kGuiPinVoices = 128;

inline bool IsGuiPinVoice(int32_t voice)
{
    return voice >= 0 && voice < kGuiPinVoices;
}

// Called back when a GUI pin's value changes; owned by its pin.
class IGuiPinUpdateDelegate
{
public:
    virtual void OnPinDestroyed() { delete this; }
    virtual void Invoke(int32_t voice) = 0;
    virtual bool OnDisconnected() { return false; }
    virtual ~IGuiPinUpdateDelegate() = default;
};

// Uniform face of a GUI pin: raw bytes and text by voice.
class IGuiPin
{
public:
    virtual ~IGuiPin() = default;
    virtual void SetValueFromText(const std::wstring& text) = 0;
    virtual void SetValueRaw(const void* data, int32_t size, int32_t voice) = 0;
    // A new[] copy of the value's raw form; the caller delete[]s it.
    virtual void GetValueRaw(void** data, int32_t* size, int32_t voice) = 0;
    virtual void Register(HasGuiPins* owner, int32_t index, IGuiPinUpdateDelegate* delegate) = 0;
    virtual int32_t GetDatatype() const = 0;
    virtual int32_t GetDirection() const = 0;
};

class GuiPin : public IGuiPin
{
public:
    GuiPin() = default;
    ~GuiPin() override;
    GuiPin(const GuiPin&) = delete;
    GuiPin& operator=(const GuiPin&) = delete;

    void Register(HasGuiPins* owner, int32_t index, IGuiPinUpdateDelegate* delegate) override;
    virtual void AddDelegate(IGuiPinUpdateDelegate* delegate) { m_delegates.push_back(delegate); }
    virtual void NotifyDelegates();
    virtual void AskDelegates();

protected:
    std::vector<IGuiPinUpdateDelegate*> m_delegates;
};

// Objects owning GUI pins, found by index.
class HasGuiPins
{
public:
    virtual ~HasGuiPins();
    virtual void OnGuiPinChanged(int32_t /*index*/, int32_t /*voice*/) {}
    virtual void GuiPinHook(int32_t) {}

    void InsertPin(int32_t index, IGuiPin* pin, bool owned);
    IGuiPin* FindPin(int32_t index) const;
    size_t PinCount() const { return m_pins.size(); }
    // Callers that number their pins in order take the map's size as the next index.
    int32_t NextPinIndex() const { return int32_t(m_pins.size()); }
    // Deletes the pin and forgets it; a pin not owned is only forgotten.
    void ErasePin(int32_t index);

private:
    std::map<int32_t, std::pair<IGuiPin*, bool>> m_pins;
};

// Raw and text forms of one value of each pin type.
namespace GuiPinValue
{
template<class T>
int32_t DatatypeOf();
template<class T>
T FromText(const std::wstring& text);
template<class T>
std::vector<uint8_t> ToRaw(const T& value);
template<class T>
T FromRaw(const void* data, int32_t size);
template<>
int32_t DatatypeOf<int32_t>();
template<>
int32_t FromText<int32_t>(const std::wstring& text);
template<>
std::vector<uint8_t> ToRaw<int32_t>(const int32_t& value);
template<>
int32_t FromRaw<int32_t>(const void* data, int32_t size);
template<>
int32_t DatatypeOf<std::wstring>();
template<>
std::wstring FromText<std::wstring>(const std::wstring& text);
template<>
std::vector<uint8_t> ToRaw<std::wstring>(const std::wstring& value);
template<>
std::wstring FromRaw<std::wstring>(const void* data, int32_t size);
template<>
int32_t DatatypeOf<double>();
template<>
double FromText<double>(const std::wstring& text);
template<>
std::vector<uint8_t> ToRaw<double>(const double& value);
template<>
double FromRaw<double>(const void* data, int32_t size);
template<>
int32_t DatatypeOf<bool>();
template<>
bool FromText<bool>(const std::wstring& text);
template<>
std::vector<uint8_t> ToRaw<bool>(const bool& value);
template<>
bool FromRaw<bool>(const void* data, int32_t size);
template<>
int32_t DatatypeOf<float>();
template<>
float FromText<float>(const std::wstring& text);
template<>
std::vector<uint8_t> ToRaw<float>(const float& value);
template<>
float FromRaw<float>(const void* data, int32_t size);
template<>
int32_t DatatypeOf<MpBlob>();
template<>
MpBlob FromText<MpBlob>(const std::wstring& text);
template<>
std::vector<uint8_t> ToRaw<MpBlob>(const MpBlob& value);
template<>
MpBlob FromRaw<MpBlob>(const void* data, int32_t size);

// Raw data from module code or stored data is taken only when its size is the value's own size (text
// and blobs take any size from 0 up; data may be null only for size 0).
template<class T>
bool RawFits(const void* data, int32_t size)
{
    if (size < 0 || (size > 0 && data == nullptr))
    {
        return false;
    }
    if constexpr (std::is_same_v<T, std::wstring> || std::is_same_v<T, MpBlob>)
    {
        return true;
    }
    else if constexpr (std::is_same_v<T, bool>)
    {
        return size == 1;
    }
    else
    {
        return size == int32_t(sizeof(T));
    }
}
} // namespace GuiPinValue

// An output GUI pin is a value that controls attach to.
template<class T>
class GuiPinOut : public variable<T, MetaData_none>, public GuiPin
{
public:
    void SetFromControl(const T& value, generic_control* control) override
    {
        if (m_reentered)
        {
            return;
        }
        m_reentered = true;
        if (!ValueUnchanged(this->m_value, value))
        {
            this->m_value = value;
            NotifyDelegates();
            this->NotifyControls(control);
        }
        m_reentered = false;
    }
    void SetValue(const T& value) override
    {
        if (m_reentered)
        {
            return;
        }
        m_reentered = true;
        if (!ValueUnchanged(this->m_value, value))
        {
            this->m_value = value;
            this->NotifyControls(nullptr);
        }
        m_reentered = false;
    }
    void OnChanged() override { NotifyDelegates(); }
    void RemoveControl(generic_control* control) override
    {
        generic_feature::RemoveControl(control);
        AskDelegates();
    }
    void SetValueFromText(const std::wstring& text) override
    {
        SetFromControl(GuiPinValue::FromText<T>(text), nullptr);
    }
    void SetValueRaw(const void* data, int32_t size, int32_t) override
    {
        if (GuiPinValue::RawFits<T>(data, size))
        {
            SetValue(GuiPinValue::FromRaw<T>(data, size));
        }
    }
    void GetValueRaw(void** data, int32_t* size, int32_t) override
    {
        CopyRaw(GuiPinValue::ToRaw(this->m_value), data, size);
    }
    int32_t GetDatatype() const override { return GuiPinValue::DatatypeOf<T>(); }
    int32_t GetDirection() const override { return 1; }

    static void CopyRaw(const std::vector<uint8_t>& raw, void** data, int32_t* size)
    {
        auto* copy = new uint8_t[raw.size() + 1];
        std::copy(raw.begin(), raw.end(), copy);
        *data = copy;
        *size = int32_t(raw.size());
    }

private:
    bool m_reentered = false;
};

// An input GUI pin is a control that attaches to a value.
template<class T>
class GuiPinIn : public control_std<T, MetaData_none>, public GuiPin
{
public:
    void OnValueChanged() override { NotifyDelegates(); }
    void Detach() override
    {
        control_std<T, MetaData_none>::Detach();
        AskDelegates();
    }
    void SetValueFromText(const std::wstring& text) override
    {
        const T value = GuiPinValue::FromText<T>(text);
        if (this->IsAttached())
        {
            this->GetVariable()->SetFromControl(value, this);
            OnValueChanged();
            return;
        }
        this->Attach(new gui_default_variable<T>(value));
    }
    void SetValueRaw(const void* data, int32_t size, int32_t) override
    {
        if (this->IsAttached() && GuiPinValue::RawFits<T>(data, size))
        {
            this->GetVariable()->SetFromControl(GuiPinValue::FromRaw<T>(data, size), nullptr);
        }
    }
    void GetValueRaw(void** data, int32_t* size, int32_t) override
    {
        GuiPinOut<T>::CopyRaw(GuiPinValue::ToRaw(this->GetValue()), data, size);
    }
    int32_t GetDatatype() const override { return GuiPinValue::DatatypeOf<T>(); }
    int32_t GetDirection() const override { return 0; }
};
