#pragma once
// Replays a host's calls on the bound plug-in, each from the thread a host makes it on, and after every
// step checks what the host can observe against a model of programs and values: the program it reads
// back and its name, the value it reads back, the bank chunk it would save and the level it hears.
//
// The patch: a tone through a VCA whose level is a "Slider" (host parameter 0, linear, learned to MIDI
// controller 7), four programs, a patch automator on the MIDI input. The model: one value and one name per
// program and the host's latest program choice. A strict replay checks the value read back after every call;
// otherwise the views the GUI side serves (the value read back, the chunk) are checked once a block and a GUI
// tick have run after a change made on another thread, or by MIDI.

#include "shell/GainPatch.h"
#include "shell/HandTick.h"
#include "shell/PluginTestSupport.h"

#include "core/AutomationId.h"
#include "platform/mfc/ArchiveString.h"
#include "platform/mfc/CArchive.h"
#include "platform/mfc/CMemFile.h"
#include "platform/win32/MessageBox.h"
#include "presets/PatchParameter_base.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace host_replay
{
using namespace plugin_test;

// A replay runs with the GUI timer held, so that only the trace's ticks run, and raises no message.
template<class Base = ::testing::Test>
class ReplayFixture : public Base
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(TimerService::Instance().ClientCount(), 0u);
        FreezeGuiTimer();
        MessageBoxSink::Clear();
    }
    void TearDown() override
    {
        ThawGuiTimer();
        EXPECT_EQ(MessageBoxSink::Count(), 0u);
    }
};

constexpr int32_t kPrograms = 4;
constexpr int32_t kFrames = 256;
// The slider glides to a new value within a few blocks; the level is read over the last few, whole
// periods of the tone within a fraction of a percent.
constexpr int32_t kSettleBlocks = 16;
constexpr int32_t kMeasuredBlocks = 4;
// The controller the slider has learned.
constexpr uint8_t kLearnedController = 7;

// The slider's normalised value for a controller value, as the patch automator scales it.
inline float ControllerNormalized(int32_t value)
{
    return std::min(static_cast<float>(value * 128) * (1.0f / 16256.0f), 1.0f);
}

// The gain patch, a patch automator fed by the top container's MIDI input, and four programs.
inline std::vector<uint8_t> ProgramsProject(const std::wstring& uniqueId = L"KvRp")
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = uniqueId;
    writer.GetHeader().pluginFlags = 1;
    writer.GetHeader().programCount = kPrograms;
    const GainPatch patch = AddGainPatch(writer);
    auto midiIn = writer.PairContainerIo(patch.top, patch.io, 0, DT_MIDI, L"MIDI In");
    auto* automator = writer.AddModule(patch.top, L"KV Patch Automator", L"Programs");
    writer.Connect(midiIn.second, writer.PlugNamed(automator, L"MIDI In"));
    return writer.Write();
}

// A thread of the host's that runs what it is handed, one call at a time, and waits for it.
class HostThread
{
public:
    HostThread() : thread([this] { Loop(); }) {}
    ~HostThread()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        changed.notify_all();
        thread.join();
    }
    void Run(const std::function<void()>& work)
    {
        std::unique_lock<std::mutex> lock(mutex);
        job = &work;
        changed.notify_all();
        changed.wait(lock, [&] { return job == nullptr; });
    }

private:
    void Loop()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;)
        {
            changed.wait(lock, [&] { return stop || job != nullptr; });
            if (job == nullptr)
                return;
            // Called without the lock, as a host calls: a lock held across the call would order itself
            // before every lock the plug-in takes inside.
            lock.unlock();
            (*job)();
            lock.lock();
            job = nullptr;
            changed.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable changed;
    const std::function<void()>* job = nullptr;
    bool stop = false;
    std::thread thread;
};

// Where the host makes a call: its GUI thread (the one that built the plug-in), its audio thread (the one
// that runs the blocks), or a thread of its automation.
enum class From
{
    Gui,
    Audio,
    Automation
};

