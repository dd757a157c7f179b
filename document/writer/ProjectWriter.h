#pragma once

#include "document/ProjectHead.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CArchive;
class ModuleRegistry;
class Module_Info;

namespace project_writer
{
class ModuleTypeRecordWriter;
class RecordWriter;
} // namespace project_writer

// One field of a written archive: where it starts, how many bytes it takes and what it holds. Tools
// that damage projects on purpose change whole fields with it, as a damaged file would.
enum class ProjectFieldKind : uint8_t
{
    Number,    // a fixed-width number of 1, 2, 4 or 8 bytes
    Text,      // a stored text: its marker, length and characters
    Reference, // an object reference: null, a back reference, or a new object's tag and class header
    Count,     // a collection's element count in the archive's variable-width form
    Bytes,     // raw bytes (an embedded file, a chunk, an image)
};
struct ProjectField
{
    uint32_t offset = 0;
    uint32_t size = 0;
    ProjectFieldKind kind = ProjectFieldKind::Number;
    // Past the end of what the field stands for: a new object's whole record for a reference that
    // writes one, else offset + size.
    uint32_t end = 0;
};

// Writes project archives (the form the plug-in reads) from a patch built in code: containers, modules
// by type id with their plugs taken from the catalogue's pin lists, wires, container IO pairs, embedded
// files and the module-description block. Each stored class has its record writer beside this builder
// (document/writer/*RecordWriter), which is handed the version of the write. Records are written at the
// current file version by default; Write(version) writes the same patch under an older version's gates,
// for tests of old projects.
class ProjectWriter
{
public:
    struct Node;
    struct Plug;
    struct Module;
    struct Container;

    // A skin of the head's skin block: images (PNG bytes with their animation geometry) and font
    // categories. Defaults are those of a new image.
    struct SkinImage
    {
        std::wstring name;
        int32_t kind = 0; // 0 colour, 1 coverage
        std::vector<uint8_t> png;
        int32_t segmentCount = 5;
        int32_t mouseResponse = -1;
        int32_t handleRangeEnd = 50;
        int32_t handleRangeStart = 0;
        int32_t handleRect[4] = {0, 0, 10, 10}; // left, top, right, bottom
        int32_t frameWidth = 10;
        int32_t frameHeight = 10;
        int32_t lastFrame = -1;
        int32_t type = 1;                  // knob
        int32_t padding[4] = {0, 0, 0, 0}; // left, right, top, bottom
    };
    struct SkinFont
    {
        std::wstring category;
        std::wstring face = L"Arial";
        int32_t size = 12;
        int32_t colour = 0;
        int32_t background = -1;
        int32_t flags = 1;
    };
    struct Skin
    {
        std::wstring name;
        std::vector<SkinImage> images;
        std::vector<SkinFont> fonts;
    };

    // What the archive's head carries about the plug-in, with the skin block. A new writer's head
    // names a test plug-in: a synth with 64 programs and a 400 x 300 panel.
    struct Header : ProjectHead
    {
        Header();
        // Written as the skin block when not empty.
        std::vector<Skin> skins;
    };

    // What a "Step Sequencer" or "Drum Sequencer" module stores. Patterns not given keep a new module's
    // defaults (16 steps: the default step, or the drum groove).
    struct SequencerStep
    {
        int32_t note = 48;
        int32_t velocity = 100;
        int32_t flag = 1;
        int32_t modulation = 0;
        bool tie = false;
    };
    struct SequencerData
    {
        float tempo = 120.0f;
        bool songMode = false;
        std::vector<int32_t> song{1}; // at most 100 slots
        int32_t currentPattern = 1;
        std::vector<std::vector<int32_t>> drumPatterns;       // per pattern, its step masks
        std::vector<std::vector<SequencerStep>> stepPatterns; // per pattern, its steps
        // The older step record (class CStepSeq) instead of the current one.
        bool legacyStepRecord = false;
        int32_t panelRect[4] = {10, 10, 100, 100};
    };

