#pragma once

// The SDK-built test gain library's module type, as the catalogue of a process that writes a project
// using it knows it: from the description such a project carries.

#include "catalogue/ModuleRegistry.h"
#include "catalogue/Module_Info3.h"
#include "platform/win32/CodePages.h"

#include <tinyxml.h>

#include <string>

// The type of that id, described and registered on first use; its library file is `libraryName`.
inline Module_Info* DescribeTestSdk3GainType(const std::string& id, const std::wstring& libraryName)
{
    if (Module_Info* known = ModuleRegistry::Instance().Find(Utf8ToWString(id)))
    {
        return known;
    }
    const std::string xml = "<Plugin id=\"" + id + R"(" name="Test Gain" category="Tests"><Audio>
        <Pin id="0" name="Signal In" datatype="float" rate="audio" default="0"/>
        <Pin id="1" name="Gain" datatype="float" default="1"/>
        <Pin id="2" name="Signal Out" datatype="float" rate="audio" direction="out"/>
        <Pin id="3" name="Level" datatype="float" direction="out"/></Audio></Plugin>)";
    TiXmlDocument document;
    document.Parse(xml.c_str());
    auto* type = new Module_Info3;
    type->ReadPluginXml(document.RootElement());
    type->SetLibraryRecord(libraryName, 0, 0, false, true);
    ModuleRegistry::Instance().RegisterModule(type);
    return type;
}
