#pragma once

class SkinInfo;

// What a panel view asks of the container it shows: the skin the panel is drawn with.
class IPanelSkinSource
{
public:
    virtual ~IPanelSkinSource() = default;
    // Null when the container's skin is not held.
    virtual SkinInfo* GetPanelSkin() const = 0;
};
