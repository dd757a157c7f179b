// Every module type of the catalogue that keeps a value or a text, one of each in one bound plug-in, given
// values other than its defaults in three of four programs: each saved form (the project, a bank chunk,
// program chunks, .fxp and .fxb files) carries them into a fresh instance restored with its editor closed
// or open. Each program of the restored instance holds, shows the host, plays and draws what the saved one
// did, and saves again what the saved one saves. Every audio input of a walked module takes the host's
// "Gate" slider, raised for a note in each program; a voice source plays the host's note held with it. The
// types come from the catalogue: a new one joins by itself; one that cannot take part, and a check that meets
// a known gap, is named below with the reason, and each is a skipped row of its own. The walk runs twice:
// with the values set on the parameters, and with them given as a user and a host give them (the panel
// control, the host's setParameter, and a host calling from a second thread).

#include "shell/HandTick.h"
#include "shell/PluginFixture.h"
#include "shell/SoundfontLevelPresets.h"

#include "catalogue/ModuleRegistry.h"
#include "catalogue/Module_Info.h"
#include "catalogue/ParameterDescription.h"
#include "core/EnumList.h"
#include "core/PinFlags.h"
#include "core/TypedValue.h"
#include "document/CContainer.h"
#include "document/Ctl_Soundfont_base.h"
#include "gui/Skins.h"
#include "panel/CControl.h"
#include "panel/Ctl_WaveShape.h"
#include "platform/windows/Window.h"
#include "presets/CPatchManager.h"
#include "presets/PatchParameter_base.h"
#include "shell/LoadTimeRegistrations.h"
#include "support/EveryModuleProject.h"
#include "support/ModuleSearch.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace catalogue_walk
{
using namespace plugin_test;

constexpr int32_t kBlock = 256;
constexpr int32_t kPrograms = 4; // values in the first three; the last keeps the defaults
constexpr int32_t kGivenPrograms = 3;
constexpr int32_t kCellWidth = 190;
constexpr int32_t kCellHeight = 150;
constexpr int32_t kCellsPerRow = 4;
// The stimulus every audio input of a walked module takes: the "Gate" slider's value as the host sets it
// (3 V while a note is held, so that a shaper stays inside its shape and an envelope opens).
constexpr float kGateHeld = 0.3f;
// The slider glides to 0: the gate is low again, and an envelope released, only after some blocks.
constexpr int kLowBlocks = 20;
// The note the host holds with the gate, for the voice sources.
constexpr uint8_t kNote = 60;

// Types that cannot take part, with the reason.
const std::map<std::wstring, std::string> kLeftOut = {};

// Faces that show more than the program's value: their pictures depend on what was shown before, so they
// are not compared. Known gap.
const std::map<std::wstring, std::string> kFaceGaps = {};

// Types whose value, given in the running instance as a restored state gives it, reaches neither the sound
// nor the face: the restored state is still compared with the saved one, but not with the untouched one.
const std::map<std::wstring, std::string> kUnplayedGaps = {};

// Values for texts that a module reads as a drawing or a formula; other texts take plain words.
const std::map<std::wstring, std::vector<std::wstring>> kTextValues = {
    {L"Multistage Env",
     {L"(0.001,1)S(0.002,0.2)(0.003,0)", L"(0.001,1)S(0.002,0.6)(0.003,0)",
      L"(0.001,1)S(0.002,0.4)(0.003,0)"}},
    {L"WaveShaper",
     {L"(-5.0,-2.5)(-1.0,-0.5)(0.0,0.0)(1.0,0.5)(5.0,2.5)", L"(-5.0,5.0)(0.0,0.0)(5.0,-5.0)",
      L"(-5.0,-1.0)(0.0,1.0)(5.0,3.0)"}},
    {L"WaveShaper2", {L"2 * x", L"x / 2", L"x - 1"}},
    // The font the project carries; the name is kept for every program.
    {L"Soundfont Oscillator", {L"levels.sf2", L"levels.sf2", L"levels.sf2"}},
    {L"Soundfont Player", {L"levels.sf2", L"levels.sf2", L"levels.sf2"}},
};

// A type whose list comes from what its output is wired to: the input it feeds, on a module of its own.
const std::map<std::wstring, std::pair<std::wstring, std::wstring>> kListFrom = {
    {L"List Entry", {L"VCA", L"Response Curve"}},
};

// A type that takes its list from a list wired to an input: the module whose list output feeds it, and the
// plugs at both ends.
struct ListInto
{
    std::wstring sourceType;
    std::wstring sourcePlug;
    std::wstring inputPlug;
};
const std::map<std::wstring, ListInto> kListInto = {
    {L"PatchMemListIn_B", {L"System Command2", L"Command", L"List Out"}},
};

bool KeepsAValue(const ParameterDescription& d)
{
    return (d.flags & ParameterDescription::kPersistent) != 0 && !d.setByDsp;
}

// Every product type with a document side that keeps a value, in id order; `leftOut` receives those
// left out that the catalogue holds.
std::vector<Module_Info*> WalkedTypes(std::set<std::wstring>* leftOut = nullptr)
{
    EnsureRegistered();
    ModuleRegistry product;
    RegisterBuiltInModules(product);
    std::vector<Module_Info*> types;
    for (const auto& [id, type] : ModuleRegistry::Instance().Modules())
    {
        if (product.Find(id) == nullptr || type->GetDocumentFactory() == nullptr)
            continue;
        bool keeps = false;
        for (const auto& [parameterId, description] : type->Parameters())
            keeps = keeps || KeepsAValue(*description);
        if (!keeps)
            continue;
        if (kLeftOut.count(id) != 0)
        {
            if (leftOut)
                leftOut->insert(id);
            continue;
        }
        types.push_back(type);
    }
    return types;
}

std::wstring Title(const Module_Info* type)
{
    return L"Walk " + type->GetUniqueId();
}

std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// The value texts a parameter takes in programs 0, 1 and 2: spread over its range or list, or words.
std::vector<std::wstring> GivenValues(const Module_Info* type, PatchParameter_base* parameter)
{
    const int32_t datatype = parameter->FieldDatatype(FT_VALUE);
    std::vector<std::wstring> values;
    if (datatype == DT_TEXT)
    {
        const auto found = kTextValues.find(type->GetUniqueId());
        if (found != kTextValues.end())
            return found->second;
        for (int32_t p = 0; p < kGivenPrograms; ++p)
            values.push_back(L"walk " + std::to_wstring(p + 1));
        return values;
    }
    if (datatype == DT_FLOAT)
    {
        const double low = parameter->GetValueAsDouble(FT_RANGE_LO, 0, -1);
        const double high = parameter->GetValueAsDouble(FT_RANGE_HI, 0, -1);
        for (double at : {0.25, 0.5, 0.75})
            values.push_back(std::to_wstring(low + (high - low) * at));
        return values;
    }
    if (datatype == DT_BOOL)
        return {L"1", L"0", L"1"};
    // Without a list any number stands; with one, its entries other than the default, in turn.
    const std::wstring list = parameter->GetFieldAsWideText(FT_ENUM_LIST, 0, -1);
    const RawBytes byDefault = parameter->DefaultBytes();
    std::vector<int32_t> entries;
    it_enum_list it(list);
    for (it.First(); !it.IsDone() && entries.size() < size_t(kGivenPrograms); it.Next())
    {
        if (ValueToRaw(it.Current().value) != byDefault)
            entries.push_back(it.Current().value);
    }
    for (int32_t p = 0; p < kGivenPrograms; ++p)
    {
        const int32_t value = entries.empty() ? p + 1 : entries[size_t(p) % entries.size()];
        values.push_back(std::to_wstring(value));
    }
    return values;
}

RawBytes ValueBytes(int32_t datatype, const std::wstring& text)
{
    switch (datatype)
    {
        case DT_FLOAT:
            return ValueToRaw(float(std::stod(text)));
        case DT_BOOL:
            return ValueToRaw(std::stoi(text) != 0);
        case DT_TEXT:
            return WStringRawCopy(text);
        default:
            return ValueToRaw(int32_t(std::stoi(text)));
    }
}

struct Walked
{
    Module_Info* type;
    int32_t channel = -1; // the plug-in output its sound reaches; -1 for a type that makes none
    int32_t cell = -1;    // its place on the panel; -1 for a type without a panel face
    std::map<int32_t, std::vector<std::wstring>> values; // per kept parameter id, programs 0 ... 2
};

// A panel module in a cell of its own, tall enough for a skinned slider's title, track and readout.
void PlaceInCell(ProjectWriter& writer, ProjectWriter::Module* module, int32_t cell)
{
    const int32_t left = (cell % kCellsPerRow) * kCellWidth;
    const int32_t top = (cell / kCellsPerRow) * kCellHeight;
    writer.SetPanelRect(module, left + 5, top + 5, left + kCellWidth - 5, top + kCellHeight - 5);
}

// The project: a patch automator, the host's "Gate" slider, and one module of every walked type at its
// cell of the panel, its audio inputs fed from the gate and its first audio output on a channel of its
// own. With `withValues`, the project holds each walked module's values.
std::vector<uint8_t> WalkProject(std::vector<Walked>& walked, bool withValues)
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvWk";
    writer.GetHeader().pluginFlags = 1;
    writer.GetHeader().programCount = kPrograms;
    writer.GetHeader().editorWidth = kCellWidth * kCellsPerRow;
    writer.AddEmbeddedFile(L"levels.sf2", soundfont_levels::LevelFont(4000, 1000, 3000, {{54, 3}}));
    auto* top = writer.AddContainer(writer.Root(), L"Top");
    writer.AddModule(top, L"KV Patch Automator", L"Automator");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    ProjectWriter::Plug* midiIn = writer.PairContainerIo(top, io, 0, DT_MIDI, L"MIDI In").second;
    auto* gate = writer.AddModule(top, L"Slider", L"Gate");
    ProjectWriter::Plug* stimulus = writer.PlugNamed(gate, L"Signal Out");
    int32_t channels = 0;
    int32_t cells = 0;
    for (Walked& w : walked)
    {
        // A voice source makes its container a voice container: it takes one of its own, played by the
        // host's notes, its first audio output on a channel of its own. Its face stands on that
        // container's panel, not on the one the walk draws.
        if ((w.type->GetFlags() & kModuleFlagVoiceSource) != 0)
        {
            auto out = writer.PairContainerIo(top, io, 1, DT_AUDIO, Title(w.type));
            const VoicePlugs voice = AddVoice(writer, top, midiIn, out.second);
            auto* module = writer.AddModule(voice.voice, w.type->GetUniqueId(), Title(w.type));
            bool emitted = false;
            for (const auto& [id, pin] : w.type->DspPins())
            {
                if (pin->IsGuiPin())
                    continue;
                if (pin->GetDatatype() == DT_MIDI && pin->GetDirection() == 0)
                    writer.Connect(voice.midiIn, writer.PlugNamed(module, pin->GetName(), 0));
                else if (pin->GetDatatype() == DT_AUDIO && pin->GetDirection() != 0 && !emitted)
                {
                    writer.Connect(writer.PlugNamed(module, pin->GetName(), 1), voice.audioOut);
                    w.channel = channels++;
                    emitted = true;
                }
            }
            if (withValues)
            {
                for (const auto& [parameterId, texts] : w.values)
                    for (int32_t p = 0; p < kGivenPrograms; ++p)
                        writer.SetParameterValue(module, parameterId, p, texts[size_t(p)]);
            }
            continue;
        }
        auto* module = writer.AddModule(top, w.type->GetUniqueId(), Title(w.type));
        if ((w.type->GetFlags() & kModuleFlagPanelView) != 0)
        {
            w.cell = cells++;
            PlaceInCell(writer, module, w.cell);
        }
        bool emitted = false;
        for (const auto& [id, pin] : w.type->DspPins())
        {
            if (pin->IsGuiPin() || pin->GetDatatype() != DT_AUDIO)
                continue;
            if (pin->GetDirection() == 0)
                writer.Connect(stimulus, writer.PlugNamed(module, pin->GetName(), 0));
            else if (!emitted && every_module::MakesSound(*w.type))
            {
                auto out = writer.PairContainerIo(top, io, 1, DT_AUDIO, Title(w.type));
                writer.Connect(writer.PlugNamed(module, pin->GetName(), 1), out.second);
                w.channel = channels++;
                emitted = true;
            }
        }
        if (const auto list = kListFrom.find(w.type->GetUniqueId()); list != kListFrom.end())
        {
            auto* listed = writer.AddModule(top, list->second.first, Title(w.type) + L" List");
            for (const auto& [id, pin] : w.type->GuiPins())
            {
                if ((pin->GetFlags() & kPinFlagAutoConfigureParameter) != 0)
                    writer.Connect(writer.PlugNamed(module, pin->GetName(), 1),
                                   writer.PlugNamed(listed, list->second.second));
            }
            for (const auto& [id, pin] : w.type->DspPins())
            {
                if ((pin->GetFlags() & kPinFlagAutoConfigureParameter) != 0)
                    writer.Connect(writer.PlugNamed(module, pin->GetName(), 1),
                                   writer.PlugNamed(listed, list->second.second));
            }
        }
        if (const auto into = kListInto.find(w.type->GetUniqueId()); into != kListInto.end())
        {
            auto* source = writer.AddModule(top, into->second.sourceType, Title(w.type) + L" List");
            writer.Connect(writer.PlugNamed(source, into->second.sourcePlug),
                           writer.PlugNamed(module, into->second.inputPlug));
        }
        if (withValues)
        {
            for (const auto& [parameterId, texts] : w.values)
                for (int32_t p = 0; p < kGivenPrograms; ++p)
                    writer.SetParameterValue(module, parameterId, p, texts[size_t(p)]);
        }
    }
    // The gate in a cell of its own, so that no face it draws falls into a walked one.
    PlaceInCell(writer, gate, cells);
    writer.GetHeader().editorHeight = (cells / kCellsPerRow + 1) * kCellHeight;
    return writer.Write();
}

