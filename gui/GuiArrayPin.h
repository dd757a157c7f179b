#pragma once

#include "gui/GuiPin.h"

#include <array>
#include <cstdint>

template<class T>
class StoragePolicyInput;

// One value per voice; the polyphonic inputs reading it are its controls.
template<class T>
class StoragePolicyOutput : public generic_feature
{
public:
    virtual void NotifyOwnDelegates(int32_t voice) = 0;

    // Tells every attached input's delegates of the voice when the value changed. A voice outside
    // 0 ... 127 is refused.
    void SetVoiceValue(int32_t voice, const T& value);
    T GetVoiceValue(int32_t voice) const { return IsGuiPinVoice(voice) ? m_values[size_t(voice)] : T{}; }

private:
    std::array<T, kGuiPinVoices> m_values{};
};

template<class T>
class StoragePolicyInput : public generic_control
{
public:
    ~StoragePolicyInput() override
    {
        if (m_output != nullptr)
        {
            m_output->RemoveControl(this);
        }
    }
    // The output's value of that voice changed.
    virtual void OnVoiceChanged(int32_t voice) = 0;

    void Detach() override { m_output = nullptr; }
    StoragePolicyOutput<T>* GetVariable() const override { return m_output; }
    bool IsAttached() const override { return m_output != nullptr; }

protected:
    StoragePolicyOutput<T>* m_output = nullptr;
};

template<class T>
void StoragePolicyOutput<T>::SetVoiceValue(int32_t voice, const T& value)
{
    if (!IsGuiPinVoice(voice) || ValueUnchanged(m_values[size_t(voice)], value))
    {
        return;
    }
    m_values[size_t(voice)] = value;
    for (generic_control* control : this->m_controls)
    {
        if (auto* input = dynamic_cast<StoragePolicyInput<T>*>(control))
        {
            input->OnVoiceChanged(voice);
        }
    }
}

template<class T, class Storage>
class GuiArrayPin;

// A polyphonic output pin.
template<class T>
class GuiArrayPin<T, StoragePolicyOutput<T>> : public GuiPin, public StoragePolicyOutput<T>
{
public:
    void NotifyOwnDelegates(int32_t voice) override
    {
        for (IGuiPinUpdateDelegate* delegate : m_delegates)
        {
            delegate->Invoke(voice);
        }
    }
    void SetValueFromText(const std::wstring&) override {}
    void SetValueRaw(const void* data, int32_t size, int32_t voice) override
    {
        if (IsGuiPinVoice(voice) && GuiPinValue::RawFits<T>(data, size))
        {
            this->SetVoiceValue(voice, GuiPinValue::FromRaw<T>(data, size));
        }
    }
    void GetValueRaw(void** data, int32_t* size, int32_t voice) override
    {
        GuiPinOut<T>::CopyRaw(GuiPinValue::ToRaw(this->GetVoiceValue(voice)), data, size);
    }
    int32_t GetDatatype() const override { return GuiPinValue::DatatypeOf<T>(); }
    int32_t GetDirection() const override { return 1; }
};

// A polyphonic input pin: reads and writes the voices of the output it is attached to.
template<class T>
class GuiArrayPin<T, StoragePolicyInput<T>> : public GuiPin, public StoragePolicyInput<T>
{
public:
    void NotifyVoice(int32_t voice)
    {
        for (IGuiPinUpdateDelegate* delegate : m_delegates)
        {
            delegate->Invoke(voice);
        }
    }
    void OnVoiceChanged(int32_t voice) override { NotifyVoice(voice); }

    // Answers true even when the feature is no polyphonic output of T: the pin then stays unattached.
    // Either way every voice is announced once.
    bool Attach(generic_feature* feature) override
    {
        auto* output = dynamic_cast<StoragePolicyOutput<T>*>(feature);
        if (output != this->m_output)
        {
            if (this->m_output != nullptr)
            {
                this->m_output->RemoveControl(this);
            }
            this->m_output = output;
            if (output != nullptr)
            {
                output->AddControl(this);
            }
        }
        for (int32_t voice = 0; voice < kGuiPinVoices; ++voice)
        {
            NotifyVoice(voice);
        }
        return true;
    }
    void SetValueFromText(const std::wstring&) override {}
    // Ignored while unattached: the pin has no storage of its own.
    void SetValueRaw(const void* data, int32_t size, int32_t voice) override
    {
        StoragePolicyOutput<T>* output = this->m_output;
        if (output == nullptr || !IsGuiPinVoice(voice) || !GuiPinValue::RawFits<T>(data, size))
        {
            return;
        }
        output->SetVoiceValue(voice, GuiPinValue::FromRaw<T>(data, size));
        output->NotifyOwnDelegates(voice);
    }
    // Unattached, the type's default.
    void GetValueRaw(void** data, int32_t* size, int32_t voice) override
    {
        const T value = this->m_output != nullptr ? this->m_output->GetVoiceValue(voice) : T{};
        GuiPinOut<T>::CopyRaw(GuiPinValue::ToRaw(value), data, size);
    }
    int32_t GetDatatype() const override { return GuiPinValue::DatatypeOf<T>(); }
    int32_t GetDirection() const override { return 0; }
};

template<class T>
using GuiArrayPinOut = GuiArrayPin<T, StoragePolicyOutput<T>>;
template<class T>
using GuiArrayPinIn = GuiArrayPin<T, StoragePolicyInput<T>>;