    // What a "VST Plugin" module stores of its hosted plug-in: the library's file name (looked up in the
    // data folder), its id, then its programs either as parameter values or, in chunk form, one state
    // chunk for the bank and only the names per program.
    struct HostedProgram
    {
        std::wstring name;
        std::vector<float> values; // parameter form; written as exactly parameterCount values
    };
    struct HostedPluginData
    {
        std::wstring fileName;
        int32_t uniqueId = 0;
        bool chunks = false;
        int32_t parameterCount = 0;
        int32_t currentProgram = 0;
        std::vector<uint8_t> chunk;
        std::vector<HostedProgram> programs{HostedProgram{}};
        // Per parameter; only files older than 111000 read them.
        std::vector<int32_t> automationIds;
    };

    // The root container is made at once, of the catalogue's type "Container", titled "Main".
    explicit ProjectWriter(ModuleRegistry& registry);
    ~ProjectWriter();
    ProjectWriter(const ProjectWriter&) = delete;
    ProjectWriter& operator=(const ProjectWriter&) = delete;

    Header& GetHeader() { return m_header; }
    Container* Root() const { return m_root; }

    // A container of type "Container" inside parent.
    Container* AddContainer(Container* parent, const std::wstring& title);
    // A module of a catalogue type inside parent, with one plug per pin of the type in plug order.
    Module* AddModule(Container* parent, const std::wstring& typeId, const std::wstring& title);

    // Plugs of a module by position in plug order, or the first with that name (null when none).
    Plug* PlugAt(Module* module, size_t index) const;
    Plug* PlugNamed(Module* module, const std::wstring& name) const;
    // The plug of a pin by its type's name and direction (0 input, 1 output), for pins named twice.
    Plug* PlugNamed(Module* module, const std::wstring& name, int32_t direction) const;
    size_t PlugCount(Module* module) const;

    // A wire from an output plug to an input plug of modules in the same container. Only wires the
    // editor lets a user draw are made: any other throws std::invalid_argument with the editor's reason.
    void Connect(Plug* from, Plug* to);
    // A wire as a stored project may hold it, also one the editor would refuse (a module wired to
    // itself, such as a container's input handed straight to its output), for the reader's and the
    // engine's tests.
    void ConnectAsStored(Plug* from, Plug* to);
    // Pairs the spare IO plugs of a container and of its IO module (a module whose type has flag 4):
    // the container's plug takes the direction given (0 input, 1 output) and the IO module's the other;
    // both take the datatype and name, and each module gets a new spare. Returns (outer, inner).
    std::pair<Plug*, Plug*> PairContainerIo(Container* container, Module* ioModule,
                                            int32_t containerDirection, int32_t datatype,
                                            const std::wstring& name);
    // Per-plug changes, stored as decorators in the plug's chain.
    void SetPlugName(Plug* plug, const std::wstring& name);
    void SetPlugDefault(Plug* plug, const std::wstring& text);

