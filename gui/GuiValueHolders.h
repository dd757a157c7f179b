#pragma once

#include <cstdint>
#include <string>

class generic_control;
class generic_feature;
class has_features;

// The typed value holders made for GUI plugs whose value belongs to their output side: one per plug,
// chosen by datatype (0 enum with its list, 8 int32, 6 float with a range, 1 text with a file
// extension, 4 bool). Other datatypes have none (null).
generic_feature* CreateGuiValueHolder(int32_t datatype, has_features* owner);
// The matching control that an input plug of that datatype binds with; it starts on its dummy.
generic_control* CreateGuiValueControl(int32_t datatype, has_features* owner);

// Sets the holder from a default text (enum 16-bit, text, bool, float, int32); other datatypes are left.
void SetGuiValueFromText(generic_feature* holder, int32_t datatype, const std::wstring& text);
// The holder's current value as text: 0 and 8 decimal, 1 the text, 4 0 or 1, 6 as a double.
std::wstring GuiValueToText(generic_feature* holder, int32_t datatype);
// The enum list of an enum holder; empty for others.
std::wstring GuiValueEnumList(generic_feature* holder);
void SetGuiValueEnumList(generic_feature* holder, const std::wstring& list);
bool IsEnumGuiValue(generic_feature* holder);

// The range of a float holder (false for other holders).
bool GuiValueRange(generic_feature* holder, float& minimum, float& maximum);
void SetGuiValueRange(generic_feature* holder, float minimum, float maximum);
// The file extension of a text holder (false for other holders).
bool GuiValueExtension(generic_feature* holder, std::wstring& extension);
bool IsFloatGuiValue(generic_feature* holder);
bool IsTextGuiValue(generic_feature* holder);

// Gives a value's metadata policy a new text (an enum list or a file extension) and refreshes its
// controls even when the text is unchanged; other values are left.
void SetVariableMetadataText(generic_feature* value, const std::wstring& text);
