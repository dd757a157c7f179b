#pragma once

#include "gui/GuiPin.h"

#include <cstdint>
#include <functional>
#include <utility>

// The update delegates a pin owns: each is told the changed voice and deletes itself with its pin.

// Calls an operation without arguments.
class GuiPinUpdateDelegate_A : public IGuiPinUpdateDelegate
{
public:
    explicit GuiPinUpdateDelegate_A(std::function<void()> call) : m_call(std::move(call)) {}
    void Invoke(int32_t) override { m_call(); }

private:
    std::function<void()> m_call;
};

// Calls an operation with two stored integers (a parameter handle and field, for example).
class GuiPinUpdateDelegate_B : public IGuiPinUpdateDelegate
{
public:
    GuiPinUpdateDelegate_B(std::function<void(int32_t, int32_t)> call, int32_t a, int32_t b)
        : m_call(std::move(call)), m_a(a), m_b(b)
    {
    }
    void Invoke(int32_t) override { m_call(m_a, m_b); }

private:
    std::function<void(int32_t, int32_t)> m_call;
    int32_t m_a;
    int32_t m_b;
};

// Tells the pin's owner which of its pins changed, and for which voice.
class GuiPinUpdateDelegate_C : public IGuiPinUpdateDelegate
{
public:
    GuiPinUpdateDelegate_C(HasGuiPins* owner, int32_t index) : m_owner(owner), m_index(index) {}
    void Invoke(int32_t voice) override { m_owner->OnGuiPinChanged(m_index, voice); }

private:
    HasGuiPins* m_owner;
    int32_t m_index;
};

// Calls an operation with two stored integers and the voice.
class GuiPinUpdateDelegate_D : public IGuiPinUpdateDelegate
{
public:
    GuiPinUpdateDelegate_D(std::function<void(int32_t, int32_t, int32_t)> call, int32_t a, int32_t b)
        : m_call(std::move(call)), m_a(a), m_b(b)
    {
    }
    void Invoke(int32_t voice) override { m_call(m_a, m_b, voice); }

private:
    std::function<void(int32_t, int32_t, int32_t)> m_call;
    int32_t m_a;
    int32_t m_b;
};

// Hears nothing but the pin losing its value; answers whether it took the disconnection.
class GuiPinDisconnectDelegate : public IGuiPinUpdateDelegate
{
public:
    explicit GuiPinDisconnectDelegate(std::function<bool()> call) : m_call(std::move(call)) {}
    void Invoke(int32_t) override {}
    bool OnDisconnected() override { return m_call(); }

private:
    std::function<bool()> m_call;
};
