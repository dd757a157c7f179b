#pragma once

#include <cstdint>

class IGuiPin;

// Makes GUI pins of one value type.
class ClassFactory
{
public:
    virtual ~ClassFactory() = default;
    // Direction 1 an output, any other an input; polyphonic pins keep 128 voices.
    virtual IGuiPin* Create(int32_t direction, bool polyphonic) = 0;
};

// The factory of a datatype code (0 and 8 int, 1 text, 3 double, 4 bool, 6 float, 10 blob); none for
// other codes. The factories live until unload.
ClassFactory* CreatePinForDatatype(int32_t datatype);
