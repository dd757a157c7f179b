/*
 * Exercises the wave recorder module on a bench engine and compares the WAV files it leaves with
 * the signals that were fed in. The test signals are pure functions of the frame index, so the
 * expected samples can be computed again after a take. Deleting the bench completes a file, so
 * most tests read it only once Record has returned or the bench's scope has closed. Reports sent
 * from the audio side are taken from the bench's messages while it still exists; the others come
 * from GuiReports, with MessageBoxSink cleared between cases so that an earlier report cannot
 * satisfy a later check.
 */
#include "modules/samples_io/ug_wave_out.h"

#include "WaveTestFiles.h"
#include "core/Datatype.h"
#include "core/RiffChunkReader.h"
#include "engine/queues/QueueMessageHeader.h"
#include "modules/samples_io/CommandLauncher.h"
#include "modules/samples_io/WaveFile.h"
#include "modules/samples_io/ug_wave_in.h"
#include "platform/win32/CodePages.h"
#include "platform/win32/MessageBox.h"
#include "support/ModuleTestBench.h"
#include "support/PinTableCheck.h"
#include "support/RecorderFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace wavetest;

namespace
{
namespace fs = std::filesystem;

using Signal = std::function<float(int64_t)>;

// Works from the frame index and keeps no running phase, so streaming a frame and computing its
// expected value later give the same float, which the exact comparisons rely on. The fixed 44100
// has to match the rate each bench is built with.
float Sine(double hz, double amplitude, int64_t t)
{
    return static_cast<float>(amplitude *
                              std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(t) / 44100.0));
}

// A recorder folder, with the reports the engine sends from the DSP side.
class WaveRecorderFilesThreads : public RecorderFolder
{
protected:
    // Reads from a live bench, so it has to be called before the bench is deleted.
    static std::vector<std::wstring> DspReports(const ModuleTestBench& bench)
    {
        std::vector<std::wstring> texts;
        for (const auto& m : bench.Messages())
            if (m.id == QueueMessageId::mbox)
                texts.push_back(m.Text());
        return texts;
    }

    // An empty list gives false. An empty part would be found in any text, so callers that expect
    // no report search for a character instead.
    static bool Contains(const std::vector<std::wstring>& texts, const std::wstring& part)
    {
        for (const auto& t : texts)
            if (t.find(part) != std::wstring::npos)
                return true;
        return false;
    }
};

// Tests fill this by position, so reordering the fields would change what their initialisers mean,
// often without a compile error since many are plain numbers.
struct Take
{
    std::wstring name;
    // Evaluated per frame index; an empty function is only tested for on the right channel.
    Signal left;
    Signal right; // null: "Right" unwired
    // 0 records 16 bit and 1 records 32 bit float, following the order of the "Format" list.
    float format = 0.0f;
    // 0 means no time limit, so the take then lasts as long as the engine runs.
    float seconds = 4.0f;
    // Frames the engine runs, which may be more than the take keeps: 4096 frames with a limit of
    // 0.05 s leave 2205 in the file.
    int64_t samples = 0;
    // Counts sample data only, without the 44 header bytes.
    uint64_t maxDataBytes = kMaxWaveDataBytes;
    uint32_t ringBytes = 1u << 16; // offline, a small ring loses nothing
    intptr_t processLevel = 4;     // 2: a real-time host
    bool writerHeld = false;       // a disk that never keeps up
};

// Holds what has to be copied out of the bench before Record deletes it.
struct TakeResult
{
    // True if the engine had been asked to stop by the end of the run, for example because a limit
    // was reached.
    bool stopAsked = false;
    std::vector<std::wstring> dspReports;
};