enum class Call
{
    SetParameter, // value for host parameter 0
    SetProgram,
    Midi,   // a block on the audio thread carrying MIDI program changes and learned controllers
    Blocks, // blocks on the audio thread; the level is checked after them
    Tick,   // one GUI tick on the GUI thread
    Suspend,
    Resume,
    SaveChunk,   // getChunk into a slot (bank, or the current program's with `preset`)
    RestoreChunk // setChunk from a slot
};

// One MIDI event of a block: a program change, or the learned controller with a value.
struct MidiPart
{
    bool controller = false;
    int32_t number = 0;
};

struct Step
{
    Call call;
    From from = From::Gui;
    int32_t number = 0; // program, block count or slot
    float value = 0.0f;
    bool preset = false;
    // A program change inside effBeginSetProgram ... effEndSetProgram.
    bool bracketed = false;
    // Call::Midi: the block's events in their order.
    std::vector<MidiPart> midi = {};
};

inline Step Value(float value, From from = From::Gui)
{
    return {Call::SetParameter, from, 0, value};
}
inline Step Program(int32_t program, From from = From::Gui)
{
    return {Call::SetProgram, from, program};
}
inline Step Midi(std::vector<MidiPart> parts)
{
    Step step{Call::Midi, From::Audio};
    step.midi = std::move(parts);
    return step;
}
inline Step Midi(int32_t program)
{
    return Midi({MidiPart{false, program}});
}

// The host's event list for a block of the step's MIDI, all at the block's start, in order.
inline std::vector<VstMidiEvent> MidiEvents(const Step& step)
{
    std::vector<VstMidiEvent> events;
    for (const MidiPart& part : step.midi)
    {
        events.push_back(part.controller
                             ? MidiEvent(0, 0xB0, kLearnedController, static_cast<uint8_t>(part.number))
                             : MidiEvent(0, 0xC0, static_cast<uint8_t>(part.number), 0));
    }
    return events;
}
inline Step Blocks(int32_t count = kSettleBlocks)
{
    return {Call::Blocks, From::Audio, count};
}
inline Step Tick()
{
    return {Call::Tick};
}
inline Step Suspend()
{
    return {Call::Suspend};
}
inline Step Resume()
{
    return {Call::Resume};
}
inline Step Save(int32_t slot, bool preset = false)
{
    return {Call::SaveChunk, From::Gui, slot, 0.0f, preset};
}
inline Step Restore(int32_t slot)
{
    return {Call::RestoreChunk, From::Gui, slot};
}

inline std::string Describe(const Step& step)
{
    static const char* const calls[] = {"setParameter", "setProgram", "MIDI",       "blocks",       "tick",
                                        "suspend",      "resume",     "save chunk", "restore chunk"};
    static const char* const threads[] = {"gui", "audio", "automation"};
    std::ostringstream text;
    text << calls[static_cast<int>(step.call)] << "(";
    if (step.call == Call::SetParameter)
        text << step.value;
    else if (step.call == Call::Midi)
    {
        for (const MidiPart& part : step.midi)
            text << (&part == step.midi.data() ? "" : ", ") << (part.controller ? "CC " : "program ")
                 << part.number;
    }
    else
        text << step.number;
    text << ") on " << threads[static_cast<int>(step.from)];
    return text.str();
}

