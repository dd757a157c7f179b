/*
 * Keeps the process-wide table from class names to run-time records, and answers questions of
 * kinship by following the base links. Registration, removal and lookup share one registry under
 * one lock. The table holds pointers to the records, not copies, so a record must stay alive while
 * it is registered.
 */
#include "platform/mfc/CObject.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace
{
// Process-wide: every plug-in instance in the process reads with the same classes.
struct ClassRegistry
{
    std::mutex lock;
    std::map<std::string, const CRuntimeClass*, std::less<>> byName;
    std::vector<const CRuntimeClass*> inOrder;
};

// Built on first use, so a registration made while other static objects are still being
// constructed finds it ready.
ClassRegistry& Registry()
{
    static ClassRegistry registry;
    return registry;
}
} // namespace

CObject* CRuntimeClass::CreateObject() const
{
    return m_pfnCreateObject != nullptr ? m_pfnCreateObject() : nullptr;
}

bool CRuntimeClass::IsDerivedFrom(const CRuntimeClass* pBaseClass) const
{
    // The walk starts at the class itself, so a class counts as derived from itself. Records are
    // compared by address, not by name, and a null base gives false.
    for (const CRuntimeClass* c = this; c != nullptr; c = c->m_pBaseClass)
    {
        if (c == pBaseClass)
        {
            return true;
        }
    }
    return false;
}

bool RegisterRuntimeClass(const CRuntimeClass* pClass)
{
    if (pClass == nullptr || pClass->m_lpszClassName == nullptr)
    {
        return false;
    }
    ClassRegistry& registry = Registry();
    std::lock_guard guard(registry.lock);
    auto [it, inserted] = registry.byName.emplace(pClass->m_lpszClassName, pClass);
    if (!inserted)
    {
        return it->second == pClass;
    }
    registry.inOrder.push_back(pClass);
    return true;
}

bool UnregisterRuntimeClass(const CRuntimeClass* pClass)
{
    if (pClass == nullptr || pClass->m_lpszClassName == nullptr)
    {
        return false;
    }
    ClassRegistry& registry = Registry();
    std::lock_guard guard(registry.lock);
    auto it = registry.byName.find(pClass->m_lpszClassName);
    // The name alone is not enough: another record registered under it stays.
    if (it == registry.byName.end() || it->second != pClass)
    {
        return false;
    }
    registry.byName.erase(it);
    std::erase(registry.inOrder, pClass);
    return true;
}

const CRuntimeClass* FindRuntimeClass(const char* className)
{
    if (className == nullptr)
    {
        return nullptr;
    }
    ClassRegistry& registry = Registry();
    std::lock_guard guard(registry.lock);
    auto it = registry.byName.find(std::string_view(className));
    return it != registry.byName.end() ? it->second : nullptr;
}

std::vector<const CRuntimeClass*> RegisteredRuntimeClasses()
{
    ClassRegistry& registry = Registry();
    std::lock_guard guard(registry.lock);
    // The copy is made under the lock, so the caller can walk it while others register.
    return registry.inOrder;
}

void CObject::Serialize(CArchive&) {}

bool CObject::IsKindOf(const CRuntimeClass* pClass) const
{
    return GetRuntimeClass()->IsDerivedFrom(pClass);
}