// Records on a bench engine at 44.1 kHz; deleting the engine completes the file.
TakeResult Record(const Take& take)
{
    TakeResult result;
    ModuleTestBench bench(44100.0f, 512);
    auto& recorder = bench.Add<ug_wave_recorder>();
    // Limits, the writer hold and the process level are all set before the engine runs, so they
    // apply from the first frame.
    recorder.SetLimits(take.maxDataBytes, take.ringBytes);
    recorder.HoldWriter(take.writerHeld);
    bench.processLevel = take.processLevel;
    bench.SetInput(recorder, L"File Name", take.name);
    bench.SetInput(recorder, L"Format", take.format);
    bench.SetInput(recorder, L"Time Limit", take.seconds);
    bench.StreamInput(recorder, L"Left (Mono)", take.left);
    // Leaving "Right" unwired is what makes the recorder write one channel instead of two.
    if (take.right)
        bench.StreamInput(recorder, L"Right", take.right);
    bench.Run(take.samples);
    recorder.HoldWriter(false); // the take ends with what the ring still holds
    result.stopAsked = bench.MarkedInactive();
    for (const auto& m : bench.Messages())
        if (m.id == QueueMessageId::mbox)
            result.dspReports.push_back(m.Text());
    // The bench is a local, so it is deleted on the way out and the file is complete only once the
    // caller has the result.
    return result;
}

// The command goes through the shell, so paths in it need quoting. The exit status is dropped, and
// a pipe that cannot be opened gives an empty string, which then fails the caller's comparison.
std::string Capture(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r"))
    {
        char buffer[256];
        // A count of 0 marks the end of the output or a read error, and either one ends the loop.
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
            out.append(buffer, n);
        pclose(pipe);
    }
    // Tools end their answer with a line break; without this "2\n" would not equal "2".
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// The index counts samples, not frames, after a 44-byte header. In a stereo file frame t has its
// left sample at 2t and its right at 2t + 1, so index 3 is byte 50, the right sample of frame 1.
int16_t Sample16(const Bytes& file, size_t index)
{
    return static_cast<int16_t>(Le16(file, 44 + 2 * index));
}
} // namespace

TEST(WaveRecorder, PinTablesAsSavedProjectsAddressThem)
{
    const std::wstring help =
        L"Enter the .WAV filename.  Check the menu 'Audio - Preferences' for the default directory.";
    const std::wstring lengthHelp = L"Sets length of WAV file, in seconds";
    ug_wave_out out;
    ExpectPinTable(out, {
                            {L"Left (Mono)", 0, DT_AUDIO, L"", L"", 0x200, L"", &out.left},
                            {L"Right", 0, DT_AUDIO, L"", L"", 0x200, L"", &out.right},
                            {L"File Name", 0, DT_TEXT, L"Wavefile", L"wav", 0x10, help, &out.fileName},
                            {L"Mode", 0, DT_ENUM, L"1", L"File,Speaker,No Audio", 0, std::nullopt, &out.mode},
                            {L"Sample Time", 0, DT_DOUBLE, L"4", L"", 0x40000, lengthHelp, &out.sampleTime},
                            {L"Play Wavefile", 0, DT_BOOL, L"0", L"", 0x40000,
                             L"Plays sound once it is written to file", &out.playWavefile},
                            {L"Report Stats", 0, DT_BOOL, L"0", L"", 0x40000,
                             L"After writing to File, shows efficiency statistics", &out.reportStats},
                            {L"Format", 0, DT_ENUM, L"0", L"16 bit, 32 bit float", 0x40000,
                             L"Sets the file format", &out.format},
                        });
    // Compared with the table above, "Mode" is absent, "Format" comes before the length, and the
    // length is called "Time Limit" while still being bound to sampleTime.
    ug_wave_recorder recorder;
    ExpectPinTable(
        recorder,
        {
            {L"Left (Mono)", 0, DT_AUDIO, L"", L"", 0x200, L"", &recorder.left},
            {L"Right", 0, DT_AUDIO, L"", L"", 0x200, L"", &recorder.right},
            {L"File Name", 0, DT_TEXT, L"Wavefile", L"wav", 0x10, help, &recorder.fileName},
            {L"Format", 0, DT_ENUM, L"0", L"16 bit, 32 bit float", 0x40000, L"Sets the file format",
             &recorder.format},
            {L"Time Limit", 0, DT_DOUBLE, L"4", L"", 0x40000, lengthHelp, &recorder.sampleTime},
            {L"Play Wavefile", 0, DT_BOOL, L"0", L"", 0x40000, std::nullopt, &recorder.playWavefile},
            {L"Report Stats", 0, DT_BOOL, L"0", L"", 0x40000, std::nullopt, &recorder.reportStats},
        });
    // No pin can set the mode here, so it has to be the file mode from construction.
    EXPECT_EQ(recorder.mode, ug_wave_out::kModeFile);
}

