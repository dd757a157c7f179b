#pragma once

#include <string>
#include <vector>

class CArchive;

// An array of texts as the archive stores it: the element count (CArchive::WriteCount), then each
// text in the archive's string form.
using CStringArray = std::vector<std::wstring>;

void StoreStringArray(CArchive& ar, const CStringArray& strings);
// Replaces the array's contents with the stored texts. On failure the array is left as it was.
void LoadStringArray(CArchive& ar, CStringArray& strings);
// Stores or loads, by the archive's direction.
void SerializeStringArray(CArchive& ar, CStringArray& strings);