    // Handles are drawn 1, 2, 3 ... in creation order unless set.
    void SetHandle(Module* module, int32_t handle);
    int32_t GetHandle(const Module* module) const;
    static Module* AsModule(Container* container);
    void SetDisabled(Module* module, bool disabled);
    // The panel rectangle that modules stored as CUG2 (callback-registered and SDK3 types), the panel
    // controls (stored under the document class their type makes, e.g. Ctl_Combo or Ctl_FreqAn, each
    // from the file version its class reads it), the SoundFont modules and "VST Plugin" carry; other
    // modules store none.
    void SetPanelRect(Module* module, int32_t left, int32_t top, int32_t right, int32_t bottom);
    static bool StoresPanelRect(const Module* module);
    void SetHideUnwiredPins(Container* container, bool hide);
    // Damaged shapes, for tests of the reader. The stored direction of an IO plug as given, also one no
    // reader accepts; a module left out of its container's child list (still written where another
    // record refers to it); a module listed once more, as a child of parent (itself or a descendant).
    void SetStoredDirection(Plug* plug, int32_t direction);
    void Unlist(Module* module);
    void ListAgain(Container* parent, Module* module);
    // The "File Name" text of a "Soundfont Oscillator" or "Soundfont Player" module: the file's path (on
    // disk, or the name of an embedded file), then optionally the per-channel selection text; throws for
    // any other module. The module's record also stores a panel rectangle from file version 111000 on.
    void SetSoundfontFileName(Module* module, const std::wstring& text);
    // The stored patterns of a sequencer module (one whose type makes a sequencer document); throws for
    // any other module.
    SequencerData& Sequencer(Module* module);
    // A per-module host control (voice allocation mode, polyphony, reserve voices, oversampling rate or
    // filter) of a container, stored as the value the root's preset manager holds for it. Setting one
    // twice keeps the last value; any other host control is refused. Needs file version 120243 or later.
    void SetHostControl(Container* container, int32_t hostControlId, int32_t value);
    void SetPolyphony(Container* container, int32_t voices);
    void SetReserveVoices(Container* container, int32_t voices);

    // The value a module's parameter holds in one program (0 ... 127), as a text of the parameter's
    // datatype; the other programs hold the parameter's default (a parameter that keeps one value for
    // every program plays program 0's). Written from the current file version on, for every module that
    // has parameters, with a panel view or without.
    void SetParameterValue(Module* module, int32_t parameterId, int32_t program, const std::wstring& text);
    // The module's parameters left out of the preset manager, as projects hold them that were written
    // before the module's type had those parameters: the load makes them with their defaults.
    void StoreWithoutParameters(Module* module);

    // The name of the skin the container's panel is drawn with ("default" unless set).
    void SetSkinName(Container* container, const std::wstring& name);

    // The stored state of a "VST Plugin" module's guest; throws for any other module. The record also
    // carries the panel rectangle (SetPanelRect) from file version 111000 on.
    HostedPluginData& HostedPlugin(Module* module);
    // One more plug of a module's pin that repeats itself (a hosted plug-in's audio input or output),
    // after the pin's last plug; throws when the module has no plug of that name.
    Plug* AddRepeatedPlug(Module* module, const std::wstring& pinName);

    void AddEmbeddedFile(const std::wstring& name, std::vector<uint8_t> bytes);

    // The archive bytes.
    std::vector<uint8_t> Write() const;
    std::vector<uint8_t> Write(int32_t fileVersion) const;
    // The same bytes, and into *fields every field written, in file order (off when null).
    std::vector<uint8_t> Write(int32_t fileVersion, std::vector<ProjectField>* fields) const;
    // The bytes as the plug-in file carries them (scrambled).
    std::vector<uint8_t> WriteScrambled() const;

private:
    struct Records;
    class ParameterManagers;

    Module_Info* FindType(const std::wstring& typeId) const;
    project_writer::ModuleTypeRecordWriter* TypeRecord(const Module_Info* type);
    Module* MakeModule(Container* parent, Module_Info* type, const std::wstring& title, bool container);
    // One plug per pin of the module's type, in the reader's plug order.
    void AddTypePlugs(Module* module);
    Plug* MakeSpareLike(Module* module, Plug* spare);

    // The steps of Write, in archive order after the version.
    void WriteEmbeddedFiles(CArchive& ar, int32_t version) const;
    void WriteHead(CArchive& ar, int32_t version,
                   std::vector<std::unique_ptr<project_writer::RecordWriter>>& skinRecords) const;
    void WritePluginIdentity(CArchive& ar, int32_t version,
                             std::vector<std::unique_ptr<project_writer::RecordWriter>>& skinRecords) const;
    void WritePatch(CArchive& ar, int32_t version) const;

    ModuleRegistry& m_registry;
    Header m_header;
    std::unique_ptr<Records> m_records;
    Container* m_root = nullptr;
    int32_t m_nextHandle = 1;
};
