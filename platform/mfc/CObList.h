#pragma once

#include <list>

class CArchive;
class CObject;
struct CRuntimeClass;

// A list of object references as the archive stores it: the element count (CArchive::WriteCount),
// then each element as an object reference. The list does not own its elements.
using CObList = std::list<CObject*>;

void StoreObList(CArchive& ar, const CObList& list);
// Appends the stored elements (which may be null or references to objects read earlier). When
// requested is given, an element of another class raises badClass. If reading fails, the objects
// this call created are deleted and taken out of the list before the exception passes on.
void LoadObList(CArchive& ar, CObList& list, const CRuntimeClass* requested = nullptr);
// Stores or loads, by the archive's direction.
void SerializeObList(CArchive& ar, CObList& list, const CRuntimeClass* requested = nullptr);
