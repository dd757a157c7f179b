#pragma once

// Compares a captured panel picture with a reference PNG beside the tests. With KV_UPDATE_REFERENCES set
// in the environment the reference is (re)written instead, and the check fails so that nobody keeps a
// run that compared nothing.

#include "platform/gfx/PngCoding.h"
#include "platform/windows/Window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace reference_image
{
inline std::filesystem::path Folder()
{
#ifdef KV_TESTS_DIR
    // __FILE__ may be relative to the build folder, which is not where ctest runs a test.
    return std::filesystem::path(KV_TESTS_DIR) / "panel" / "reference";
#else
    return std::filesystem::path(__FILE__).parent_path() / "reference";
#endif
}

// Pictures of geometry match exactly. Pictures with text may differ in up to `textFraction` of their
// pixels, since glyphs come from the font library of the machine.
inline ::testing::AssertionResult Matches(const WindowScript::Image& image, const std::string& name,
                                          double textFraction = 0.0)
{
    const std::filesystem::path path = Folder() / (name + ".png");
    if (std::getenv("KV_UPDATE_REFERENCES") != nullptr)
    {
        std::filesystem::create_directories(Folder());
        EncodePngFile(path.wstring(), image.width, image.height, image.pixels.data());
        return ::testing::AssertionFailure() << "reference written: " << path;
    }
    PngImage expected;
    if (!DecodePngFile(path.wstring(), expected, false))
    {
        return ::testing::AssertionFailure() << "no reference picture " << path;
    }
    if (expected.width != image.width || expected.height != image.height)
    {
        return ::testing::AssertionFailure() << name << ": size " << image.width << "x" << image.height
                                             << ", reference " << expected.width << "x" << expected.height;
    }
    const size_t allowed = size_t(textFraction * double(image.pixels.size()));
    size_t different = 0;
    for (int32_t y = 0; y < image.height; ++y)
    {
        for (int32_t x = 0; x < image.width; ++x)
        {
            const uint32_t a = image.At(x, y) & 0xFFFFFF;
            const uint32_t b = expected.pixels[size_t(y) * size_t(image.width) + size_t(x)] & 0xFFFFFF;
            if (a != b && ++different > allowed)
            {
                return ::testing::AssertionFailure() << name << ": pixel (" << x << ", " << y << ") is "
                                                     << std::hex << a << ", reference " << b;
            }
        }
    }
    return ::testing::AssertionSuccess();
}
} // namespace reference_image
