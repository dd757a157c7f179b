/*
 * Fills the exception's fields, moving the by-value text and handle list instead of copying them
 * again.
 */
#include "engine/KvException.h"

#include <utility>

KvException::KvException(int32_t code, int32_t value1, int32_t value2, std::wstring text,
                         std::vector<int32_t> handles)
    : code(code), value1(value1), value2(value2), text(std::move(text)), handles(std::move(handles))
{
}