TEST_F(WaveRecorderFilesThreads, FourSecondRoundTripThroughRecorderAndPlayer)
{
    const Signal left = [](int64_t t) { return Sine(440.0, 0.6, t); };
    // The channels differ in pitch and level, so swapped or duplicated channels fail the
    // comparison.
    const Signal right = [](int64_t t) { return Sine(1000.0, 0.3, t); };
    const std::wstring path = Chosen("round.wav");
    // The engine runs 1024 frames past the four seconds, so it is the time limit that ends the
    // take and not the end of the run.
    const TakeResult take = Record({path, left, right, 0.0f, 4.0f, 4 * 44100 + 1024});
    EXPECT_TRUE(take.stopAsked);

    const Bytes file = ReadBytes(folder / "round.wav");
    constexpr uint32_t kFrames = 4 * 44100;
    // 176400 frames of two 16-bit samples are 705600 bytes, and the header brings the file to
    // 705644.
    ASSERT_EQ(file.size(), 44u + kFrames * 4);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
    // The RIFF size leaves out its own 8 leading bytes, so it counts the other 36 header bytes and
    // the data.
    EXPECT_EQ(Le32(file, 4), kFrames * 4 + 36);
    EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(Le32(file, 16), 16u);
    // Format tag 1 is integer PCM.
    EXPECT_EQ(Le16(file, 20), 1u);
    EXPECT_EQ(Le16(file, 22), 2u);
    EXPECT_EQ(Le32(file, 24), 44100u);
    // Bytes per second: 44100 frames of 4 bytes.
    EXPECT_EQ(Le32(file, 28), 176400u);
    EXPECT_EQ(Le16(file, 32), 4u);
    EXPECT_EQ(Le16(file, 34), 16u);
    EXPECT_EQ(std::string(file.begin() + 36, file.begin() + 40), "data");
    EXPECT_EQ(Le32(file, 40), kFrames * 4);
    // Checks every 97th frame, about 1800 in all, spread over the whole take.
    for (uint32_t t = 0; t < kFrames; t += 97)
    {
        ASSERT_EQ(Sample16(file, 2 * t), WaveSample16(left(t))) << t;
        ASSERT_EQ(Sample16(file, 2 * t + 1), WaveSample16(right(t))) << t;
    }

    // A missing sox counts as a failure and not a skip, yet the playback part below still runs.
    if (std::system("command -v sox >/dev/null 2>&1") != 0)
    {
        ADD_FAILURE() << "sox is not installed (tools/setup-deps.sh installs it)";
    }
    else
    {
        // Single quotes keep the path one shell word even if the folder has spaces in it.
        const std::string quoted = "'" + (folder / "round.wav").string() + "'";
        EXPECT_EQ(Capture("sox --i -c " + quoted), "2");
        EXPECT_EQ(Capture("sox --i -r " + quoted), "44100");
        EXPECT_EQ(Capture("sox --i -s " + quoted), std::to_string(kFrames));
        EXPECT_EQ(Capture("sox --i -b " + quoted), "16");
        EXPECT_EQ(Capture("sox --i -e " + quoted), "Signed Integer PCM");
    }

    // Played back at 5 V the file comes out at the player's level (full scale is 5 V), sample for
    // sample, to within the 16-bit quantisation.
    ModuleTestBench bench(44100.0f, 512);
    // Pairs the short name given to the player with the real path of the recorded file.
    bench.files.emplace_back(L"round", (folder / "round.wav").wstring());
    auto& player = bench.Add<ug_wave_player>();
    bench.SetInput(player, L"File Name", L"round");
    bench.SetInput(player, L"Pitch Shift", 0.5f);
    bench.Record(player, L"Left Out");
    bench.Record(player, L"Right Out");
    bench.Run(44100);
    const std::vector<float> playedLeft = bench.Output(player, L"Left Out");
    const std::vector<float> playedRight = bench.Output(player, L"Right Out");
    // Output frame t is compared with input frame t, so any start-up delay in the player would
    // fail too. A 16-bit step of 1/32768 in the file is halved by the 0.5 level, so the tolerance
    // equals two steps at the output.
    for (int64_t t = 0; t < 44100; ++t)
    {
        ASSERT_NEAR(playedLeft[t], 0.5f * left(t), 1.0f / 32768) << t;
        ASSERT_NEAR(playedRight[t], 0.5f * right(t), 1.0f / 32768) << t;
    }
}

