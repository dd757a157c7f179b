/*
 * Translates datatype codes to description words and back through one table, so a new row serves
 * both directions. The word lookup passes the caller's default on to FindNamedValue.
 */
#include "core/Datatype.h"

#include "core/StringHelpers.h"

#include <iterator>

namespace
{
const NamedValue kDatatypeNames[] = {
    {L"enum", DT_ENUM},   {L"string", DT_TEXT}, {L"midi", DT_MIDI}, {L"bool", DT_BOOL},
    {L"float", DT_FLOAT}, {L"int", DT_INT},     {L"blob", DT_BLOB},
};
} // namespace

std::wstring DatatypeName(int32_t code)
{
    for (const NamedValue& row : kDatatypeNames)
    {
        if (row.value == code)
        {
            return row.name;
        }
    }
    return {};
}

int32_t DatatypeFromName(const std::wstring& name, int32_t defaultValue)
{
    return FindNamedValue(name, kDatatypeNames, std::size(kDatatypeNames), defaultValue);
}