// Steps written as a host's trace: B one block, R a settle (blocks, then a GUI tick), W a GUI tick,
// S suspend, U resume, Cb/Cp getChunk and Lb/Lp setChunk (bank or program form, one slot each),
// M<n> a MIDI program change and K<n> the learned controller at value n, several in one block when written
// together (M1K32: the program change, then the controller), and with a thread letter first (g GUI, a audio,
// t automation): V0=<n> setParameter(0, n / 10), P<n> setProgram(n), E<n> setProgram(n) inside
// effBeginSetProgram.
inline std::vector<Step> Trace(const std::string& text)
{
    std::vector<Step> steps;
    std::istringstream words(text);
    std::string word;
    while (words >> word)
    {
        From from = From::Gui;
        std::string rest = word;
        if (word.size() > 1 && (word[0] == 'g' || word[0] == 'a' || word[0] == 't'))
        {
            from = word[0] == 'g' ? From::Gui : word[0] == 'a' ? From::Audio : From::Automation;
            rest = word.substr(1);
        }
        if (rest == "B")
            steps.push_back(Blocks(1));
        else if (rest == "R")
        {
            steps.push_back(Blocks());
            steps.push_back(Tick());
        }
        else if (rest == "W")
            steps.push_back(Tick());
        else if (rest == "S")
            steps.push_back(Suspend());
        else if (rest == "U")
            steps.push_back(Resume());
        else if (rest == "Cb" || rest == "Cp")
            steps.push_back(Save(rest == "Cp" ? 1 : 0, rest == "Cp"));
        else if (rest == "Lb" || rest == "Lp")
            steps.push_back(Restore(rest == "Lp" ? 1 : 0));
        else if (rest[0] == 'M' || rest[0] == 'K')
        {
            std::vector<MidiPart> parts;
            for (size_t at = 0; at < rest.size();)
            {
                size_t digits = 0;
                parts.push_back({rest[at] == 'K', std::stoi(rest.substr(at + 1), &digits)});
                at += 1 + digits;
            }
            steps.push_back(Midi(std::move(parts)));
        }
        else if (rest.rfind("V0=", 0) == 0)
            steps.push_back(Value(static_cast<float>(std::stoi(rest.substr(3))) / 10.0f, from));
        else if (rest[0] == 'P' || rest[0] == 'E')
        {
            Step step = Program(std::stoi(rest.substr(1)), from);
            step.bracketed = rest[0] == 'E';
            steps.push_back(step);
        }
        else
            ADD_FAILURE() << "unknown step " << word;
    }
    return steps;
}

// What the host should observe.
struct Model
{
    std::array<float, kPrograms> values{};
    std::array<std::string, kPrograms> names{};
    int32_t program = 0;
    bool active = true;
};

// The slider's values of programs 0 ... kPrograms - 1 in a bank chunk, as the host would save them;
// empty when the chunk holds no block for the parameter's handle.
inline std::vector<float> SliderValuesInChunk(const uint8_t* bytes, int32_t size, int32_t handle)
{
    std::vector<uint8_t> copy(bytes, bytes + size);
    CMemFile file(copy.data(), copy.size());
    CArchive ar(&file, CArchive::load | CArchive::bNoFlushOnDelete, 4096);
    std::vector<float> found;
    int32_t magic = 0, count = 0, programs = 0;
    ar >> magic >> count;
    EXPECT_EQ(magic, 852174);
    std::vector<int32_t> handles(static_cast<size_t>(count));
    for (int32_t& h : handles)
        ar >> h;
    ar >> programs;
    for (int32_t i = 0; i < programs; ++i)
        ReadWString(ar);
    for (int32_t h : handles)
    {
        int32_t type = 0, values = 0;
        ar >> type >> values;
        for (int32_t i = 0; i < values; ++i)
        {
            switch (type)
            {
                case 1:
                    ReadWString(ar);
                    break;
                case 4:
                {
                    uint8_t b = 0;
                    ar >> b;
                    break;
                }
                case 10:
                {
                    int32_t blob = 0;
                    ar >> blob;
                    std::vector<uint8_t> skipped;
                    ar.ReadBytes(skipped, static_cast<size_t>(blob));
                    break;
                }
                default: // float, int, enum
                {
                    int32_t word = 0;
                    ar >> word;
                    if (h == handle && type == 6 && i < kPrograms)
                        found.push_back(std::bit_cast<float>(word));
                }
            }
        }
        int32_t automation = 0;
        ar >> automation;
        ReadWString(ar);
    }
    ar.Abort();
    return found;
}

