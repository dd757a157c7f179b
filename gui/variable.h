#pragma once

#include "core/MetaData.h"
#include "gui/has_features.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

class generic_control;

// A value that controls bind to. Controls are kept in attachment order; a control may be listed twice.
class generic_feature
{
public:
    generic_feature() = default;
    // Detaches every control still bound, first one first; each then reads its dummy.
    virtual ~generic_feature();
    generic_feature(const generic_feature&) = delete;
    generic_feature& operator=(const generic_feature&) = delete;

    // Removes every occurrence of the control.
    virtual void RemoveControl(generic_control* control);
    // Tells every control except `except` that the value changed.
    virtual void NotifyControls(generic_control* except);
    virtual void OnChanged() {}

    void AddControl(generic_control* control) { m_controls.push_back(control); }
    bool HasControls() const { return !m_controls.empty(); }
    bool HoldsControl(const generic_control* control) const
    {
        return std::find(m_controls.begin(), m_controls.end(), control) != m_controls.end();
    }
    const std::vector<generic_control*>& Controls() const { return m_controls; }

protected:
    void RefreshControls();

    std::vector<generic_control*> m_controls;
};

class generic_variable : public generic_feature
{
};

// The type a control tests for when it attaches: same T and same metadata policy.
template<class T, class M>
class variable_base : public generic_variable
{
public:
    virtual void SetFromControl(const T& value, generic_control* control) = 0;
    virtual void SetValue(const T& value) = 0;
    virtual void SetSilently(const T& value) = 0;
    virtual T GetValue() const = 0;
    virtual M& GetMetaData() = 0;
};

template<class T>
inline bool ValueUnchanged(const T& a, const T& b)
{
    return a == b; // a float NaN always counts as changed
}

template<class T, class M>
class variable : public variable_base<T, M>, public M
{
public:
    variable() = default;
    explicit variable(const T& value) : m_value(value) {}
    variable(const M& metadata, const T& value) : M(metadata), m_value(value) {}

    void SetFromControl(const T& value, generic_control* control) override
    {
        if (ValueUnchanged(m_value, value))
        {
            return;
        }
        m_value = value;
        this->OnChanged();
        this->NotifyControls(control);
    }
    // The owner's own change: controls hear of it, the owner does not.
    void SetValue(const T& value) override
    {
        if (ValueUnchanged(m_value, value))
        {
            return;
        }
        m_value = value;
        this->NotifyControls(nullptr);
    }
    void SetSilently(const T& value) override { m_value = value; }
    T GetValue() const override { return m_value; }
    M& GetMetaData() override { return *this; }
    virtual void RefreshAllControls() { this->RefreshControls(); }
    void OnMetadataChanged() override { RefreshAllControls(); }

protected:
    T m_value{};
};

// A value whose owner hears about the changes its controls make (e.g. every module's title).
template<class T, class M>
class variable_addin : public variable<T, M>
{
public:
    explicit variable_addin(has_features* owner = nullptr) : m_owner(owner) {}
    variable_addin(has_features* owner, const M& metadata, const T& value)
        : variable<T, M>(metadata, value), m_owner(owner)
    {
    }
    void SetOwner(has_features* owner) { m_owner = owner; }
    has_features* GetOwner() const { return m_owner; }
    void OnChanged() override
    {
        if (m_owner)
        {
            m_owner->OnFeatureChanged(this);
        }
    }

private:
    has_features* m_owner;
};

// The value every detached control of a pair points at: edits go nowhere.
template<class T, class M>
class variable_dummy : public variable<T, M>
{
public:
    using variable<T, M>::variable;
    void SetFromControl(const T&, generic_control*) override {}
    void SetValue(const T&) override {}
};

template<class T, class M>
variable_dummy<T, M>& DummyVariable()
{
    static variable_dummy<T, M> dummy;
    return dummy;
}

// A free-standing value giving an unconnected GUI input its default; it deletes itself when its last
// control leaves.
template<class T>
class gui_default_variable : public variable<T, MetaData_none>
{
public:
    explicit gui_default_variable(const T& value) : variable<T, MetaData_none>(value) {}
    void RemoveControl(generic_control* control) override
    {
        generic_feature::RemoveControl(control);
        if (!this->HasControls())
        {
            delete this;
        }
    }
};

// A binding of one party to a value. The bound value is never null: a detached control points at the
// dummy of its pair.
class generic_control
{
public:
    generic_control() = default;
    virtual ~generic_control() = default;
    generic_control(const generic_control&) = delete;
    generic_control& operator=(const generic_control&) = delete;

    virtual bool Attach(generic_feature* feature)
    {
        feature->AddControl(this);
        return true;
    }
    virtual void Detach() {}
    virtual void Hook() {}
    virtual void OnValueChanged() {}
    virtual void OnMetadataChanged() {}
    virtual generic_feature* GetVariable() const = 0;
    virtual bool IsAttached() const = 0;
};

template<class T, class M>
class control_std : public generic_control
{
public:
    control_std() : m_variable(&DummyVariable<T, M>()) {}
    ~control_std() override { LeaveValue(); }

    bool Attach(generic_feature* feature) override
    {
        auto* typed = dynamic_cast<variable_base<T, M>*>(feature);
        // A control still listed by another value leaves it first, so no value keeps a control that no
        // longer points back at it.
        if (typed != m_variable)
        {
            LeaveValue();
        }
        if (typed == nullptr || typed == static_cast<variable_base<T, M>*>(&DummyVariable<T, M>()))
        {
            m_variable = &DummyVariable<T, M>();
            return false;
        }
        m_variable = typed;
        typed->AddControl(this);
        OnMetadataChanged();
        OnValueChanged();
        return true;
    }
    void Detach() override { m_variable = &DummyVariable<T, M>(); }
    variable_base<T, M>* GetVariable() const override { return m_variable; }
    bool IsAttached() const override
    {
        return m_variable != static_cast<variable_base<T, M>*>(&DummyVariable<T, M>());
    }

    T GetValue() const { return m_variable->GetValue(); }
    void SetValueFromControl(const T& value) { m_variable->SetFromControl(value, this); }

private:
    void LeaveValue()
    {
        if (IsAttached())
        {
            variable_base<T, M>* old = m_variable;
            m_variable = &DummyVariable<T, M>();
            old->RemoveControl(this);
        }
    }

    variable_base<T, M>* m_variable;
};

template<class T, class M>
class control_addin : public control_std<T, M>
{
public:
    explicit control_addin(has_features* owner = nullptr) : m_owner(owner) {}
    void OnValueChanged() override
    {
        if (m_owner)
        {
            m_owner->OnControlValueChanged(this);
        }
    }
    void OnMetadataChanged() override
    {
        if (m_owner)
        {
            m_owner->OnControlMetadataChanged(this);
        }
    }

private:
    has_features* m_owner;
};
