#pragma once

#include "engine/ug_base.h"
#include "mpsdk/ModuleAbi.h"

#include <cstdint>
#include <memory>
#include <vector>

class CFile;
class Module_Info3;
class Module_Info3_internal;

// Runs the audio half of a module from a module library inside the engine: hands the module its events
// as a chain (the engine's event records are laid out as the module's, so they go over in place), its
// sample buffers, and carries its output values, streaming states and GUI messages back. Everything a
// module passes in is checked: unknown pin ids fail, times before the module's clock count as now.
class ug_plugin3 : public ug_base, public gmpi::IMpHost
{
public:
    ug_plugin3() = default;
    ~ug_plugin3() override;

    // Takes over one reference of the module's audio half.
    void AttachModule(gmpi::IMpPlugin* module) { m_module = module; }
    gmpi::IMpPlugin* Module() const { return m_module; }

    // A bare object, holding no module.
    ug_base* CreateInstance() override { return new ug_plugin3; }
    ug_base* CloneModule(CloneMap& cloneMap) override;
    // The plugs come from the type's description; this list only lets the pins be found by name.
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void ProcessWithEvents(int32_t bufferOffset, int32_t sampleCount) override;
    void OnGuiMessage(int32_t messageId, my_input_stream& stream) override;
    // 0 when the type's description has a DSP pin of that id, direction and datatype; else the same
    // message the GUI host gives, and -1.
    virtual int32_t CheckPinDeclaration(int32_t pinId, int32_t direction, int32_t datatype);

    // gmpi::IMpHost. The face lives as long as this object: AddRef and Release count nothing.
    int32_t QueryInterface(const gmpi::InterfaceId* iid, void** returnInterface) override;
    int32_t AddRef() override { return 0; }
    int32_t Release() override { return 0; }
    int32_t SetOutputValue(int32_t time, int32_t pinId, int32_t size, const void* value) override;
    int32_t SetOutputStreaming(int32_t time, int32_t pinId, int32_t streaming) override;
    int32_t Sleep() override;
    int32_t SendGuiMessage(int32_t messageId, int32_t size, const void* bytes) override;
    int32_t GetBlockSize(int32_t* returnValue) override;
    int32_t GetSampleRate(float* returnValue) override;
    int32_t GetHandle(int32_t* returnValue) override;
    int32_t GetHostName(int32_t bufferSize, gmpi::MpChar* buffer) override;
    int32_t GetHostVersion(int32_t* returnValue) override;
    int32_t GetHostInfoText(int32_t bufferSize, gmpi::MpChar* buffer) override;
    int32_t GetZero(int32_t* returnValue) override;
    int32_t IsPolyphonic(int32_t* returnValue) override;
    int32_t CreateCloneIterator(void** returnIterator) override;
    int32_t GetSharedTable(const gmpi::MpChar* tableName, void** returnData, float sampleRate, int32_t size,
                           int32_t* returnMustFill) override;
    int32_t FindFile(const gmpi::MpChar* fileName, int32_t bufferSize, gmpi::MpChar* buffer) override;
    int32_t OpenDataFile(const gmpi::MpChar* fileName, gmpi::IProtectedFile** returnFile) override;

    // The type's DSP factory: the module's audio half from the library's factory, hosted here; null
    // (after telling the user) when the library has no audio class for the id.
    static ug_base* Create(Module_Info3& type, gmpi::IModuleFactory& factory);

private:
    // The output pin with that id, or null; module code may pass anything.
    UPlug* OutputPin(int32_t pinId) const;
    // A time inside the current sub-block, never before the module's clock.
    int64_t ModuleTime(int32_t time) const;
    void AttachBuffers(int32_t bufferOffset);

    gmpi::IMpPlugin* m_module = nullptr;
    int32_t m_bufferOffset = 0;
    std::vector<uint8_t> m_messageBytes;
};

// The hook the catalogue calls to host an SDK3 audio half: asks "MP_GetFactory" for the factory and
// makes the module through it. Null when the library answers no factory or no audio class.
IDspObject* MakeSdk3AudioHost(Module_Info3& type, void* getFactoryEntry);

// The hook the catalogue calls to host the audio half of an SDK3 module compiled into the plug-in: the
// type's dspCreate makes it. Null, without a message, when dspCreate fails or throws.
IDspObject* MakeSdk3InternalAudioHost(Module_Info3_internal& type);

// A file opened for a module as its read-only file object; the module closes it, which destroys it.
gmpi::IProtectedFile* MakeProtectedFile(std::unique_ptr<CFile> file);
