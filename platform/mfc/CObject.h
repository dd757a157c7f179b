#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

class CArchive;
class CObject;

// A class's schema may carry this bit: the class reads records of any schema and asks the archive
// for the stored one (CArchive::GetObjectSchema). Only the low 16 bits are stored.
inline constexpr uint32_t VERSIONABLE_SCHEMA = 0x80000000u;
// Schema of a class that has a run-time class record but is never stored.
inline constexpr uint32_t kNotSerializableSchema = 0xFFFF;

// The run-time class record: the name under which a class is stored in an archive, its schema,
// the factory that makes an empty object while loading, and its base for IsKindOf.
struct CRuntimeClass
{
    const char* m_lpszClassName;
    uint32_t m_wSchema;
    CObject* (*m_pfnCreateObject)();
    const CRuntimeClass* m_pBaseClass;

    // A new object of this class, or null when the class cannot be created by name.
    CObject* CreateObject() const;
    bool IsDerivedFrom(const CRuntimeClass* pBaseClass) const;

    uint16_t StoredSchema() const { return static_cast<uint16_t>(m_wSchema & 0xFFFF); }
    bool IsVersionable() const { return (m_wSchema & VERSIONABLE_SCHEMA) != 0; }
    bool IsSerializable() const { return (m_wSchema & ~VERSIONABLE_SCHEMA) != kNotSerializableSchema; }
};

// Registration is explicit: the catalogue registers every serialisable class, in order, from one list.
// Registering the same record again does nothing; a second record under a name already taken is
// refused (false) and the first stays.
bool RegisterRuntimeClass(const CRuntimeClass* pClass);
// Removes a record registered earlier (tests, unload). Returns false when it was not registered.
bool UnregisterRuntimeClass(const CRuntimeClass* pClass);
// The registered class of that exact (case-sensitive) name, or null.
const CRuntimeClass* FindRuntimeClass(const char* className);
std::vector<const CRuntimeClass*> RegisteredRuntimeClasses();

#define RUNTIME_CLASS(class_name) (&class_name::classInfo)

// Declares the run-time class of a class that is never created by name (an abstract base, a class
// only tested with IsKindOf). Place at the top of the class body.
#define DECLARE_DYNAMIC(class_name, base_name)                                                               \
public:                                                                                                      \
    static constexpr CRuntimeClass classInfo{#class_name, kNotSerializableSchema, nullptr,                   \
                                             &base_name::classInfo};                                         \
    const CRuntimeClass* GetRuntimeClass() const override                                                    \
    {                                                                                                        \
        static_assert(std::is_base_of_v<base_name, class_name>, "run-time base must be a C++ base");         \
        return &classInfo;                                                                                   \
    }

// Declares the run-time class of a class stored in archives: created by name through its default
// constructor, stored with `schema` (optionally | VERSIONABLE_SCHEMA). Place at the top of the class
// body; register it with RegisterRuntimeClass(RUNTIME_CLASS(class_name)).
#define DECLARE_SERIAL(class_name, base_name, schema)                                                        \
public:                                                                                                      \
    static CObject* CreateObject()                                                                           \
    {                                                                                                        \
        static_assert(std::is_base_of_v<base_name, class_name>, "run-time base must be a C++ base");         \
        return new class_name;                                                                               \
    }                                                                                                        \
    static constexpr CRuntimeClass classInfo{#class_name, (schema), &class_name::CreateObject,               \
                                             &base_name::classInfo};                                         \
    const CRuntimeClass* GetRuntimeClass() const override                                                    \
    {                                                                                                        \
        return &classInfo;                                                                                   \
    }

// Root of every class that the archive stores by reference.
class CObject
{
public:
    static constexpr CRuntimeClass classInfo{"CObject", kNotSerializableSchema, nullptr, nullptr};

    virtual ~CObject() = default;
    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;

    virtual const CRuntimeClass* GetRuntimeClass() const { return &classInfo; }
    // Reads or writes the object's record; the base record is empty.
    virtual void Serialize(CArchive& ar);

    bool IsKindOf(const CRuntimeClass* pClass) const;
    bool IsSerializable() const { return GetRuntimeClass()->IsSerializable(); }

protected:
    CObject() = default;
};
