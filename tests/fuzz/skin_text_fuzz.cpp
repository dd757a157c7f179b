// Any bytes as the texts of a skin: the first byte chooses a skin's "global.txt" (even) or the
// description text beside an image (odd); the rest is read line by line.
#include "FuzzSupport.h"

#include "gui/SkinBitmap.h"
#include "gui/Skins.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::vector<std::string> lines = fuzz_support::SplitLines(data + 1, size - 1);
    if ((data[0] & 1) == 0)
    {
        SkinInfo skin(&SkinManager::Instance());
        skin.ReadGlobalTxtLines(lines);
        for (const auto& font : skin.Fonts())
            FontCache::MakeLogFont(*font);
    }
    else
    {
        CAnimBitmap image;
        int32_t transparentX = -1;
        int32_t transparentY = -1;
        bool frameSizeGiven = false;
        image.ReadDescription(lines, transparentX, transparentY, frameSizeGiven);
        image.GetPaddedFrameSize();
    }
    return 0;
}
