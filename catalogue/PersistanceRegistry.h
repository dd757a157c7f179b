#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <typeinfo>

// Creates one class of parameter object for a persistence type id. The object is handed out as a
// pointer to the base class the creator was registered with, so a caller asking for another base gets
// nothing rather than a wrongly cast pointer.
class PersistanceRegister_base
{
public:
    virtual ~PersistanceRegister_base() = default;
    // A new object, as a pointer to BaseType() (owned by the caller).
    virtual void* CreateObject() const = 0;
    virtual const std::type_info& BaseType() const = 0;
};

template<class T, class Base = T>
class PersistanceRegister : public PersistanceRegister_base
{
public:
    void* CreateObject() const override { return static_cast<Base*>(new T()); }
    const std::type_info& BaseType() const override { return typeid(Base); }
};

// Maps persistence type ids to creators, so that a parameter of the right class can be made from a
// number found in a project record, a host chunk or a request.
class PersistanceRegistry
{
public:
    // Created on first use; deleted by an exit routine at unload.
    static PersistanceRegistry& Instance();

    PersistanceRegistry() = default;
    ~PersistanceRegistry();
    PersistanceRegistry(const PersistanceRegistry&) = delete;
    PersistanceRegistry& operator=(const PersistanceRegistry&) = delete;

    // Takes ownership. A taken id is refused (false, the creator is deleted) and the first kept.
    bool Register(int32_t id, PersistanceRegister_base* creator);
    // A new object of the id's class as Base, or null for an unknown id or another base class.
    template<class Base>
    Base* CreateObject(int32_t id) const
    {
        const PersistanceRegister_base* creator = Find(id);
        if (creator == nullptr || creator->BaseType() != typeid(Base))
        {
            return nullptr;
        }
        return static_cast<Base*>(creator->CreateObject());
    }
    const PersistanceRegister_base* Find(int32_t id) const;
    size_t Count() const { return m_creators.size(); }

private:
    std::map<int32_t, PersistanceRegister_base*> m_creators;
};
