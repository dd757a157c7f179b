#pragma once

#include "catalogue/Module_Info.h"

#include <cstdint>
#include <string>

class TiXmlElement;

namespace gmpi
{
class IMpUnknown;
}

// Description of a module written against the version 3 module SDK. Shares the run-time class
// "Module_Info"; its pins and parameters may come from a module-description XML element.
class Module_Info3_base : public Module_Info
{
public:
    // sdkFlags bits given to the module's DSP object.
    static constexpr uint32_t kSdkVoiceMonitorIgnore = 0x2;
    static constexpr uint32_t kSdkPolyphonic = 0x4;
    static constexpr uint32_t kSdkPolyphonicSource = 0x24;
    static constexpr uint32_t kSdkPolyphonicAggregator = 0x40;
    static constexpr uint32_t kSdkCloned = 0x100000;

    Module_Info3_base();
    explicit Module_Info3_base(const std::wstring& id);

    CVisualOb* CreateGuiObject() override;
    IDspObject* CreateDspObject() override;
    CUG* CreateDocumentObject() override;
    std::wstring GetFileName() const override;
    int32_t GetSdkVersion() const override;
    virtual void ShowInfo();
    virtual std::wstring GetSourceFileName() const;

    // Module-description XML: one "Plugin" element into this description.
    void ReadPluginXml(const TiXmlElement* element);
    void ReadParametersXml(const TiXmlElement* element);
    void ReadPinsXml(const TiXmlElement* element, PinMap& target, bool gui);
    void ReadPinXml(const TiXmlElement* element, PinMap& target, bool gui);

    uint32_t GetSdkFlags() const { return m_sdkFlags; }
    int32_t GetGraphicsApi() const { return m_graphicsApi; }
    bool AudioSectionRead() const { return m_audioSectionRead; }
    bool GuiSectionRead() const { return m_guiSectionRead; }
    bool ParametersRead() const { return m_parametersRead; }
    // Pin maps for the XML reader's target argument.
    PinMap& DspPinMap() { return m_dspPins; }
    PinMap& GuiPinMap() { return m_guiPins; }

protected:
    void InitialiseSdk3();

    uint32_t m_sdkFlags = 0;
    std::wstring m_fileName;
    int32_t m_graphicsApi = 0; // 0 none, 1 own window, 2 composited
    bool m_audioSectionRead = false;
    bool m_guiSectionRead = false;
    bool m_parametersRead = false;
};

// An SDK version 3 module whose code is compiled into the plug-in.
class Module_Info3_internal : public Module_Info3_base
{
    DECLARE_SERIAL(Module_Info3_internal, Module_Info3_base, 1)

public:
    // The module SDK's factories: take the host object's interface, return the new object's.
    using Sdk3Factory = gmpi::IMpUnknown* (*)(gmpi::IMpUnknown* host);

    Module_Info3_internal() = default;
    explicit Module_Info3_internal(const std::wstring& id) : Module_Info3_base(id) {}

    // Load-only: the Module_Info record, then sdkFlags, graphicsApi, hasGui and hasDsp.
    void Serialize(CArchive& archive) override;
    // The panel object hosting a GUI made by guiCreate; for a type without a GUI half but with a
    // graphics kind, the "KVM Missing" placeholder; null otherwise or when guiCreate fails (reported).
    CVisualOb* CreateGuiObject() override;
    // The engine object hosting an audio half made by dspCreate; null without one or when it fails.
    IDspObject* CreateDspObject() override;

    // The hosts of both halves; the catalogue cannot see their classes, the ordered registrations
    // install them.
    using AudioHostMaker = IDspObject* (*)(Module_Info3_internal& type);
    using GuiHostMaker = CVisualOb* (*)(Module_Info3_internal& type);
    static void InstallAudioHost(AudioHostMaker maker);
    static void InstallGuiHost(GuiHostMaker maker);

    void SetDspFactory(Sdk3Factory factory);
    void SetGuiFactory(Sdk3Factory factory);
    Sdk3Factory GetDspCreate() const { return m_dspCreate; }
    Sdk3Factory GetGuiCreate() const { return m_guiCreate; }

private:
    Sdk3Factory m_dspCreate = nullptr;
    Sdk3Factory m_guiCreate = nullptr;
};