// A fresh, resumed plug-in of the programs project, the host's threads and the model.
class Replay
{
public:
    Replay()
    {
        file = std::make_unique<BoundFile>(ProgramsProject());
        plugin = std::make_unique<PluginUnderTest>(*file);
        if (plugin->Get() == nullptr)
        {
            ADD_FAILURE() << "the plug-in did not load";
            return;
        }
        effect = (*plugin)->getAeffect();
        EXPECT_EQ(effect->numPrograms, kPrograms);
        EXPECT_EQ(effect->numParams, 1);
        auto* adapter = dynamic_cast<param_info_new*>((*plugin)->Parameters().at(0));
        sliderHandle = adapter != nullptr ? adapter->Parameter()->Handle() : -1;
        if (adapter != nullptr)
        {
            // Learned as "Learn" and a first controller leave it; the engine built at resume follows it.
            AsTheUser(
                [&]
                {
                    const int32_t id = MakeAutomationId(AT_CC, kLearnedController);
                    adapter->Parameter()->SetField(FT_AUTOMATION, &id, 4, 0, 0);
                });
        }
        effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, 44100.0f);
        effect->dispatcher(effect, effSetBlockSize, 0, kFrames, nullptr, 0.0f);
        effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
        // Every program starts from the slider's default.
        model.values.fill(effect->getParameter(effect, 0));
        for (int32_t p = 0; p < kPrograms; ++p)
            model.names[static_cast<size_t>(p)] = ProgramName(p);
    }
    ~Replay()
    {
        if (effect != nullptr)
            effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
        plugin.reset();
        file.reset();
    }

    bool Loaded() const { return effect != nullptr; }

    // The tone's RMS at the slider's normalized value 1, measured on an instance of its own.
    static double LevelPerUnit()
    {
        static const double level = []
        {
            Replay calibration;
            if (!calibration.Loaded())
                return 0.0;
            calibration.effect->setParameter(calibration.effect, 0, 0.5f);
            return calibration.RunBlocks(kSettleBlocks) / 0.5;
        }();
        return level;
    }

    // Runs the steps in order; after each, what the host observes must agree with the model.
    void Play(const std::vector<Step>& steps)
    {
        ASSERT_TRUE(Loaded());
        ASSERT_GT(LevelPerUnit(), 0.01);
        for (size_t i = 0; i < steps.size(); ++i)
        {
            SCOPED_TRACE("step " + std::to_string(i) + ": " + Describe(steps[i]));
            Do(steps[i]);
            Check(steps[i]);
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }

    int32_t HostProgram()
    {
        return static_cast<int32_t>(effect->dispatcher(effect, effGetProgram, 0, 0, nullptr, 0));
    }

    std::string ProgramName(int32_t program)
    {
        char name[kVstMaxProgNameLen + 1] = {};
        effect->dispatcher(effect, effGetProgramNameIndexed, program, 0, name, 0.0f);
        return name;
    }

    // Every program in turn, heard and read back, and the bank the host would save; then the same of a
    // new instance given that bank. Strict replays only.
    void CheckEveryProgramAndANewInstance()
    {
        ASSERT_TRUE(Loaded());
        for (int round = 0; round < 2; ++round)
        {
            SCOPED_TRACE(round == 0 ? "every program" : "a new instance given the bank chunk");
            void* data = nullptr;
            const auto size = effect->dispatcher(effect, effGetChunk, 0, 0, &data, 0.0f);
            ASSERT_GT(size, 0);
            const std::vector<uint8_t> bank(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
            const std::vector<float> inChunk =
                SliderValuesInChunk(bank.data(), static_cast<int32_t>(bank.size()), sliderHandle);
            ASSERT_EQ(inChunk.size(), static_cast<size_t>(kPrograms));
            for (int32_t p = 0; p < kPrograms; ++p)
                EXPECT_NEAR(inChunk[static_cast<size_t>(p)], 10.0f * model.values[static_cast<size_t>(p)],
                            1e-5f)
                    << "program " << p << " in the bank chunk";
            if (!model.active)
            {
                effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
                model.active = true;
            }
            for (int32_t p = 0; p < kPrograms; ++p)
            {
                SCOPED_TRACE("program " + std::to_string(p));
                const Step choose = Program(p);
                Do(choose);
                Check(choose);
                const Step settle = Blocks();
                Do(settle);
                Check(settle);
                EXPECT_EQ(ProgramName(p), model.names[static_cast<size_t>(p)]) << "the program's name";
            }
            if (round == 1)
                break;
            // The first instance goes before the next is made, as a host reopening a session does.
            effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
            effect = nullptr;
            plugin.reset();
            plugin = std::make_unique<PluginUnderTest>(*file);
            ASSERT_NE(plugin->Get(), nullptr);
            effect = (*plugin)->getAeffect();
            effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, 44100.0f);
            effect->dispatcher(effect, effSetBlockSize, 0, kFrames, nullptr, 0.0f);
            ASSERT_EQ(effect->dispatcher(effect, effSetChunk, 0, static_cast<VstIntPtr>(bank.size()),
                                         const_cast<uint8_t*>(bank.data()), 0.0f),
                      1);
            effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
            model.program = 0;
        }
    }

    AEffect* effect = nullptr;
    Model model;
    // After every step the value read back is checked too, with no allowance for a change made on
    // another thread: the value is read from its one home at once.
    bool strict = false;

private:
    void On(From from, const std::function<void()>& call)
    {
        switch (from)
        {
            case From::Gui:
                call();
                break;
            case From::Audio:
                audio.Run(call);
                break;
            case From::Automation:
                automation.Run(call);
                break;
        }
    }

    // RMS over the last blocks of `count`, on the audio thread.
    double RunBlocks(int32_t count, VstEvents* events = nullptr)
    {
        std::vector<float> tail;
        audio.Run(
            [&]
            {
                if (events != nullptr)
                    effect->dispatcher(effect, effProcessEvents, 0, 0, events, 0.0f);
                for (int32_t i = 0; i < count; ++i)
                {
                    const std::vector<float> block = plugin->Block(kFrames)[0];
                    if (i >= count - kMeasuredBlocks)
                        tail.insert(tail.end(), block.begin(), block.end());
                }
            });
        double sum = 0.0;
        for (float s : tail)
            sum += double(s) * s;
        return tail.empty() ? 0.0 : std::sqrt(sum / double(tail.size()));
    }

    void Do(const Step& step)
    {
        // A choice made on another thread (or by MIDI) reaches the GUI side after a block, then a tick.
        const bool offGui = step.from != From::Gui;
        switch (step.call)
        {
            case Call::SetParameter:
                On(step.from, [&] { effect->setParameter(effect, 0, step.value); });
                model.values[static_cast<size_t>(model.program)] = step.value;
                if (offGui || guiBehind)
                    audioBehind = guiBehind = true;
                break;
            case Call::SetProgram:
                On(step.from,
                   [&]
                   {
                       if (step.bracketed)
                           effect->dispatcher(effect, effBeginSetProgram, 0, 0, nullptr, 0.0f);
                       effect->dispatcher(effect, effSetProgram, 0, step.number, nullptr, 0.0f);
                       if (step.bracketed)
                           effect->dispatcher(effect, effEndSetProgram, 0, 0, nullptr, 0.0f);
                   });
                if (step.number >= 0 && step.number < kPrograms)
                    model.program = step.number;
                if (offGui)
                    audioBehind = guiBehind = true;
                break;
            case Call::Midi:
            {
                HostEvents events(MidiEvents(step));
                RunBlocks(1, events.Get());
                // In the block's order: a controller moves the program chosen before it in the block.
                for (const MidiPart& part : step.midi)
                {
                    if (part.controller)
                        model.values[static_cast<size_t>(model.program)] = ControllerNormalized(part.number);
                    else if (part.number < kPrograms)
                        model.program = part.number;
                }
                audioBehind = false;
                guiBehind = true;
                break;
            }
            case Call::Blocks:
                level = RunBlocks(step.number);
                audioBehind = false;
                break;
            case Call::Tick:
                ASSERT_TRUE(TickByHand());
                if (!audioBehind)
                    guiBehind = false;
                break;
            case Call::Suspend:
                effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
                model.active = false;
                break;
            case Call::Resume:
                effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
                model.active = true;
                break;
            case Call::SaveChunk:
            {
                void* data = nullptr;
                const auto size =
                    effect->dispatcher(effect, effGetChunk, step.preset ? 1 : 0, 0, &data, 0.0f);
                ASSERT_GT(size, 0);
                Saved& saved = slots[step.number];
                saved.bytes.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
                saved.preset = step.preset;
                saved.model = model;
                break;
            }
            case Call::RestoreChunk:
            {
                Saved& saved = slots.at(step.number);
                ASSERT_EQ(effect->dispatcher(effect, effSetChunk, saved.preset ? 1 : 0,
                                             static_cast<VstIntPtr>(saved.bytes.size()), saved.bytes.data(),
                                             0.0f),
                          1);
                const auto current = static_cast<size_t>(model.program);
                if (saved.preset)
                {
                    model.values[current] = saved.model.values[static_cast<size_t>(saved.model.program)];
                    model.names[current] = saved.model.names[static_cast<size_t>(saved.model.program)];
                }
                else
                {
                    model.values = saved.model.values;
                    model.names = saved.model.names;
                }
                break;
            }
        }
    }

    void Check(const Step& step)
    {
        const size_t current = static_cast<size_t>(model.program);
        EXPECT_EQ(HostProgram(), model.program) << "the program the host reads back";
        char name[kVstMaxProgNameLen + 1] = {};
        char expected[kVstMaxProgNameLen + 1] = {};
        effect->dispatcher(effect, effGetProgramName, 0, 0, name, 0.0f);
        effect->dispatcher(effect, effGetProgramNameIndexed, model.program, 0, expected, 0.0f);
        EXPECT_STREQ(name, expected) << "the current program's name";
        if (strict)
        {
            EXPECT_EQ(name, model.names[current]) << "the current program's name";
        }
        if (step.call == Call::Blocks && step.number >= kSettleBlocks)
        {
            const double wanted = model.active ? LevelPerUnit() * model.values[current] : 0.0;
            EXPECT_NEAR(level, wanted, 0.01 * LevelPerUnit() + 0.03 * wanted) << "the level heard";
        }
        if (strict)
        {
            EXPECT_FLOAT_EQ(effect->getParameter(effect, 0), model.values[current]) << "the value read back";
            return;
        }
        if (guiBehind)
            return;
        EXPECT_FLOAT_EQ(effect->getParameter(effect, 0), model.values[current]) << "the value read back";
        void* data = nullptr;
        const auto size = effect->dispatcher(effect, effGetChunk, 0, 0, &data, 0.0f);
        ASSERT_GT(size, 0);
        const std::vector<float> inChunk =
            SliderValuesInChunk(static_cast<const uint8_t*>(data), static_cast<int32_t>(size), sliderHandle);
        ASSERT_EQ(inChunk.size(), static_cast<size_t>(kPrograms)) << "the slider's block in the bank chunk";
        for (int32_t p = 0; p < kPrograms; ++p)
        {
            // The chunk holds the slider's own value: 0 ... 10.
            EXPECT_NEAR(inChunk[static_cast<size_t>(p)], 10.0f * model.values[static_cast<size_t>(p)], 1e-5f)
                << "program " << p << " in the chunk";
        }
    }

    struct Saved
    {
        std::vector<uint8_t> bytes;
        bool preset = false;
        Model model;
    };

    std::unique_ptr<BoundFile> file;
    std::unique_ptr<PluginUnderTest> plugin;
    int32_t sliderHandle = -1;
    HostThread audio;
    HostThread automation;
    std::map<int32_t, Saved> slots;
    double level = 0.0;
    bool audioBehind = false;
    bool guiBehind = false;
};
} // namespace host_replay
