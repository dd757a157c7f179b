/*
 * Keeps a value and the controls bound to it in step: destruction unbinds the controls, changes
 * fan out to them in attachment order, and named features are found by asking the owner for one
 * index after another until it refuses.
 */
#include "gui/variable.h"

generic_feature::~generic_feature()
{
    while (!m_controls.empty())
    {
        // Unlisted before the call: the Detach of control_std only points the control at its dummy
        // and would not shorten this list.
        generic_control* control = m_controls.front();
        m_controls.erase(m_controls.begin());
        control->Detach();
    }
}

void generic_feature::RemoveControl(generic_control* control)
{
    m_controls.erase(std::remove(m_controls.begin(), m_controls.end(), control), m_controls.end());
}

void generic_feature::NotifyControls(generic_control* except)
{
    for (generic_control* control : m_controls)
    {
        if (control != except)
        {
            control->OnValueChanged();
        }
    }
}

void generic_feature::RefreshControls()
{
    for (generic_control* control : m_controls)
    {
        control->OnMetadataChanged();
        control->OnValueChanged();
    }
}

bool has_features::FindFeatureByName(const std::wstring& name, FeatureInfo& info)
{
    for (int32_t i = 0;; ++i)
    {
        FeatureInfo candidate;
        if (!DescribeFeature(i, candidate))
        {
            return false;
        }
        if (candidate.name == name)
        {
            info = candidate;
            return true;
        }
    }
}

int32_t has_features::FindFeatureIdByName(const std::wstring& name)
{
    FeatureInfo info;
    return FindFeatureByName(name, info) ? info.id : -1;
}
