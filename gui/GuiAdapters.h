#pragma once

#include "gui/variable.h"

#include <cstdint>
#include <memory>
#include <vector>

// Adapters that let values of different metadata policies share one value across a container boundary:
// a converter gives one outer value with metadata any number of plain inner controls; a splitter gives
// one inner value with metadata any number of plain outer values. Both delete themselves when their
// last inner control leaves. GUI thread only.

class in_gui_converter_base
{
public:
    virtual ~in_gui_converter_base() = default;
    // The control the builder attaches to the outer value.
    virtual generic_control* GetOuterControl() = 0;
    // The plain value the inner controls attach to (the converter itself).
    virtual generic_feature* GetInnerValue() = 0;
};

template<class T, class M>
class in_gui_converter : public variable_addin<T, MetaData_none>,
                         public has_features,
                         public in_gui_converter_base
{
public:
    in_gui_converter() { this->SetOwner(this); }
    // The outer control leaves the outer value (as a member it goes first); the inner controls are
    // then detached by the value part.
    ~in_gui_converter() override = default;

    generic_control* GetOuterControl() override { return &m_outer; }
    generic_feature* GetInnerValue() override { return this; }

    void RemoveControl(generic_control* control) override
    {
        generic_feature::RemoveControl(control);
        if (!this->HasControls())
        {
            delete this;
        }
    }
    // The outer value changed: every inner control hears of it.
    void OnControlValueChanged(generic_control* control) override
    {
        if (control == &m_outer)
        {
            this->SetFromControl(m_outer.GetValue(), control);
        }
    }
    // Metadata does not cross a converter.
    void OnControlMetadataChanged(generic_control*) override {}
    // An inner control changed the value: the outer value's other controls and its owner hear of it.
    void OnFeatureChanged(generic_feature*) override { m_outer.SetValueFromControl(this->GetValue()); }

private:
    control_addin<T, M> m_outer{this};
};

class in_gui_splitter_base
{
public:
    virtual ~in_gui_splitter_base() = default;
    // Adds a plain outer value; false when its type or metadata does not match (the control then
    // stays listed, reading its dummy).
    virtual bool AddOuter(generic_feature* value) = 0;
    // The value with metadata that the inner control attaches to (the splitter itself).
    virtual generic_feature* GetInnerValue() = 0;
};

template<class T, class M>
class in_gui_splitter : public variable_addin<T, M>, public has_features, public in_gui_splitter_base
{
public:
    in_gui_splitter() { this->SetOwner(this); }
    // The outer controls leave their values one by one, then the inner controls are detached.
    ~in_gui_splitter() override
    {
        for (auto& outer : m_outer)
        {
            outer.reset();
        }
    }

    bool AddOuter(generic_feature* value) override
    {
        m_outer.push_back(std::make_unique<control_addin<T, MetaData_none>>(this));
        return m_outer.back()->Attach(value);
    }
    generic_feature* GetInnerValue() override { return this; }

    void RemoveControl(generic_control* control) override
    {
        generic_feature::RemoveControl(control);
        if (!this->HasControls())
        {
            delete this;
        }
    }
    void OnControlValueChanged(generic_control* control) override
    {
        for (const auto& outer : m_outer)
        {
            if (outer.get() == control)
            {
                this->SetFromControl(outer->GetValue(), control);
                return;
            }
        }
    }
    // The inner value changed through a control or an outer value: every outer value follows; the one
    // the change came from finds it equal.
    void OnFeatureChanged(generic_feature*) override
    {
        const T value = this->GetValue();
        for (const auto& outer : m_outer)
        {
            if (outer)
            {
                outer->SetValueFromControl(value);
            }
        }
    }

private:
    std::vector<std::unique_ptr<control_addin<T, MetaData_none>>> m_outer;
};

// The adapters by datatype code (0 enum, 1 text, 4 bool, 6 float, 8 int); none for other codes.
in_gui_converter_base* CreateGuiConverter(int32_t datatype);
in_gui_splitter_base* CreateGuiSplitter(int32_t datatype);
