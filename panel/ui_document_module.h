#pragma once

#include "catalogue/Module_Info.h"
#include "catalogue/PinDescription.h"
#include "core/PinFlags.h"
#include "panel/ui_module_frame.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

class Plug_decorator_sdk2;

// What every GUI-side module made as a document object shares (the converters, splitters and the
// command module): its registration record made from its pin table, its factory, and its pins bound to
// values and controls it owns. A module of this kind is its pin table, its members and what it does
// when one of them changes.
class ui_document_module : public CUG
{
public:
    // The storage of one pin in the module: the value it owns for the pin, or the control it follows
    // the pin's value with. A pin with neither keeps its plug's own storage.
    struct PinStorage
    {
        generic_feature* value = nullptr;
        generic_control* control = nullptr;
    };
    static PinStorage Owned(generic_feature& value) { return {&value, nullptr}; }
    static PinStorage Followed(generic_control& control) { return {nullptr, &control}; }

    template<class Module>
    static CUG* Factory(Module_Info* type)
    {
        return new Module(type);
    }

    // The registration record of a module type described by its pin table.
    template<class Module, size_t N>
    static constexpr ModuleDescription Describe(const char* id, int32_t nameStringId, int32_t groupStringId,
                                                const PinDescription (&pins)[N])
    {
        return {
            0,    id,        nameStringId, groupStringId, &Factory<Module>, nullptr, kModuleFlagStructureView,
            pins, int32_t(N)};
    }

    void BindPinStorage(int32_t pinIndex, Plug_decorator_sdk2* decorator) final;

protected:
    explicit ui_document_module(Module_Info* type) : CUG(type) {}

    // The storage of the first pins, in pin order. A module's destructor releases it (ReleasePinStorage)
    // while the members it names still live.
    void SetPinStorage(std::initializer_list<PinStorage> pins) { m_pinStorage = pins; }

private:
    std::vector<PinStorage> m_pinStorage;
};