// What one program of an instance holds, shows the host, plays and draws, per walked type.
struct ProgramView
{
    std::map<std::wstring, std::vector<RawBytes>> values; // per type: each kept parameter's bytes
    std::map<std::wstring, std::vector<std::string>> displays;
    std::map<std::wstring, float> sound;
    std::map<std::wstring, std::vector<uint32_t>> face;
};

enum class Form
{
    Project,
    BankChunk,
    ProgramChunk,
    ProgramFile,
    BankFile,
};

const char* FormName(Form form)
{
    const char* names[] = {"Project", "BankChunk", "ProgramChunk", "ProgramFile", "BankFile"};
    return names[int(form)];
}

class CatalogueSavedForms : public PluginFixture<::testing::TestWithParam<Form>>
{
protected:
    void SetUp() override
    {
        // Faces drawn in the skin the plug-in ships with: without one, skin text is black on the panel.
        UseInstalledSkins();
        for (Module_Info* type : WalkedTypes())
            walked.push_back(Walked{type, -1, -1, {}});
        ASSERT_FALSE(walked.empty());
        folder = std::filesystem::temp_directory_path() /
                 ("kv-catalogue-walk-" + std::to_string(::getpid()) + "-" + FormName(GetParam()));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override
    {
        for (auto& r : restored)
            CloseEditor(*r);
        restored.clear();
        restoredFiles.clear();
        if (plugin)
            CloseEditor(*plugin);
        editor = nullptr;
        PluginFixture::TearDown();
        SkinManager::Instance().DeleteAll();
        SkinManager::Instance().SetRootFolder(L"");
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    static void Start(PluginUnderTest& p)
    {
        p->setSampleRate(44100.0f);
        p->setBlockSize(kBlock);
        p->resume();
        p.Block(kBlock, 0.0f);
    }
    static AEffect* Effect(PluginUnderTest& p) { return p->getAeffect(); }
    static void SetProgram(PluginUnderTest& p, int32_t program)
    {
        Effect(p)->dispatcher(Effect(p), effSetProgram, 0, program, nullptr, 0.0f);
    }
    static void OpenEditor(PluginUnderTest& p)
    {
        ASSERT_EQ(Effect(p)->dispatcher(Effect(p), effEditOpen, 0, 0, nullptr, 0.0f), 1);
        Effect(p)->dispatcher(Effect(p), effEditIdle, 0, 0, nullptr, 0.0f);
    }
    static void CloseEditor(PluginUnderTest& p)
    {
        auto* shown = p.Get() != nullptr ? dynamic_cast<kv_vst_editor*>(p->getEditor()) : nullptr;
        if (shown != nullptr && shown->HostWindow() != nullptr)
            Effect(p)->dispatcher(Effect(p), effEditClose, 0, 0, nullptr, 0.0f);
    }
    static PatchParameter_base* ParameterOf(PluginUnderTest& p, const Module_Info* type, int32_t id)
    {
        CUG* module = FindTitled(p->TopContainer(), Title(type));
        return module != nullptr ? p->PatchManager()->FindParameter(module, id) : nullptr;
    }
    int32_t GateIndex(PluginUnderTest& p)
    {
        CUG* gate = FindTitled(p->TopContainer(), L"Gate");
        PatchParameter_base* parameter = gate ? p->PatchManager()->FindParameter(gate, 0) : nullptr;
        return parameter != nullptr ? parameter->vstIndex : -1;
    }

    // The original instance, each walked module given its values in programs 0 ... 2 as the host or the
    // editor gives a value: into the program chosen.
    void StartOriginal()
    {
        LoadPlugin(WalkProject(walked, false));
        ASSERT_FALSE(HasFatalFailure());
        Start(*plugin);
        // What it plays and draws before it is given any value.
        OpenEditor(*plugin);
        untouched = View(*plugin, 0);
        CloseEditor(*plugin);
        for (Walked& w : walked)
        {
            for (const auto& [id, description] : w.type->Parameters())
            {
                if (!KeepsAValue(*description))
                    continue;
                PatchParameter_base* parameter = ParameterOf(*plugin, w.type, id);
                ASSERT_NE(parameter, nullptr) << Narrow(Title(w.type));
                w.values[id] = GivenValues(w.type, parameter);
            }
        }
        for (int32_t p = 0; p < kGivenPrograms; ++p)
        {
            SetProgram(*plugin, p);
            for (Walked& w : walked)
            {
                for (const auto& [id, texts] : w.values)
                {
                    PatchParameter_base* parameter = ParameterOf(*plugin, w.type, id);
                    const RawBytes bytes = ValueBytes(parameter->FieldDatatype(FT_VALUE), texts[size_t(p)]);
                    EXPECT_NE(bytes, parameter->DefaultBytes())
                        << Narrow(Title(w.type)) << ": a value other than the default";
                    parameter->SetField(FT_VALUE, bytes.data(), int32_t(bytes.size()), 0, -1);
                }
            }
        }
        plugin->Block(kBlock, 0.0f);
    }

    // Program p of an instance, chosen by the host.
    ProgramView View(PluginUnderTest& p, int32_t program)
    {
        ProgramView view;
        SetProgram(p, program);
        AEffect* e = Effect(p);
        const int32_t gate = GateIndex(p);
        EXPECT_GE(gate, 0);
        // A note held over a few blocks and let go: what each module plays while the note holds.
        p->setParameter(gate, 0.0f);
        for (int b = 0; b < kLowBlocks; ++b)
            p.Block(kBlock, 0.0f);
        p->setParameter(gate, kGateHeld);
        HostEvents on({MidiEvent(0, 0x90, kNote, 100)});
        p->processEvents(on.Get());
        std::vector<std::vector<float>> held;
        for (int b = 0; b < 8; ++b)
            held = p.Block(kBlock, 0.0f);
        p->setParameter(gate, 0.0f);
        HostEvents off({MidiEvent(0, 0x80, kNote, 0)});
        p->processEvents(off.Get());
        for (int b = 0; b < 4; ++b)
            p.Block(kBlock, 0.0f);
        WindowScript::Image picture;
        auto* shown = dynamic_cast<kv_vst_editor*>(p->getEditor());
        if (shown != nullptr && shown->HostWindow() != nullptr)
        {
            e->dispatcher(e, effEditIdle, 0, 0, nullptr, 0.0f);
            picture = WindowScript::Capture(shown->HostWindow());
        }
        for (const Walked& w : walked)
        {
            const std::wstring& id = w.type->GetUniqueId();
            for (const auto& [parameterId, texts] : w.values)
            {
                PatchParameter_base* parameter = ParameterOf(p, w.type, parameterId);
                if (parameter == nullptr)
                {
                    ADD_FAILURE() << Narrow(id) << ": no parameter " << parameterId;
                    continue;
                }
                view.values[id].push_back(
                    parameter->GetValueBytes(0, parameter->IsSingleProgram() ? 0 : program));
                if (parameter->vstIndex >= 0)
                {
                    char text[80] = {};
                    e->dispatcher(e, effGetParamDisplay, parameter->vstIndex, 0, text, 0.0f);
                    view.displays[id].push_back(std::string(text) + " at " +
                                                std::to_string(p->getParameter(parameter->vstIndex)));
                }
            }
            if (w.channel >= 0 && size_t(w.channel) < held.size())
                view.sound[id] = held[size_t(w.channel)].back();
            if (w.cell >= 0 && !picture.pixels.empty())
            {
                const int32_t left = (w.cell % kCellsPerRow) * kCellWidth;
                const int32_t top = (w.cell / kCellsPerRow) * kCellHeight;
                for (int32_t y = top; y < std::min(top + kCellHeight, picture.height); ++y)
                    for (int32_t x = left; x < std::min(left + kCellWidth, picture.width); ++x)
                        view.face[id].push_back(picture.At(x, y));
            }
        }
        return view;
    }

    std::vector<ProgramView> Views(PluginUnderTest& p)
    {
        std::vector<ProgramView> views;
        for (int32_t program = 0; program < kPrograms; ++program)
            views.push_back(View(p, program));
        return views;
    }

    static std::vector<uint8_t> BankChunk(PluginUnderTest& p)
    {
        SetProgram(p, 0);
        void* data = nullptr;
        const auto size = Effect(p)->dispatcher(Effect(p), effGetChunk, 0, 0, &data, 0.0f);
        return size > 0
                   ? std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size)
                   : std::vector<uint8_t>{};
    }

    // A fresh instance that takes the saved state of the original by the form under test, its editor
    // open while it does or not.
    PluginUnderTest& Restored(bool editorOpen)
    {
        const Form form = GetParam();
        restoredFiles.push_back(std::make_unique<BoundFile>(WalkProject(walked, form == Form::Project)));
        restored.push_back(std::make_unique<PluginUnderTest>(*restoredFiles.back()));
        PluginUnderTest& r = *restored.back();
        EXPECT_NE(r.Get(), nullptr);
        if (r.Get() == nullptr)
            return r;
        Start(r);
        if (editorOpen)
            OpenEditor(r);
        AEffect* from = effect;
        AEffect* into = Effect(r);
        const bool perProgram = form == Form::ProgramChunk || form == Form::ProgramFile;
        // A program form carries the program chosen: each is saved and restored in its own program.
        for (int32_t program : perProgram ? std::vector<int32_t>{0, 1, 2} : std::vector<int32_t>{1})
        {
            SetProgram(*plugin, program);
            SetProgram(r, program);
            const std::filesystem::path path = folder / (perProgram ? "state.fxp" : "state.fxb");
            switch (form)
            {
                case Form::Project:
                    break;
                case Form::BankChunk:
                case Form::ProgramChunk:
                {
                    void* data = nullptr;
                    const auto size = from->dispatcher(from, effGetChunk, perProgram ? 1 : 0, 0, &data, 0.0f);
                    EXPECT_GT(size, 0);
                    std::vector<uint8_t> chunk(static_cast<uint8_t*>(data),
                                               static_cast<uint8_t*>(data) + size);
                    EXPECT_EQ(into->dispatcher(into, effSetChunk, perProgram ? 1 : 0, VstIntPtr(chunk.size()),
                                               chunk.data(), 0.0f),
                              1);
                    break;
                }
                case Form::ProgramFile:
                case Form::BankFile:
                    EXPECT_TRUE((*plugin)->TopContainer()->SaveFxFile(perProgram, path.wstring()));
                    EXPECT_TRUE(r->TopContainer()->LoadFxFile(perProgram, path.wstring()));
                    break;
            }
            r.Block(kBlock, 0.0f);
        }
        return r;
    }

    // The saved form restored into fresh instances, with the editor closed and open, each program
    // compared with the original.
    void CompareEveryRestoredInstance();

    std::vector<Walked> walked;
    ProgramView untouched;
    std::filesystem::path folder;
    std::vector<std::unique_ptr<BoundFile>> restoredFiles;
    std::vector<std::unique_ptr<PluginUnderTest>> restored;
};

TEST_P(CatalogueSavedForms, EachTypeHoldsShowsPlaysAndDrawsEveryProgramAsBeforeTheSave)
{
    StartOriginal();
    ASSERT_FALSE(HasFatalFailure());
    CompareEveryRestoredInstance();
}

void CatalogueSavedForms::CompareEveryRestoredInstance()
{
    std::vector<ProgramView> closed = Views(*plugin);
    OpenEditor(*plugin);
    std::vector<ProgramView> open = Views(*plugin);
    const std::vector<uint8_t> savedAgain = BankChunk(*plugin);
    for (const Walked& w : walked)
    {
        const std::wstring& id = w.type->GetUniqueId();
        // The values given reach what plays and what is drawn: a walk that compares defaults shows nothing.
        if (kUnplayedGaps.count(id) != 0)
            continue;
        if (w.channel >= 0)
        {
            EXPECT_NE(closed[1].sound.at(id), untouched.sound.at(id)) << Narrow(id) << " plays its value";
        }
        if (w.cell >= 0)
        {
            EXPECT_NE(open[1].face.at(id), untouched.face.at(id)) << Narrow(id) << " draws its value";
        }
    }

    for (bool editorOpen : {false, true})
    {
        SCOPED_TRACE(editorOpen ? "restored with the editor open" : "restored with the editor closed");
        PluginUnderTest& r = Restored(editorOpen);
        ASSERT_FALSE(HasFatalFailure());
        if (!editorOpen)
        {
            std::vector<ProgramView> views = Views(r);
            for (int32_t program = 0; program < kPrograms; ++program)
            {
                SCOPED_TRACE("program " + std::to_string(program) + ", editor closed");
                for (const Walked& w : walked)
                {
                    const std::wstring& id = w.type->GetUniqueId();
                    SCOPED_TRACE(Narrow(id));
                    EXPECT_EQ(views[size_t(program)].values[id], closed[size_t(program)].values[id])
                        << "values";
                    EXPECT_EQ(views[size_t(program)].displays[id], closed[size_t(program)].displays[id])
                        << "host displays";
                    if (w.channel >= 0)
                    {
                        EXPECT_NEAR(views[size_t(program)].sound[id], closed[size_t(program)].sound[id], 1e-5)
                            << "sound";
                    }
                }
            }
            OpenEditor(r);
        }
        std::vector<ProgramView> views = Views(r);
        for (int32_t program = 0; program < kPrograms; ++program)
        {
            SCOPED_TRACE("program " + std::to_string(program) + ", editor open");
            for (const Walked& w : walked)
            {
                const std::wstring& id = w.type->GetUniqueId();
                SCOPED_TRACE(Narrow(id));
                EXPECT_EQ(views[size_t(program)].values[id], open[size_t(program)].values[id]) << "values";
                EXPECT_EQ(views[size_t(program)].displays[id], open[size_t(program)].displays[id])
                    << "host displays";
                if (w.channel >= 0)
                {
                    EXPECT_NEAR(views[size_t(program)].sound[id], open[size_t(program)].sound[id], 1e-5)
                        << "sound";
                }
                if (w.cell >= 0 && kFaceGaps.count(id) == 0)
                {
                    EXPECT_TRUE(views[size_t(program)].face[id] == open[size_t(program)].face[id]) << "face";
                }
            }
        }
        EXPECT_EQ(BankChunk(r), savedAgain)
            << "saved again, the restored instance saves what the original did";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryForm, CatalogueSavedForms,
                         ::testing::Values(Form::Project, Form::BankChunk, Form::ProgramChunk,
                                           Form::ProgramFile, Form::BankFile),
                         [](const ::testing::TestParamInfo<Form>& info) { return FormName(info.param); });

// The same walk with each value given as a user or a host gives it, not set on the parameter: program 0
// through the module's panel control (its typed-value road; a SoundFont module's bank menu), program 1 by the
// host's setParameter on its GUI thread, program 2 by a host that chooses the program, sets the values and
// reads a chunk from another thread. A text the host cannot set goes through the panel control in every
// program. Every saved form of the result comes back as before.
class CatalogueSavedFormsRoadsThreads : public CatalogueSavedForms
{
protected:
    void TearDown() override
    {
        CatalogueSavedForms::TearDown();
        ThawGuiTimer();
    }

    // A normalised value whose stored form differs from the default and from the one before.
    static bool HostValue(PatchParameter_base* parameter, int32_t program, float& normalised, RawBytes& bytes)
    {
        static const float kTried[kGivenPrograms][4] = {
            {0.25f, 0.75f, 1.0f, 0.0f}, {0.75f, 0.25f, 0.0f, 1.0f}, {1.0f, 0.5f, 0.0f, 0.25f}};
        for (float n : kTried[program])
        {
            RawBytes b;
            if (parameter->NormalizedToValueBytes(n, b) && b != parameter->DefaultBytes())
            {
                normalised = n;
                bytes = b;
                return true;
            }
        }
        return false;
    }

    // Through the module's panel control as the user types it; false for a module without one.
    bool ThroughTheFace(Walked& w, int32_t id, const std::wstring& text)
    {
        CUG* module = FindTitled((*plugin)->TopContainer(), Title(w.type));
        if (id != 0)
            return false;
        if (auto* control = dynamic_cast<CControl*>(module))
        {
            AsTheUser([&] { control->SetValueFromText(-1, text); });
            return true;
        }
        if (auto* shaper = dynamic_cast<Ctl_WaveShape*>(module))
        {
            AsTheUser([&] { shaper->SetShapeText(text); });
            return true;
        }
        if (auto* font = dynamic_cast<Ctl_Soundfont_base*>(module))
        {
            // The file as the text names it, then the user picks bank 2 in the face's menu: its first
            // playable preset plays.
            PatchParameter_base* parameter = ParameterOf(*plugin, w.type, id);
            const RawBytes given = ValueBytes(DT_TEXT, text);
            parameter->SetField(FT_VALUE, given.data(), int32_t(given.size()), 0, -1);
            AsTheUser([&] { font->ChooseMenuValue(Ctl_Soundfont_base::kMenuBank, 2); });
            return true;
        }
        return false;
    }

    // Through the face, or on the parameter for a module without one; `wanted` receives the value the
    // parameter then holds exactly (none from the face, which may round what is typed).
    void GiveThroughTheFace(Walked& w, int32_t id, PatchParameter_base* parameter, const std::wstring& text,
                            RawBytes& wanted)
    {
        if (ThroughTheFace(w, id, text))
            return;
        const RawBytes given = ValueBytes(parameter->FieldDatatype(FT_VALUE), text);
        parameter->SetField(FT_VALUE, given.data(), int32_t(given.size()), 0, -1);
        wanted = given;
    }

    // The stored value as a project holds it, exact for a number.
    static std::wstring ProjectText(int32_t datatype, const RawBytes& bytes)
    {
        switch (datatype)
        {
            case DT_FLOAT:
            {
                float value = 0.0f;
                std::memcpy(&value, bytes.data(), std::min(bytes.size(), sizeof(value)));
                wchar_t text[64];
                std::swprintf(text, 64, L"%.9g", double(value));
                return text;
            }
            case DT_BOOL:
                return !bytes.empty() && bytes[0] != 0 ? L"1" : L"0";
            case DT_TEXT:
                return RawToWString(bytes.data(), int32_t(bytes.size()));
            default:
            {
                int32_t value = 0;
                std::memcpy(&value, bytes.data(), std::min(bytes.size(), sizeof(value)));
                return std::to_wstring(value);
            }
        }
    }

    void StartOriginalByRoads()
    {
        FreezeGuiTimer();
        LoadPlugin(WalkProject(walked, false));
        ASSERT_FALSE(HasFatalFailure());
        Start(*plugin);
        OpenEditor(*plugin);
        untouched = View(*plugin, 0);
        CloseEditor(*plugin);
        for (Walked& w : walked)
        {
            for (const auto& [id, description] : w.type->Parameters())
            {
                if (!KeepsAValue(*description))
                    continue;
                PatchParameter_base* parameter = ParameterOf(*plugin, w.type, id);
                ASSERT_NE(parameter, nullptr) << Narrow(Title(w.type));
                w.values[id] = GivenValues(w.type, parameter);
            }
        }
        // What each road should store, per type, parameter and program; empty where the face decides
        // (a control may round what is typed).
        std::map<std::pair<std::wstring, int32_t>, std::vector<RawBytes>> expected;
        struct HostSet
        {
            int32_t index;
            float normalised;
        };
        std::vector<HostSet> onTheOtherThread;
        std::vector<std::pair<Walked*, int32_t>> afterTheOtherThread;
        for (int32_t p = 0; p < kGivenPrograms; ++p)
        {
            if (p < 2)
                SetProgram(*plugin, p);
            for (Walked& w : walked)
            {
                for (const auto& [id, texts] : w.values)
                {
                    PatchParameter_base* parameter = ParameterOf(*plugin, w.type, id);
                    std::vector<RawBytes>& wanted = expected[{w.type->GetUniqueId(), id}];
                    wanted.resize(kGivenPrograms);
                    const std::wstring& text = texts[size_t(p)];
                    float normalised = 0.0f;
                    RawBytes bytes;
                    const bool byHost = p > 0 && parameter->vstIndex >= 0 && !parameter->IsSingleProgram() &&
                                        HostValue(parameter, p, normalised, bytes);
                    if (byHost && p == 1)
                    {
                        (*plugin)->setParameter(parameter->vstIndex, normalised);
                        wanted[size_t(p)] = bytes;
                    }
                    else if (byHost)
                    {
                        onTheOtherThread.push_back({parameter->vstIndex, normalised});
                        wanted[size_t(p)] = bytes;
                    }
                    else if (parameter->IsSingleProgram() && p != kGivenPrograms - 1)
                        continue; // one value for every program: the last one given
                    else if (p < 2 || parameter->IsSingleProgram())
                        GiveThroughTheFace(w, id, parameter, text, wanted[size_t(p)]);
                    else
                        afterTheOtherThread.push_back({&w, id});
                }
            }
        }
        // Program 2: the host's calls on another thread, taken by the GUI side at its next tick.
        std::vector<uint8_t> chunkOnTheOtherThread;
        std::thread host(
            [&]
            {
                AEffect* e = Effect(*plugin);
                e->dispatcher(e, effSetProgram, 0, 2, nullptr, 0.0f);
                for (const HostSet& set : onTheOtherThread)
                    e->setParameter(e, set.index, set.normalised);
                void* data = nullptr;
                const auto size = e->dispatcher(e, effGetChunk, 0, 0, &data, 0.0f);
                if (size > 0)
                    chunkOnTheOtherThread.assign(static_cast<uint8_t*>(data),
                                                 static_cast<uint8_t*>(data) + size);
            });
        host.join();
        EXPECT_FALSE(chunkOnTheOtherThread.empty()) << "a chunk read on the other thread";
        ASSERT_TRUE(TickByHand());
        plugin->Block(kBlock, 0.0f);
        // What the host cannot set goes through the face, into the program the other thread chose.
        for (auto [w, id] : afterTheOtherThread)
            GiveThroughTheFace(*w, id, ParameterOf(*plugin, w->type, id), w->values[id][2],
                               expected[{w->type->GetUniqueId(), id}][2]);
        ASSERT_TRUE(TickByHand());
        plugin->Block(kBlock, 0.0f);
        ThawGuiTimer();

        // Each road stored its value in its own program; the project form carries what they stored.
        for (Walked& w : walked)
        {
            SCOPED_TRACE(Narrow(Title(w.type)));
            for (auto& [id, texts] : w.values)
            {
                PatchParameter_base* parameter = ParameterOf(*plugin, w.type, id);
                const int32_t datatype = parameter->FieldDatatype(FT_VALUE);
                for (int32_t p = 0; p < kGivenPrograms; ++p)
                {
                    SCOPED_TRACE("program " + std::to_string(p) + ", parameter " + std::to_string(id));
                    const bool single = parameter->IsSingleProgram();
                    const RawBytes stored = parameter->GetValueBytes(0, single ? 0 : p);
                    const RawBytes& wanted =
                        expected[{w.type->GetUniqueId(), id}][size_t(single ? kGivenPrograms - 1 : p)];
                    if (!wanted.empty())
                    {
                        EXPECT_EQ(stored, wanted) << "the road's value";
                    }
                    else
                    {
                        EXPECT_NE(stored, parameter->DefaultBytes()) << "the face took the typed value";
                    }
                    texts[size_t(p)] = ProjectText(datatype, stored);
                }
            }
        }
    }
};

TEST_P(CatalogueSavedFormsRoadsThreads, ValuesGivenOnTheFaceAndByTheHostOnTwoThreadsComeBackFromEachForm)
{
    StartOriginalByRoads();
    ASSERT_FALSE(HasFatalFailure());
    CompareEveryRestoredInstance();
}

INSTANTIATE_TEST_SUITE_P(EveryForm, CatalogueSavedFormsRoadsThreads,
                         ::testing::Values(Form::Project, Form::BankChunk, Form::ProgramChunk,
                                           Form::ProgramFile, Form::BankFile),
                         [](const ::testing::TestParamInfo<Form>& info) { return FormName(info.param); });

// Each type named in a list above, a row that says why; a name no longer in the catalogue is stale.
class CatalogueSavedFormsLeftOut : public ::testing::TestWithParam<std::wstring>
{
};

TEST_P(CatalogueSavedFormsLeftOut, IsSkippedWithItsReason)
{
    std::set<std::wstring> leftOut;
    const std::vector<Module_Info*> types = WalkedTypes(&leftOut);
    for (Module_Info* type : types)
        leftOut.insert(type->GetUniqueId());
    ASSERT_TRUE(leftOut.count(GetParam()) != 0)
        << Narrow(GetParam()) << " is no type of the catalogue that keeps a value: remove it from the list";
    std::string reasons;
    for (const auto* gaps : {&kLeftOut, &kFaceGaps, &kUnplayedGaps})
    {
        if (const auto found = gaps->find(GetParam()); found != gaps->end())
            reasons += (reasons.empty() ? "" : "; ") + found->second;
    }
    GTEST_SKIP() << reasons;
}

std::vector<std::wstring> ListedGaps()
{
    std::set<std::wstring> names;
    for (const auto* gaps : {&kLeftOut, &kFaceGaps, &kUnplayedGaps})
        for (const auto& [id, reason] : *gaps)
            names.insert(id);
    return {names.begin(), names.end()};
}

// While every type takes part in every check, no row is listed.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CatalogueSavedFormsLeftOut);
INSTANTIATE_TEST_SUITE_P(KnownGaps, CatalogueSavedFormsLeftOut, ::testing::ValuesIn(ListedGaps()),
                         [](const ::testing::TestParamInfo<std::wstring>& info)
                         {
                             std::string name;
                             for (wchar_t c : info.param)
                                 if (std::isalnum(int(c)))
                                     name += char(c);
                             return name;
                         });
} // namespace catalogue_walk