TEST_F(WaveRecorderFilesThreads, FormatsAndChannelsAreWrittenAsTheHeaderSays)
{
    // The peaks of 1.5 separate the formats: a float file has to keep them unchanged, while a
    // 16-bit file holds what WaveSample16 makes of them.
    const Signal left = [](int64_t t) { return Sine(300.0, 1.5, t); }; // past full scale
    const Signal right = [](int64_t t) { return Sine(700.0, 0.25, t); };
    struct Case
    {
        const char* name;
        bool stereo;
        bool isFloat;
    };
    const Case cases[] = {
        {"16 bit mono", false, false},
        {"float mono", false, true},
        {"float stereo", true, true},
    };
    constexpr uint32_t kFrames = 2205; // 0.05 s
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::wstring path = Chosen(std::string(c.name) + ".wav");
        // An empty signal leaves "Right" unwired for the mono cases.
        Record({path, left, c.stereo ? right : Signal{}, c.isFloat ? 1.0f : 0.0f, 0.05f, 4096});
        const Bytes file = ReadBytes(folder / (std::string(c.name) + ".wav"));
        const uint16_t channels = c.stereo ? 2 : 1;
        const uint16_t bits = c.isFloat ? 32 : 16;
        // Float stereo, for instance, gives 2205 * 2 * 32 / 8 = 17640 bytes.
        const uint32_t dataBytes = kFrames * channels * bits / 8;
        ASSERT_EQ(file.size(), 44u + dataBytes);
        // Format tag 3 is IEEE float and 1 is integer PCM.
        EXPECT_EQ(Le16(file, 20), c.isFloat ? 3u : 1u);
        EXPECT_EQ(Le16(file, 22), channels);
        EXPECT_EQ(Le16(file, 32), channels * bits / 8);
        EXPECT_EQ(Le16(file, 34), bits);
        EXPECT_EQ(Le32(file, 40), dataBytes);

        // Our own reader takes it, and the samples are the inputs.
        MemoryByteSource source(file.data(), file.size());
        WaveFileInfo info;
        std::wstring message;
        ASSERT_EQ(ReadWaveFile(source, info, message), WaveReadResult::kOk);
        std::vector<float> samples(kFrames * channels);
        // The count is in samples over both channels, not in frames, and the data begins after the
        // 44 header bytes.
        ConvertWaveSamples(info.sampleType, file.data() + 44, samples.size(), samples.data());
        for (uint32_t t = 0; t < kFrames; ++t)
        {
            // Dividing a 16-bit value by 32768, a power of two, is exact in float, so equality can
            // be asked for here instead of a tolerance.
            const float expectedLeft = c.isFloat ? left(t) : WaveSample16(left(t)) / 32768.0f;
            ASSERT_EQ(samples[t * channels], expectedLeft) << t;
            // The only stereo case is the float one, so the right channel is compared without a
            // 16-bit conversion. A 16-bit stereo case would need the same choice as the left.
            if (c.stereo)
            {
                ASSERT_EQ(samples[t * channels + 1], right(t)) << t;
            }
        }
    }
}

