#pragma once

#include "catalogue/ModuleRegistration.h"
#include "catalogue/Module_Info_Plugin.h"
#include "engine/ug_base.h"
#include "mpsdk/ModuleAbi.h"

#include <cstdint>
#include <string>
#include <vector>

// Runs the audio half of a module of the older callback interface that a library made through
// "makeModule" (or, in libraries that lack it, through "main"): its pins are asked of the module, events
// become the module's event records, sub-blocks are split at event times, and the module's requests arrive
// through HostCallback. Everything a module passes in is checked: a foreign record is refused, pin numbers
// are range-checked, events the module queues in the past are due at the module's clock, texts respect the
// buffer sizes given.
class ug_plugin2 : public ug_base
{
public:
    ug_plugin2() = default;
    ~ug_plugin2() override;

    // A bare object, holding no module (its pins are empty and nothing is called).
    ug_base* CreateInstance() override { return new ug_plugin2; }
    ug_base* CloneModule(CloneMap& cloneMap) override;
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void GetPinStorage(int32_t pinIndex, UPlug* pin) override;
    void UpdateAudioBuffers() override;
    void OpenModule() override;
    void Close() override;
    void Wake() override;
    void Resume() override;
    void ProcessWithEvents(int32_t bufferOffset, int32_t sampleCount) override;
    void HandleEvent(DspEvent* event) override;
    // Reaches the module as an event of the program-change type (first argument the program); a change
    // still waiting from an earlier block is dropped, since only the newest program matters.
    void OnProgramChange(int64_t time, int32_t program) override;
    void OnGuiMessage(int32_t messageId, my_input_stream& stream) override;

    // The type's DSP factory: "makeModule"(index, 1, HostCallback, object); null when the library
    // answers no record or one without the magic.
    static ug_base* Create(Module_Info_Plugin& type);
    // The built-in "Plugin" type: a host made without a library, which lists no pins and runs nothing;
    // the modules of a library get types of their own.
    static const LibraryModuleRecord kRegistration;

    // The callback every module of this form calls; the record brings the host object back.
    static intptr_t HostCallback(void* record, int32_t opcode, intptr_t index, intptr_t value, void* pointer,
                                 float option);
    // The callback of modules made through "main", the older entry: the host object sits in the record.
    static intptr_t MainHostCallback(void* record, int32_t opcode, intptr_t index, intptr_t value,
                                     void* pointer, float option);

    // What the module tells of itself (the catalogue asks a throw-away audio half): the identity through
    // dispatcher 9, else its name (5) and id (4, also the file text); the extra number through 11.
    bool DescribeModule(bool askIdentity, bool askExtra, Module_Info_Plugin::LibraryProperties& out);

    Sdk2DspRecord* Record() const { return m_record; }
    Sdk2OldDspRecord* MainRecord() const { return m_mainRecord; }

private:
    struct TextPin
    {
        int32_t pinIndex = -1;
        char** variable = nullptr;
        std::string buffer;
    };

    intptr_t Dispatch(int32_t opcode, intptr_t index = 0, intptr_t value = 0, void* pointer = nullptr,
                      float option = 0.0f);
    intptr_t OnCallback(int32_t opcode, intptr_t index, intptr_t value, void* pointer, float option);
    // The callback's groups: the module's pins; its clock, sleep and own events; its voice clones;
    // what the host, the shell and the GUI half give it.
    intptr_t OnPinCallback(int32_t opcode, intptr_t index, intptr_t value, void* pointer);
    intptr_t OnTimingCallback(int32_t opcode, void* pointer);
    intptr_t OnCloneCallback(int32_t opcode, void* pointer);
    intptr_t OnHostCallback(int32_t opcode, intptr_t index, intptr_t value, void* pointer, float option);
    bool HasModule() const { return m_record != nullptr || m_mainRecord != nullptr; }
    // Modules made through "main": their events go to the dispatcher, then one process call.
    void ProcessMainModule(int32_t bufferOffset, int32_t sampleCount);
    static ug_base* CreateFromMain(Module_Info_Plugin& type, Sdk2MainFunction entry);
    UPlug* PinAt(intptr_t index) const;
    // A sample offset in the current host block as engine time, never before the module's clock.
    int64_t HostBlockTime(intptr_t offset) const;
    void RefreshText(TextPin& text);
    TextPin* TextPinFor(int32_t pinIndex);

    Module_Info_Plugin* m_type = nullptr;
    Sdk2DspRecord* m_record = nullptr;
    Sdk2OldDspRecord* m_mainRecord = nullptr;
    // The module may replace its sub-process in the record; it is read again on kSdk2CbReloadSubProcess.
    Sdk2SubProcess m_subProcess = nullptr;
    std::vector<TextPin> m_textPins;
    std::vector<uint8_t> m_messageBytes;
};

// The hooks the catalogue calls: host an audio half of the older form; read one module's properties
// through a library's "getModuleProperties".
IDspObject* MakeSdk2AudioHost(Module_Info_Plugin& type);
// The catalogue's hook around DescribeModule.
bool AskSdk2Module(IDspObject* audioHalf, bool askIdentity, bool askExtra,
                   Module_Info_Plugin::LibraryProperties& out);
bool ReadSdk2Properties(void* getPropertiesEntry, int32_t moduleIndex,
                        Module_Info_Plugin::LibraryProperties& out);
