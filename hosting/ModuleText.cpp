/*
 * Copies texts between the host's strings and buffers owned by module libraries, within the sizes
 * given. The wide overload converts to UTF-16 and hands over to the UTF-16 one, which does the
 * cutting and reporting.
 */
#include "hosting/ModuleText.h"

#include "core/NumberText.h"
#include "platform/win32/CodePages.h"

int32_t WriteModuleText(const std::u16string& text, int32_t bufferSize, gmpi::MpChar* buffer)
{
    if (buffer == nullptr || bufferSize < 1)
    {
        return gmpi::kResultFail;
    }
    size_t count = text.size();
    // Strictly less, since the terminator needs a place: five characters fit a buffer of six, but
    // in one of five they are cut to four.
    const bool fits = count < size_t(bufferSize);
    if (!fits)
    {
        count = size_t(bufferSize) - 1;
        // A high surrogate without its partner would be a broken character.
        if (count > 0 && text[count - 1] >= 0xD800 && text[count - 1] <= 0xDBFF)
        {
            --count;
        }
    }
    text.copy(buffer, count);
    buffer[count] = 0;
    return fits ? gmpi::kResultOk : gmpi::kResultFail;
}

int32_t WriteModuleText(const std::wstring& text, int32_t bufferSize, gmpi::MpChar* buffer)
{
    return WriteModuleText(WStringToUtf16(text), bufferSize, buffer);
}

// Cuts by bytes, so a multi-byte character at the end may be split.
bool WriteModuleNarrowText(const std::string& text, intptr_t bufferSize, char* buffer)
{
    if (buffer == nullptr || bufferSize < 1)
    {
        return false;
    }
    const bool fits = text.size() < size_t(bufferSize);
    const size_t count = fits ? text.size() : size_t(bufferSize) - 1;
    text.copy(buffer, count);
    buffer[count] = '\0';
    return fits;
}

std::wstring ReadModuleText(const gmpi::MpChar* text, size_t maxChars)
{
    if (text == nullptr)
    {
        return {};
    }
    size_t length = 0;
    // The limit is tested before the character, so text[maxChars] is not read.
    while (length < maxChars && text[length] != 0)
    {
        ++length;
    }
    return Utf16ToWString(text, length);
}

std::wstring PinDeclarationMismatchText(const std::wstring& typeName, int32_t pinId)
{
    return L"SDK3 Module '" + typeName + L"'. pin " + IntToWString(pinId) +
           L" : XML file don't match InitPin()";
}
