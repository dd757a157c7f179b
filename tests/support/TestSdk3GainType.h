#pragma once

// The SDK-built test gain library's module type, as the catalogue of a process that writes a project
// using it knows it: from the description such a project carries.

#include "catalogue/ModuleRegistry.h"
#include "catalogue/Module_Info3.h"
#include "platform/win32/CodePages.h"

#include <tinyxml.h>

#include <string>

// A library's module type read from its plug-in description `xml` and registered under `id`, its library
// file `libraryName`; a type the catalogue already knows under `id` comes back as it is. `made` tells
// whether this call registered it.
inline Module_Info* DescribeTestSdk3Type(const std::wstring& id, const std::string& xml,
                                         const std::wstring& libraryName, int32_t graphicsKind, bool hasGui,
                                         bool& made)
{
    made = false;
    if (Module_Info* known = ModuleRegistry::Instance().Find(id))
    {
        return known;
    }
    TiXmlDocument document;
    document.Parse(xml.c_str());
    auto* type = new Module_Info3;
    type->ReadPluginXml(document.RootElement());
    type->SetLibraryRecord(libraryName, 0, graphicsKind, hasGui, true);
    ModuleRegistry::Instance().RegisterModule(type);
    made = true;
    return type;
}

// Once the project that carries `type`'s description is written: the catalogue forgets the description
// again, as a process that has not loaded such a project does not know the type.
inline void ForgetTestSdk3Type(Module_Info* type, const std::wstring& id)
{
    ModuleRegistry::Instance().ReleaseProjectDescriptions({type});
    if (ModuleRegistry::Instance().Find(id) != type)
    {
        delete type;
    }
}

// The type of that id, described and registered on first use; its library file is `libraryName`.
inline Module_Info* DescribeTestSdk3GainType(const std::string& id, const std::wstring& libraryName)
{
    const std::string xml = "<Plugin id=\"" + id + R"(" name="Test Gain" category="Tests"><Audio>
        <Pin id="0" name="Signal In" datatype="float" rate="audio" default="0"/>
        <Pin id="1" name="Gain" datatype="float" default="1"/>
        <Pin id="2" name="Signal Out" datatype="float" rate="audio" direction="out"/>
        <Pin id="3" name="Level" datatype="float" direction="out"/></Audio></Plugin>)";
    bool made = false;
    return DescribeTestSdk3Type(Utf8ToWString(id), xml, libraryName, 0, false, made);
}
