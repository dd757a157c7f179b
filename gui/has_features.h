#pragma once

#include <cstdint>
#include <string>

class generic_control;
class generic_feature;

// Description of one named feature (a value that panel controls bind to by name).
struct FeatureInfo
{
    std::wstring name;
    int32_t datatype = 0;
    std::wstring defaultText;
    generic_feature* feature = nullptr;
    int32_t id = 0;
    int32_t flags = 0;
};

// Owner interface of values and controls: document modules, adapters and GUI modules hear here about
// changes that their controls make.
class has_features
{
public:
    virtual ~has_features() = default;
    // Fills the description of feature `index` (0 is the first); false past the last one.
    virtual bool DescribeFeature(int32_t /*index*/, FeatureInfo& /*info*/) { return false; }
    virtual void OnControlValueChanged(generic_control* /*control*/) {}
    virtual void OnControlMetadataChanged(generic_control* /*control*/) {}
    virtual void OnFeatureChanged(generic_feature* /*variable*/) {}
    virtual int32_t FeatureQueryA() { return 0; }
    virtual int32_t FeatureQueryB() { return 0; }

    bool FindFeatureByName(const std::wstring& name, FeatureInfo& info);
    int32_t FindFeatureIdByName(const std::wstring& name);
};
