#include "platform/win32/FloatingPointGuard.h"

#include <xmmintrin.h>

FloatingPointGuard::FloatingPointGuard() : saved_(_mm_getcsr())
{
    _mm_setcsr(saved_ | kFlushToZero | kDenormalsAreZero);
}

FloatingPointGuard::~FloatingPointGuard()
{
    _mm_setcsr(saved_);
}

uint32_t FloatingPointGuard::ControlWord()
{
    // The low six bits are sticky exception flags, not control.
    return _mm_getcsr() & ~0x3Fu;
}
