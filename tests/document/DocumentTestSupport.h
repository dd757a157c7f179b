#pragma once

// Module types and helpers shared by the document and project-loading tests.

#include "catalogue/ModuleRegistry.h"
#include "catalogue/PinDescription.h"
#include "document/CContainer.h"
#include "document/CUG.h"
#include "document/RegisterDocumentClasses.h"
#include "document/imbedded_file.h"
#include "platform/win32/MessageBox.h"
#include "platform/win32/Resources.h"
#include "shell/CKorvaneDocBase.h"
#include "shell/LoadTimeRegistrations.h"
#include "support/ModuleSearch.h"

#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace doctest_types
{
// A plain module: an audio input and an audio output.
inline const PinDescription kOscPins[] = {
    {L"Pitch", kPinInput, 5, L"5", L"", 0, L""},
    {L"Out", kPinOutput, 5, L"", L"", 0, L""},
};
// A container's IO module (module flag 4): one spare container plug.
inline const PinDescription kIoPins[] = {
    {L"Spare", kPinInput, 5, L"0", L"", 0x8004C, L""},
};
// Pins that duplicate themselves when wired, an enum with a list and a GUI pin.
inline const PinDescription kMixerPins[] = {
    {L"In", kPinInput, 5, L"", L"", 0x4 | 0x8, L""},
    {L"Mode", kPinInput, 0, L"1", L"Soft=0,Hard=1", 0, L""},
    {L"Out", kPinOutput, 5, L"", L"", 0, L""},
};

inline CUG* ContainerFactory(Module_Info* type)
{
    return CreateContainerDocObject(type);
}

inline void EnsureTypes()
{
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       RunLoadTimeRegistrations();
                       RegisterDocumentClasses();
                       ModuleRegistry& registry = ModuleRegistry::Instance();
                       auto describe = [&registry](const char* id, int32_t flags, const PinDescription* pins,
                                                   int32_t count)
                       {
                           ModuleDescription record;
                           record.id = id;
                           record.nameStringId = -1;
                           record.documentFactory = &CreateDefaultDocObject;
                           record.flags = flags;
                           record.pins = pins;
                           record.pinCount = count;
                           registry.RegisterDescription(record);
                       };
                       describe("KvTest Osc", 0x180, kOscPins, int32_t(std::size(kOscPins)));
                       describe("KvTest IO", 0x186, kIoPins, int32_t(std::size(kIoPins)));
                       describe("KvTest Mixer", 0x180, kMixerPins, int32_t(std::size(kMixerPins)));
                       // Containers need their document class when code (not a project) makes them.
                       if (Module_Info* container = registry.Find(L"Container");
                           container && !container->GetDocumentFactory() && !container->GetDspFactory())
                       {
                           ModuleDescription record;
                           record.id = "Container";
                           record.nameStringId = -1;
                           record.documentFactory = &ContainerFactory;
                           registry.RegisterDescription(record);
                       }
                   });
}

// Collects the message boxes shown while it lives, without echoing them.
class MessageCapture
{
public:
    MessageCapture()
    {
        MessageBoxSink::SetEchoToStderr(false);
        MessageBoxSink::Clear();
    }
    ~MessageCapture()
    {
        MessageBoxSink::Clear();
        MessageBoxSink::SetEchoToStderr(true);
    }
    std::vector<MessageBoxRecord> Messages() const { return MessageBoxSink::Messages(); }
};

// Records the embedded files handed over by a load.
class RecordingHost : public IDocumentHost
{
public:
    ~RecordingHost() override
    {
        for (imbedded_file* file : files)
        {
            delete file;
        }
    }
    void ExtractEmbeddedFiles(std::vector<imbedded_file*>& handed) override
    {
        files.insert(files.end(), handed.begin(), handed.end());
        handed.clear();
    }
    std::vector<imbedded_file*> files;
};

// Loads archive bytes (unscrambled) the way the plug-in loads its resource.
inline int LoadArchive(CKorvaneDocVST& document, std::vector<uint8_t> archive)
{
    ScrambleResourceBytes(archive.data(), archive.size());
    return document.LoadProjectBytes(std::move(archive));
}
} // namespace doctest_types

#include "catalogue/InterfaceObject.h"

namespace doctest_types
{
// A module type assembled pin by pin (ids and flags of the test's choosing); not in the catalogue.
class HandMadeType : public Module_Info
{
public:
    explicit HandMadeType(const wchar_t* id, uint32_t flags = 0x180) : Module_Info(id) { m_flags = flags; }
    InterfaceObject* Add(bool gui, int32_t pinId, const wchar_t* name, int32_t direction, int32_t datatype,
                         int32_t flags = 0, const wchar_t* defaultText = L"", const wchar_t* list = L"")
    {
        PinDescription record;
        record.name = name;
        record.direction = static_cast<PinDirection>(direction);
        record.datatype = datatype;
        record.defaultText = defaultText;
        record.metadata = list;
        record.flags = flags | (gui ? 0x400 : 0);
        auto* description = new InterfaceObject(pinId, record);
        (gui ? m_guiPins : m_dspPins)[pinId] = description;
        return description;
    }
};
} // namespace doctest_types
