// A state restored from a host chunk, or from a program or bank file, holds every value the host sees to
// its parameter's range, as the host reads it: a damaged or foreign value at the far end of the float
// range plays no louder than the parameter's end. Values inside the range come back bit for bit; a value
// that is not a number is refused and the program keeps what it held.

#include "shell/PluginTestSupport.h"

#include "catalogue/ModuleRegistry.h"
#include "catalogue/Module_Info.h"
#include "catalogue/ParameterDescription.h"
#include "core/Datatype.h"
#include "core/PinFlags.h"
#include "core/TypedValue.h"
#include "document/CContainer.h"
#include "document/writer/ProjectWriter.h"
#include "platform/mfc/ArchiveString.h"
#include "platform/mfc/CArchive.h"
#include "platform/mfc/CMemFile.h"
#include "presets/CPatchManager.h"
#include "presets/PatchParameter_base.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

using namespace plugin_test;

namespace restored_range
{

constexpr int32_t kBlock = 256;
constexpr int32_t kEnumType = 0;
constexpr int32_t kBoolType = 4;
constexpr int32_t kFloatType = 6;
constexpr int32_t kIntType = 8;
constexpr float kToneAmplitude = 0.5f;
constexpr float kFullScale = 10.0f; // the VCA's volume in volts at full gain

// A module type whose parameters the host sees, one of each kind a chunk holds as a number, and two on
// the roads beside: a polyphonic one (a store per key, one program) and a private one.
void RegisterValuesType()
{
    ModuleRegistry& registry = ModuleRegistry::Instance();
    const std::wstring id = L"KvTest Restored Values";
    if (registry.Find(id) != nullptr)
        return;
    auto* type = new Module_Info(id, -1, 0, nullptr, nullptr, 0);
    const struct
    {
        const wchar_t* name;
        int32_t datatype;
        int32_t flags;
        const wchar_t* metadata;
    } parameters[] = {
        {L"Count", DT_INT, 0, L""},
        {L"Switch", DT_BOOL, 0, L""},
        {L"Choice", DT_ENUM, 0, L"a=5,b=7,c=9"},
        {L"Per Key", DT_FLOAT, kPinFlagIsPolyphonic | kPinFlagIgnorePatchChange, L""},
        {L"Hidden", DT_FLOAT, kPinFlagPrivateParameter, L""},
    };
    int32_t n = 0;
    for (const auto& p : parameters)
    {
        ParameterDescription* description = type->GetOrCreateParameter(n);
        description->id = n++;
        description->datatype = p.datatype;
        description->flags = ParameterDescription::kPersistent | p.flags;
        description->name = p.name;
        description->metadata = p.metadata;
        description->defaultText = p.datatype == DT_ENUM ? L"5" : L"0";
    }
    registry.RegisterModule(type);
}

// Two tones through linear VCAs to two outputs. "Level" (a slider from 0 to 6) sets the first VCA and
// follows programs; "Fixed" (0 to 10), in a group that ignores program changes, sets the second. Beside
// them the module of every other kind.
std::vector<uint8_t> RangeProject()
{
    EnsureRegistered();
    RegisterValuesType();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvRv";
    writer.GetHeader().programCount = 4;
    auto* top = writer.AddContainer(writer.Root(), L"Range");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto outLevel = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Left");
    auto outFixed = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Right");
    auto* tone = writer.AddModule(top, L"1 KHz Tone", L"Tone");
    auto* vcaLevel = writer.AddModule(top, L"VCA", L"Amp Level");
    auto* vcaFixed = writer.AddModule(top, L"VCA", L"Amp Fixed");
    auto* level = writer.AddModule(top, L"Slider", L"Level");
    writer.SetPlugDefault(writer.PlugNamed(level, L"Hi Value"), L"6");
    writer.SetPlugDefault(writer.PlugNamed(level, L"patchValue", 0), L"2");
    auto* group = writer.AddContainer(top, L"Group");
    writer.SetPlugDefault(writer.PlugNamed(ProjectWriter::AsModule(group), L"Ignore Program Change"), L"1");
    auto* groupIo = writer.AddModule(group, L"IO Mod", L"IO");
    auto groupOut = writer.PairContainerIo(group, groupIo, 1, DT_AUDIO, L"Fixed Out");
    auto* fixed = writer.AddModule(group, L"Slider", L"Fixed");
    writer.SetPlugDefault(writer.PlugNamed(fixed, L"patchValue", 0), L"2");
    writer.Connect(writer.PlugNamed(fixed, L"Signal Out"), groupOut.second);
    writer.AddModule(top, L"KvTest Restored Values", L"Values");
    for (auto* vca : {vcaLevel, vcaFixed})
    {
        writer.SetPlugDefault(writer.PlugNamed(vca, L"Response Curve"), L"2");
        writer.Connect(writer.PlugNamed(tone, L"Signal Out"), writer.PlugNamed(vca, L"Signal"));
    }
    writer.Connect(writer.PlugNamed(level, L"Signal Out"), writer.PlugNamed(vcaLevel, L"Volume"));
    writer.Connect(groupOut.first, writer.PlugNamed(vcaFixed, L"Volume"));
    writer.Connect(writer.PlugNamed(vcaLevel, L"Output"), outLevel.second);
    writer.Connect(writer.PlugNamed(vcaFixed, L"Output"), outFixed.second);
    return writer.Write();
}

enum class Road
{
    BankChunk,
    ProgramChunk,
    ProgramFile,
    BankFile,
};

bool IsProgramForm(Road road)
{
    return road == Road::ProgramChunk || road == Road::ProgramFile;
}

const char* RoadName(Road road)
{
    switch (road)
    {
        case Road::BankChunk:
            return "bank chunk";
        case Road::ProgramChunk:
            return "program chunk";
        case Road::ProgramFile:
            return "fxp";
        case Road::BankFile:
            return "fxb";
    }
    return "";
}

// One value of a chunk block as the chunk stores it.
void WriteValue(CArchive& ar, int32_t type, double value)
{
    switch (type)
    {
        case kFloatType:
            ar << float(value);
            break;
        case kBoolType:
            ar << uint8_t(value);
            break;
        default:
            ar << int32_t(value);
            break;
    }
}

class RestoredValueRange : public ::testing::Test
{
protected:
    void SetUp() override
    {
        file = std::make_unique<BoundFile>(RangeProject());
        plugin = std::make_unique<PluginUnderTest>(*file);
        ASSERT_NE(plugin->Get(), nullptr);
        effect = (*plugin)->getAeffect();
        ASSERT_EQ(effect->numOutputs, 2);
        (*plugin)->setSampleRate(44100.0f);
        (*plugin)->setBlockSize(kBlock);
        (*plugin)->resume();
        plugin->Block(kBlock);
        folder = std::filesystem::temp_directory_path() / ("kv-range-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override
    {
        plugin.reset();
        file.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    CPatchManager* Manager() const { return (*plugin)->PatchManager(); }
    PatchParameter_base* Named(const std::wstring& name) const
    {
        for (PatchParameter_base* p : Manager()->Parameters())
        {
            if (p->name == name)
                return p;
        }
        return nullptr;
    }

    // A chunk of the current form holding one parameter's block: every program it keeps holds value.
    std::vector<uint8_t> OneValueChunk(PatchParameter_base* p, int32_t type, double value, bool program)
    {
        CMemFile memory(1024);
        {
            CArchive ar(&memory, CArchive::store, 4096);
            ar << int32_t(852174) << int32_t(1) << p->Handle();
            const int32_t names = program ? 1 : 128;
            ar << names;
            for (int32_t i = 0; i < names; ++i)
                WriteWString(ar, Manager()->GetProgramName(program ? -1 : i));
            ar << type;
            const int32_t values = program || p->IsSingleProgram() ? 1 : 128;
            ar << values;
            for (int32_t i = 0; i < values; ++i)
                WriteValue(ar, type, value);
            ar << p->automationId;
            WriteWString(ar, p->automationSysex);
            ar.Close();
        }
        return std::vector<uint8_t>(memory.GetData(), memory.GetData() + memory.GetLength());
    }

    // The file the plug-in writes for the form, carrying this chunk instead of its own.
    std::wstring FileCarrying(const std::vector<uint8_t>& chunk, bool program)
    {
        const std::filesystem::path path = folder / (program ? "state.fxp" : "state.fxb");
        CContainer* top = (*plugin)->TopContainer();
        EXPECT_TRUE(top->SaveFxFile(program, path.wstring()));
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Program: a 60-byte header; bank: 60, 40 bytes of padding, 60. The chunk size ends each.
        const size_t head = program ? 60 : 160;
        EXPECT_GT(bytes.size(), head);
        bytes.resize(head);
        const auto size = uint32_t(chunk.size());
        for (int i = 0; i < 4; ++i)
            bytes[head - 4 + size_t(i)] = uint8_t(size >> (24 - 8 * i));
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path.wstring();
    }

    bool Restore(Road road, PatchParameter_base* p, int32_t type, double value)
    {
        std::vector<uint8_t> chunk = OneValueChunk(p, type, value, IsProgramForm(road));
        switch (road)
        {
            case Road::BankChunk:
            case Road::ProgramChunk:
                return effect->dispatcher(effect, effSetChunk, IsProgramForm(road) ? 1 : 0,
                                          VstIntPtr(chunk.size()), chunk.data(), 0.0f) == 1;
            case Road::ProgramFile:
            case Road::BankFile:
            {
                const std::wstring path = FileCarrying(chunk, IsProgramForm(road));
                return (*plugin)->TopContainer()->LoadFxFile(IsProgramForm(road), path);
            }
        }
        return false;
    }

    // The highest sample of an output once the slider has glided to its value.
    float SettledPeak(int channel)
    {
        for (int b = 0; b < 40; ++b)
            plugin->Block(kBlock);
        float peak = 0.0f;
        for (int b = 0; b < 4; ++b)
        {
            const std::vector<std::vector<float>> out = plugin->Block(kBlock);
            for (float s : out[size_t(channel)])
                peak = std::max(peak, std::fabs(s));
        }
        return peak;
    }

    std::unique_ptr<BoundFile> file;
    std::unique_ptr<PluginUnderTest> plugin;
    AEffect* effect = nullptr;
    std::filesystem::path folder;
};

constexpr double kHuge = 3.4e38;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
constexpr double kBefore = 2.0; // what each program holds before the restore

// The sliders: what the restore leaves, what the host reads and what plays all say the same value.
TEST_F(RestoredValueRange, ASlidersRestoredValueStopsAtItsRangeAndSoundsNoLouderThanItsEnd)
{
    const struct
    {
        const wchar_t* slider;
        int channel;
        double high;
    } sliders[] = {{L"Level", 0, 6.0}, {L"Fixed", 1, 10.0}};
    const struct
    {
        const char* what;
        double stored;
        double held; // kBefore: refused
    } values[] = {
        {"inside", 2.7182817, 2.7182817},   {"low end", 0.0, 0.0},
        {"high end", -1.0, -1.0},                                       // -1 stands for the slider's high end
        {"just below", -0.001, 0.0},        {"just above", -2.0, -1.0}, // the high end plus 0.001
        {"far above", kHuge, -1.0},         {"far below", -kHuge, 0.0},
        {"not a number", kNaN, kBefore},    {"infinity", kInf, kBefore},
        {"minus infinity", -kInf, kBefore},
    };
    for (const auto& s : sliders)
    {
        PatchParameter_base* p = Named(s.slider);
        ASSERT_NE(p, nullptr);
        ASSERT_GE(p->vstIndex, 0);
        EXPECT_EQ(p->IsSingleProgram(), s.channel == 1);
        for (Road road : {Road::BankChunk, Road::ProgramChunk, Road::ProgramFile, Road::BankFile})
        {
            for (const auto& v : values)
            {
                const double stored = v.stored == -1.0   ? s.high
                                      : v.stored == -2.0 ? s.high + 0.001
                                                         : v.stored;
                const double held = v.held == -1.0 ? s.high : v.held;
                SCOPED_TRACE(std::string(RoadName(road)) + ", " + v.what + ", slider " +
                             std::string(s.slider, s.slider + std::wcslen(s.slider)));
                ASSERT_TRUE(Restore(Road::BankChunk, p, kFloatType, kBefore));
                EXPECT_TRUE(Restore(road, p, kFloatType, stored));
                EXPECT_EQ(float(p->GetValueAsDouble(FT_VALUE, 0, -1)), float(held));
                EXPECT_FLOAT_EQ((*plugin)->getParameter(p->vstIndex), float(held / s.high));
                const float peak = SettledPeak(s.channel);
                EXPECT_NEAR(peak, kToneAmplitude * float(held) / kFullScale, 0.002f);
                EXPECT_LE(peak, kToneAmplitude * float(s.high) / kFullScale + 0.002f);
            }
        }
    }
}

// The other kinds and the roads beside: an int stops at its range, a flag reads any non-zero byte as
// set, a polyphonic parameter (one store per key) and one that keeps a single program stop like any
// other. A private parameter, which the host never sees, keeps what it is given, as its panel may give
// it a value past its range; an enum keeps its stored choice, as wiring may still change its list.
TEST_F(RestoredValueRange, EveryKindTheHostSeesIsHeldToWhatTheHostCanSet)
{
    const double intMax = std::numeric_limits<int32_t>::max();
    const double intMin = std::numeric_limits<int32_t>::min();
    const struct
    {
        const wchar_t* parameter;
        int32_t type;
        double stored;
        double held;
    } rows[] = {
        {L"Count", kIntType, 7, 7},
        {L"Count", kIntType, 0, 0},
        {L"Count", kIntType, 10, 10},
        {L"Count", kIntType, -1, 0},
        {L"Count", kIntType, 11, 10},
        {L"Count", kIntType, intMax, 10},
        {L"Count", kIntType, intMin, 0},
        {L"Switch", kBoolType, 0, 0},
        {L"Switch", kBoolType, 1, 1},
        {L"Switch", kBoolType, 255, 1},
        {L"Choice", kEnumType, 9, 9},
        {L"Choice", kEnumType, 5, 5},
        {L"Choice", kEnumType, 6, 6},
        {L"Per Key", kFloatType, 4.5, 4.5},
        {L"Per Key", kFloatType, 10, 10},
        {L"Per Key", kFloatType, 10.001, 10},
        {L"Per Key", kFloatType, kHuge, 10},
        {L"Per Key", kFloatType, -kHuge, 0},
        {L"Per Key", kFloatType, kNaN, kBefore},
        {L"Hidden", kFloatType, 4.5, 4.5},
        {L"Hidden", kFloatType, kHuge, kHuge},
    };
    for (Road road : {Road::BankChunk, Road::ProgramChunk, Road::ProgramFile, Road::BankFile})
    {
        for (const auto& r : rows)
        {
            PatchParameter_base* p = Named(r.parameter);
            ASSERT_NE(p, nullptr);
            SCOPED_TRACE(std::string(RoadName(road)) + ", " +
                         std::string(r.parameter, r.parameter + std::wcslen(r.parameter)) + " " +
                         std::to_string(r.stored));
            const double before = r.type == kFloatType ? kBefore : r.type == kEnumType ? 7 : 1;
            ASSERT_TRUE(Restore(Road::BankChunk, p, r.type, before));
            EXPECT_TRUE(Restore(road, p, r.type, r.stored));
            const double held = r.held == kBefore && r.type == kFloatType ? before : r.held;
            if (r.type == kFloatType)
            {
                EXPECT_EQ(float(p->GetValueAsDouble(FT_VALUE, 0, -1)), float(held));
            }
            else
            {
                EXPECT_EQ(p->GetValueAsInt(FT_VALUE, 0, -1), int32_t(held));
            }
            if (!p->IsPrivate())
            {
                const float normalized = (*plugin)->getParameter(p->vstIndex);
                EXPECT_GE(normalized, 0.0f);
                EXPECT_LE(normalized, 1.0f);
                if (r.type == kFloatType || r.type == kIntType)
                {
                    EXPECT_FLOAT_EQ(normalized, float(held / 10.0));
                }
            }
            plugin->Block(kBlock);
        }
    }
    EXPECT_TRUE(Named(L"Per Key")->IsPolyphonicParameter());
    EXPECT_TRUE(Named(L"Per Key")->IsSingleProgram());
    EXPECT_TRUE(Named(L"Hidden")->IsPrivate());
}
} // namespace restored_range