TEST_F(WaveRecorderFilesThreads, TakeStopsAtItsLimitsAndNeverPassesItsBuffer)
{
    const Signal left = [](int64_t t) { return Sine(440.0, 0.5, t); };
    const Signal right = [](int64_t t) { return Sine(220.0, 0.5, t); };
    struct Case
    {
        const char* name;
        float seconds;
        uint64_t maxDataBytes;
        uint32_t ringBytes;
        // Sample data only; the checks add the header.
        uint32_t expectedBytes;
        bool stopAsked;
        const wchar_t* dspReport; // nullptr: none
        const wchar_t* guiReport; // nullptr: none
    };
    // 0.01 s at 44100 Hz is 441 frames. Without a limit all 3000 frames run are kept and no stop
    // is asked for. A cap of 1002 bytes has room for 250 frames of 4 bytes, so 1000 bytes are
    // written.
    const Case cases[] = {
        {"time limit", 0.01f, kMaxWaveDataBytes, 1u << 16, 441 * 4, true, nullptr, nullptr},
        {"no time limit", 0.0f, kMaxWaveDataBytes, 1u << 16, 3000 * 4, false, nullptr, nullptr},
        // Stands in for the 4 GB of 32-bit RIFF sizes; 1002 is no whole number of frames.
        {"size limit", 0.0f, 1002, 1u << 16, 1000, true, L"largest size a WAV file can hold", nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MessageBoxSink::Clear();
        const std::string fileName = std::string(c.name) + ".wav";
        const TakeResult take =
            Record({Chosen(fileName), left, right, 0.0f, c.seconds, 3000, c.maxDataBytes, c.ringBytes});
        EXPECT_EQ(take.stopAsked, c.stopAsked);
        const Bytes file = ReadBytes(folder / fileName);
        ASSERT_EQ(file.size(), 44u + c.expectedBytes);
        EXPECT_EQ(Le32(file, 4), c.expectedBytes + 36);
        EXPECT_EQ(Le32(file, 40), c.expectedBytes);
        // Even sample indexes are the left channel of the stereo file.
        for (uint32_t t = 0; t < c.expectedBytes / 4; ++t)
            ASSERT_EQ(Sample16(file, 2 * t), WaveSample16(left(t))) << t;
        // A std::wstring must not be built from a null pointer, so when no report is expected a
        // one-character text is searched for and has to be absent.
        EXPECT_EQ(c.dspReport != nullptr, Contains(take.dspReports, c.dspReport ? c.dspReport : L"\x1"));
        EXPECT_EQ(c.guiReport != nullptr, Contains(GuiReports(), c.guiReport ? c.guiReport : L"\x1"));
    }
}

TEST_F(WaveRecorderFilesThreads, TakeIsWrittenByItsOwnThreadWhileTheEngineRuns)
{
    const std::wstring path = Chosen("served.wav");
    ModuleTestBench bench(44100.0f, 512);
    auto& recorder = bench.Add<ug_wave_recorder>();
    bench.SetInput(recorder, L"File Name", path);
    bench.StreamInput(recorder, L"Left (Mono)", [](int64_t t) { return Sine(100.0, 0.5, t); });
    // 1000 frames are far below the default limit of four seconds, so the take is still open when
    // the file is read.
    bench.Run(1000);

    // Nobody serves the GUI side; a take cut short here still reads as a WAV file of what was written.
    ASSERT_TRUE(recorder.WaitUntilWritten());
    const Bytes file = ReadBytes(folder / "served.wav");
    // The bench is still alive here, so both the data and the sizes in the header have to be on
    // disk before the take is completed: 1000 mono frames of 2 bytes.
    ASSERT_EQ(file.size(), 44u + 2000u);
    MemoryByteSource source(file.data(), file.size());
    WaveFileInfo info;
    std::wstring message;
    ASSERT_EQ(ReadWaveFile(source, info, message), WaveReadResult::kOk);
    EXPECT_EQ(info.dataSize, 2000u);
}

TEST(WaveRecorder, NamesStayInTheDataFolderUnlessTypedAbsoluteOrChosen)
{
    struct Case
    {
        std::wstring name;
        bool chosen;
        // Empty means the name is refused.
        std::wstring path;
    };
    // ".wav" is added only where it is missing. Any "..", a drive letter, an empty name or one
    // ending in a slash is refused, and chosen does not lift the ban on "..". A backslash is kept
    // as an ordinary character of the name.
    const Case cases[] = {
        {L"take", false, L"/data/take.wav"},
        {L"take.wav", false, L"/data/take.wav"},
        {L"sub\\take", false, L"/data/sub\\take.wav"},
        {L"../take", false, L""},
        {L"/home/u/take.wav", false, L"/home/u/take.wav"},
        {L"/home/u/take", false, L"/home/u/take.wav"},
        {L"/home/u/../take.wav", false, L""},
        {L"C:\\takes\\take.wav", false, L""},
        {L"/home/u/take.wav", true, L"/home/u/take.wav"},
        {L"/home/u/take", true, L"/home/u/take.wav"},
        {L"", false, L""},
        {L"sub/", false, L""},
        {L"..", true, L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ug_wave_out::ResolvePath(c.name, L"/data", c.chosen), c.path)
            << std::string(c.name.begin(), c.name.end());
}

TEST_F(WaveRecorderFilesThreads, OnlyWavFilesAreOverwrittenAndARefusedNameStopsTheEngine)
{
    const Signal left = [](int64_t t) { return Sine(440.0, 0.5, t); };
    const Bytes someWave = WaveFile({0.1f, 0.2f}, 1, 8000, 1, 16);
    const Bytes text = {'k', 'e', 'e', 'p'};
    struct Case
    {
        const char* file;
        Bytes before;
        bool overwritten;
    };
    // An empty file counts as replaceable although it has no WAV header.
    const Case cases[] = {
        {"old.wav", someWave, true},
        {"empty.wav", {}, true},
        {"notes.txt", text, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        MessageBoxSink::Clear();
        WriteBytes(folder / c.file, c.before);
        const TakeResult take = Record({Chosen(c.file), left, {}, 0.0f, 0.0f, 1024});
        const Bytes after = ReadBytes(folder / c.file);
        if (c.overwritten)
        {
            // 1024 mono frames of 2 bytes, so nothing of the old content is left over.
            EXPECT_EQ(after.size(), 44u + 2048u);
            EXPECT_FALSE(take.stopAsked);
        }
        else
        {
            EXPECT_EQ(after, c.before);
            EXPECT_TRUE(Contains(GuiReports(), L"is not a WAV file and is kept"));
        }
    }

    // The writer refuses the name; an offline render waits for that in its first block, which asks the
    // engine to stop. The report names the module.
    MessageBoxSink::Clear();
    ModuleTestBench bench(44100.0f, 512);
    // The data folder lies one level below the test folder, so a "../" name that got through would
    // create not-chosen.wav where the check below looks.
    bench.dataFolder = Utf8ToWString((folder / "data").string());
    auto& recorder = bench.Add<ug_wave_recorder>();
    bench.SetInput(recorder, L"File Name", L"../not-chosen.wav");
    bench.Run(512);
    EXPECT_TRUE(bench.MarkedInactive()) << "the first block did not ask the engine to stop";
    EXPECT_FALSE(fs::exists(folder / "not-chosen.wav"));
    // A refused name must not leave a newly made data folder behind.
    EXPECT_FALSE(fs::exists(folder / "data"));
    EXPECT_TRUE(Contains(GuiReports(), L"Wave Recorder : File open error : "));
}

// A typed absolute path is taken as it stands; the guards hold: no folder is made for it, and a file
// another recorder is writing is never replaced. A relative name goes into the data folder, made on use.
TEST_F(WaveRecorderFilesThreads, TypedAbsolutePathsAreRecordedAndTheGuardsHold)
{
    const Signal left = [](int64_t t) { return Sine(440.0, 0.5, t); };
    const std::wstring data = Utf8ToWString((folder / "data").string());
    struct Case
    {
        const char* name;
        std::wstring fileName;
        fs::path written; // empty: nothing written
        const wchar_t* report;
    };
    const Case cases[] = {
        {"absolute", Utf8ToWString((folder / "typed.wav").string()), folder / "typed.wav", nullptr},
        {"absolute without extension", Utf8ToWString((folder / "bare").string()), folder / "bare.wav",
         nullptr},
        {"relative", L"inside", folder / "data" / "inside.wav", nullptr},
        {"absolute in a missing folder",
         Utf8ToWString((folder / "missing" / "x.wav").string()),
         {},
         L"Wave Recorder : File open error : "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MessageBoxSink::Clear();
        {
            // The inner block deletes the bench before the checks, since that completes the file.
            ModuleTestBench bench(44100.0f, 512);
            bench.dataFolder = data;
            auto& recorder = bench.Add<ug_wave_recorder>();
            recorder.SetLimits(kMaxWaveDataBytes, 1u << 16);
            bench.SetInput(recorder, L"File Name", c.fileName);
            bench.SetInput(recorder, L"Time Limit", 0.0f);
            bench.StreamInput(recorder, L"Left (Mono)", left);
            bench.Run(1024);
        }
        if (!c.written.empty())
        {
            EXPECT_EQ(ReadBytes(c.written).size(), 44u + 2048u);
        }
        // Checked after every case, so neither the refused name nor any other may create the
        // folder.
        EXPECT_FALSE(fs::exists(folder / "missing"));
        EXPECT_EQ(c.report != nullptr, Contains(GuiReports(), c.report ? c.report : L"\x1"));
    }

    // Two recorders naming one file: the second is refused and the first take is whole.
    MessageBoxSink::Clear();
    const std::wstring shared = Utf8ToWString((folder / "shared.wav").string());
    {
        ModuleTestBench bench(44100.0f, 512);
        auto& first = bench.Add<ug_wave_recorder>();
        auto& second = bench.Add<ug_wave_recorder>();
        // Both recorders get the same name and settings, so only their order decides which one is
        // refused.
        for (auto* r : {&first, &second})
        {
            r->SetLimits(kMaxWaveDataBytes, 1u << 16);
            bench.SetInput(*r, L"File Name", shared);
            bench.SetInput(*r, L"Time Limit", 0.0f);
            bench.StreamInput(*r, L"Left (Mono)", left);
        }
        bench.Run(1024);
        // Both writers have looked at the name before either take ends.
        ASSERT_TRUE(first.WaitUntilWritten());
        ASSERT_TRUE(second.WaitUntilWritten());
    }
    // The size of exactly one take; the file was neither cut short nor added to by the second
    // recorder.
    EXPECT_EQ(ReadBytes(folder / "shared.wav").size(), 44u + 2048u);
    EXPECT_TRUE(Contains(GuiReports(), L"is being recorded by another module"));
}

// "Play Wavefile" hands the finished take to the system's file opener, one argument, no shell.
TEST_F(WaveRecorderFilesThreads, PlayWavefileOpensTheFinishedTakeWithTheFileOpener)
{
    const fs::path opener = folder / "opener.sh";
    const fs::path record = folder / "opened.txt";
    // The script appends its argument count and first argument, such as "1|/folder/name.wav", so
    // the test can see how it was called.
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" << record.string() << "'\n";
    fs::permissions(opener, fs::perms::owner_all);
    CommandLauncher& launcher = CommandLauncher::Instance();
    launcher.SetFileOpener(opener.wstring());
    // The take with the pin off goes first, so if it were opened by mistake its line would be the
    // first one read.
    for (const bool play : {false, true})
    {
        // A shell would split this name at the spaces and the semicolon. It already ends in
        // ".wav", so no extension is added.
        const std::string name = play ? "played; rm x.wav" : "kept.wav";
        {
            ModuleTestBench bench(44100.0f, 512);
            auto& recorder = bench.Add<ug_wave_recorder>();
            recorder.SetLimits(kMaxWaveDataBytes, 1u << 16);
            bench.SetInput(recorder, L"File Name", Chosen(name));
            bench.SetInput(recorder, L"Play Wavefile", play ? 1.0f : 0.0f);
            bench.StreamInput(recorder, L"Left (Mono)", [](int64_t t) { return Sine(440.0, 0.5, t); });
            bench.Run(512);
        }
        // The opener runs separately from the bench, so its line may not be in the record until
        // the launcher is idle.
        EXPECT_TRUE(launcher.WaitUntilIdle());
    }
    // The launcher is one shared instance, so the script would otherwise stay in place for later
    // tests in the same process.
    launcher.SetFileOpener(L"xdg-open");
    std::ifstream in(record);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "1|" + (folder / "played; rm x.wav").string());
    EXPECT_FALSE(std::getline(in, line)) << "only the take with \"Play Wavefile\" on is opened";
}

TEST_F(WaveRecorderFilesThreads, ChangesAfterStartAskForARestartAndStatsAreReportedOnce)
{
    // Held by pointer so that the engine can be deleted in mid-test, between clearing the reports
    // and reading them.
    auto bench = std::make_unique<ModuleTestBench>(44100.0f, 512);
    auto& out = bench->Add<ug_wave_out>();
    bench->SetInput(out, L"Mode", 2.0f); // No Audio
    bench->SetInput(out, L"Report Stats", 1.0f);
    bench->SetInput(out, L"Sample Time", 0.02f);
    bench->SetInput(out, L"File Name", Chosen("none.wav"));
    // Changes the name at frame 700, after the start but before the limit of 0.02 s, which is 882
    // frames.
    bench->SetInput(out, L"File Name", Chosen("later.wav"), 700);
    bench->Run(2048);
    EXPECT_TRUE(bench->MarkedInactive()); // the time limit holds without audio
    EXPECT_TRUE(Contains(DspReports(*bench), L"For change to take effect, Restart sound"));
    EXPECT_FALSE(fs::exists(folder / "none.wav"));

    // Cleared just before the deletion, so the single report counted below is one that the
    // deletion itself brought out.
    MessageBoxSink::Clear();
    bench.reset();
    const auto reports = GuiReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find(L" seconds of sound rendered in "), std::wstring::npos);
    EXPECT_NE(reports[0].find(L"s.  Efficiency = "), std::wstring::npos);
}

// Adds nothing to the fixture; it only puts the test below in a suite with its own name.
class RecorderFilesThreads : public WaveRecorderFilesThreads
{
};

// A ring far smaller than the take: offline (the host's process level 4) the audio thread waits for the
// writer and every frame arrives; in real time with a writer that never keeps up it never waits, keeps
// what fits and reports how many frames it lost.
TEST_F(RecorderFilesThreads, OfflineTakesKeepEveryFrameAndRealTimeLossIsCounted)
{
    // The ramps repeat after 1000 and 777 frames, which share no factor, so no pair of left and
    // right values recurs within 20000 frames. A dropped, repeated or shifted frame therefore
    // shows up.
    const Signal left = [](int64_t t) { return static_cast<float>(t % 1000) / 2000.0f; };
    const Signal right = [](int64_t t) { return -static_cast<float>(t % 777) / 2000.0f; };
    struct Case
    {
        const char* name;
        intptr_t processLevel;
        bool writerHeld;
        uint32_t keptFrames;
    };
    constexpr int64_t kFrames = 20000;
    // The whole take is 160000 bytes, over 150 times the ring. A held writer leaves room for 1024
    // / 8 = 128 frames, so 19872 are reported as lost.
    const Case cases[] = {
        {"offline", 4, false, kFrames},
        {"real time, starved writer", 2, true, 128}, // 1024 bytes of stereo float frames
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MessageBoxSink::Clear();
        const std::string fileName = std::string(c.name) + ".wav";
        Take take{Chosen(fileName), left, right, 1.0f, 0.0f, kFrames};
        take.ringBytes = 1024;
        take.processLevel = c.processLevel;
        take.writerHeld = c.writerHeld;
        // Record releases the writer before it deletes the engine, which is how the 128 frames in
        // the ring still reach the file.
        Record(take);
        const Bytes file = ReadBytes(folder / fileName);
        ASSERT_EQ(file.size(), 44u + 8u * c.keptFrames);
        for (uint32_t t = 0; t < c.keptFrames; ++t)
        {
            float l = 0.0f, r = 0.0f;
            // A frame is 8 bytes, left then right; frame 2 starts at byte 60 with its right sample
            // at byte 64. Copying the bytes avoids reading a float through a byte pointer.
            std::memcpy(&l, &file[44 + 8 * t], 4);
            std::memcpy(&r, &file[48 + 8 * t], 4);
            ASSERT_EQ(l, left(t)) << t;
            ASSERT_EQ(r, right(t)) << t;
        }
        const auto reports = GuiReports();
        if (c.keptFrames == kFrames)
            EXPECT_TRUE(reports.empty());
        else
            EXPECT_TRUE(Contains(reports, L"Wave Recorder : " + std::to_wstring(kFrames - c.keptFrames) +
                                              L" sample frames were not recorded"));
    }
}
