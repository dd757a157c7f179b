/*
 * Tests the MIDI recorder from single encoded numbers up to whole takes on disk. Most file tests
 * send timed messages through Record, whose engine is destroyed on return and so completes the
 * file, then compare raw bytes or parse them with ReadMidiFile. Tests about the split between
 * audio and GUI work keep the bench alive and call ServiceTake themselves. Problems that a user
 * would see are read back through GuiReports.
 */
#include "modules/midi_logic/ug_midi_recorder.h"

#include "catalogue/InterfaceObject.h"
#include "core/Datatype.h"
#include "engine/MidiFileHeaders.h"
#include "platform/win32/CodePages.h"
#include "platform/win32/MessageBox.h"
#include "support/ModuleTestBench.h"
#include "support/PinTableCheck.h"
#include "support/RecorderFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

// A file that does not exist gives an empty vector, so a missing take shows up as a failed
// comparison and not as an exception.
Bytes ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Binary mode and the string's own length keep embedded zero bytes, which the MIDI header in the
// overwrite test contains.
void WriteFile(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

class RecorderFiles : public RecorderFolder
{
};

struct TimedMessage
{
    // Position on the engine's sample clock; at 44.1 kHz, 44.1 samples make one millisecond tick.
    int64_t sample;
    Bytes bytes;
};

// Records the messages on a bench engine at 44.1 kHz and completes the file by deleting the engine.
void Record(const std::wstring& name, const std::vector<TimedMessage>& messages, int64_t length = 2 * 44100)
{
    // The bench lives only as long as this function, so callers may read the file as soon as it
    // returns.
    ModuleTestBench bench(44100.0f, 512);
    auto& recorder = bench.Add<ug_midi_recorder>();
    bench.SetInput(recorder, L"File Name", name);
    for (const TimedMessage& m : messages)
        bench.SendMidi(recorder, L"MIDI In", m.bytes, m.sample);
    // Messages must lie before this length to be played. The default of 88200 samples just covers
    // the event at sample 88199 in the fixed-header test.
    bench.Run(length);
}

// Our own reading of the file: header fields, then every track event with its delta.
struct ReadBack
{
    MidiFileHeader header;
    MidiChunkHeader track;
    // The end-of-track event is kept too, so a take of n messages reads back as n + 1 events.
    std::vector<std::pair<uint32_t, Bytes>> events; // delta, status and data
    // Stays false on each early return, so one check covers a short file, a wrong track length and
    // a delta without an event.
    bool complete = false;
};

ReadBack ReadMidiFile(const Bytes& file)
{
    ReadBack out;
    // 14 bytes of file header and 8 bytes of track header come before the first event.
    if (file.size() < 22)
        return out;
    std::memcpy(&out.header.chunkId, &file[0], 4);
    std::memcpy(&out.header.length, &file[4], 4);
    // The three 16-bit fields are assembled from bytes after this call, so the swap cannot disturb
    // them.
    out.header.SwapToBigEndian();
    out.header.format = static_cast<uint16_t>(file[8] << 8 | file[9]);
    out.header.trackCount = static_cast<uint16_t>(file[10] << 8 | file[11]);
    out.header.division = static_cast<uint16_t>(file[12] << 8 | file[13]);
    std::memcpy(&out.track.chunkId, &file[14], 4);
    std::memcpy(&out.track.length, &file[18], 4);
    out.track.SwapToBigEndian();
    size_t p = 22;
    const size_t end = 22 + out.track.length;
    // The stored track length must reach exactly to the end of the file. This catches a length
    // field that was not brought up to date as well as stray bytes after the track.
    if (end != file.size())
        return out;
    while (p < end)
    {
        uint32_t delta = 0;
        // Each byte carries seven bits, highest group first, and a set top bit means another byte
        // follows. For 0x87 0x68 that is 7 * 128 + 104 = 1000. Four bytes are the limit.
        for (int i = 0; i < 4 && p < end; ++i)
        {
            const uint8_t b = file[p++];
            delta = delta << 7 | (b & 0x7F);
            if ((b & 0x80) == 0)
                break;
        }
        // A delta must be followed by an event; running out here leaves the result incomplete.
        if (p >= end)
            return out;
        // A status byte is expected at the start of each event, so running status is not
        // understood by this reader.
        const uint8_t status = file[p];
        size_t size = 0;
        // A meta event is FF, a type, a length and its data, so end of track, FF 2F 00, takes 3
        // bytes. Program change and channel pressure take 2 bytes, other channel messages 3.
        if (status == 0xFF)
            size = 3 + file[p + 2];
        else
            size = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 2 : 3;
        out.events.emplace_back(
            delta, Bytes(file.begin() + static_cast<long>(p), file.begin() + static_cast<long>(p + size)));
        p += size;
    }
    // True only if the last event ends exactly where the track does.
    out.complete = p == end;
    return out;
}

// The distribution's interpreter, where the distribution's package installs mido (a python3 found
// first on PATH may be another installation).
std::string Python()
{
    return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

// Runs the import in a child process and discards its output; exit status 0 means the module can
// be loaded.
bool HavePythonMido()
{
    return std::system((Python() + " -c 'import mido' >/dev/null 2>&1").c_str()) == 0;
}

bool HaveMidicsv()
{
    return std::system("command -v midicsv >/dev/null 2>&1") == 0;
}

// Returns what the command writes to standard output, or an empty string if it could not be
// started. Callers add 2>&1 so that an error text appears in the failed comparison.
std::string Capture(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r"))
    {
        char buffer[512];
        // fread returns 0 at the end of the pipe, which ends the loop. Appending by count keeps a
        // short final read exact.
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}
} // namespace

TEST(MidiRecorder, PinTableAsSavedProjectsAddressIt)
{
    ug_midi_recorder module;
    // The row order is the pin index, so moving a row means another pin answers to the same
    // number.
    ExpectPinTable(module, {
                               {L"File Name", 0, DT_TEXT, L"korvix", L"mid", 0x10, L"A MIDI (*.mid) file."},
                               {L"MIDI In", 0, DT_MIDI, L"", L"", 0, L""},
                               {L"Channel", 0, DT_ENUM, L"-1",
                                L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", 0x3, L"MIDI Channel"},
                           });
    EXPECT_EQ(ug_midi_recorder::kRegistration.nameStringId, 481);
    EXPECT_EQ(ug_midi_recorder::kRegistration.groupStringId, 32829);
}

TEST(MidiFileWriter, VariableLengthQuantities)
{
    // The cases sit on both sides of each length change: 0x7F fits one byte, while 0x80 needs 0x81
    // 0x00, that is 1 * 128 + 0. kMaxDelta fills all four bytes, four groups of seven bits, or
    // 2^28 - 1.
    struct Case
    {
        uint32_t value;
        Bytes bytes;
    } cases[] = {
        {0, {0x00}},
        {0x7F, {0x7F}},
        {0x80, {0x81, 0x00}},
        {1000, {0x87, 0x68}},
        {0x3FFF, {0xFF, 0x7F}},
        {0x4000, {0x81, 0x80, 0x00}},
        {0x1FFFFF, {0xFF, 0xFF, 0x7F}},
        {0x200000, {0x81, 0x80, 0x80, 0x00}},
        {MidiFileWriter::kMaxDelta, {0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const Case& c : cases)
    {
        uint8_t out[4] = {};
        // The return value is the number of bytes written, at most the four that the buffer holds.
        const int32_t n = MidiFileWriter::EncodeVariableLength(c.value, out);
        EXPECT_EQ(Bytes(out, out + n), c.bytes) << c.value;
    }
}

TEST(MidiFileWriter, EventsAreStoredOnChannelOneWithoutSystemMessages)
{
    // The channel nibble is cleared, so 0x91 is stored as 0x90, and a note on with velocity 0
    // becomes a real note off. A message that is not stored yields no bytes at all, not even its
    // delta, so the time before it has to count towards the next stored event.
    struct Case
    {
        const char* name;
        Bytes message;
        Bytes stored; // after a delta of 0
    } cases[] = {
        {"note on keeps its data", {0x91, 0x3C, 0x64}, {0x00, 0x90, 0x3C, 0x64}},
        {"note on with velocity 0 is a note off", {0x93, 0x3C, 0x00}, {0x00, 0x80, 0x3C, 0x00}},
        {"note off keeps its velocity", {0x8F, 0x40, 0x22}, {0x00, 0x80, 0x40, 0x22}},
        {"controller", {0xB4, 0x07, 0x65}, {0x00, 0xB0, 0x07, 0x65}},
        {"program change has one data byte", {0xC5, 0x07}, {0x00, 0xC0, 0x07}},
        {"channel pressure has one data byte", {0xD2, 0x40}, {0x00, 0xD0, 0x40}},
        {"pitch bend", {0xE1, 0x00, 0x40}, {0x00, 0xE0, 0x00, 0x40}},
        {"clock is not recorded", {0xF8}, {}},
        {"a short system exclusive is not recorded", {0xF0, 0x7E, 0xF7}, {}},
        {"a data byte without status is not recorded", {0x3C, 0x40, 0x00}, {}},
    };
    for (const Case& c : cases)
    {
        // The longest result is a four-byte delta plus a three-byte message, so eight bytes are
        // enough.
        uint8_t out[8] = {};
        const int32_t n =
            MidiFileWriter::EncodeEvent(0, c.message.data(), static_cast<int32_t>(c.message.size()), out);
        EXPECT_EQ(Bytes(out, out + n), c.stored) << c.name;
    }
}

TEST_F(RecorderFiles, TakeIsWrittenAtMillisecondTicksWithTheFixedHeaders)
{
    const std::wstring path = Chosen("take.mid");
    Record(path, {
                     {0, {0x90, 0x3C, 0x64}},
                     {44100, {0x93, 0x3C, 0x00}},
                     {44100, {0xC5, 0x07}},
                     {44110, {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}},
                     {44120, {0xF8}},
                     {44145, {0xB2, 0x07, 0x50}},
                     {88199, {0xE0, 0x00, 0x40}},
                 });
    const Bytes file = ReadFile(folder / "take.mid");
    // The division bytes E7 28 mean 25 frames per second with 40 ticks each, hence 1000 ticks per
    // second. Ticks are truncated: 88199 * 1000 / 44100 gives 1999. The delta to the event at 1001
    // is then 998, or 7 * 128 + 102, stored as 87 66. The system exclusive and the clock leave no
    // trace, and the controller's delta of 1 counts from the program change at 1000.
    const Bytes expected = {
        'M',  'T',  'h',  'd',  0,    0, 0, 6,  0, 0, 0, 1, 0xE7, 0x28, // format 0, one track, 1 ms ticks
        'M',  'T',  'r',  'k',  0,    0, 0, 25,                         //
        0x00, 0x90, 0x3C, 0x64,                                         // 0 ms
        0x87, 0x68, 0x80, 0x3C, 0x00, // 1000 ms: the note on with velocity 0
        0x00, 0xC0, 0x07,             // same time, one data byte
        0x01, 0xB0, 0x07, 0x50,       // sample 44145 is 1001 ms
        0x87, 0x66, 0xE0, 0x00, 0x40, // sample 88199 is 1999 ms
        0x00, 0xFF, 0x2F, 0x00,       // end of track
    };
    EXPECT_EQ(file, expected);

    // Parsing the same bytes also checks ReadMidiFile itself, on which later tests rely.
    const ReadBack read = ReadMidiFile(file);
    EXPECT_TRUE(read.complete);
    EXPECT_EQ(read.header.chunkId, 0x4D546864u);
    EXPECT_EQ(read.header.length, 6u);
    EXPECT_EQ(read.header.format, 0);
    EXPECT_EQ(read.header.trackCount, 1);
    EXPECT_EQ(read.header.division, 0xE728);
    EXPECT_EQ(read.track.chunkId, 0x4D54726Bu);
    // Five stored messages and the end of track; the assertion guards the indexing below.
    ASSERT_EQ(read.events.size(), 6u);
    EXPECT_EQ(read.events[1].first, 1000u);
    EXPECT_EQ(read.events.back().second, (Bytes{0xFF, 0x2F, 0x00}));
}

TEST_F(RecorderFiles, RunWithoutMidiLeavesAnEmptyTrack)
{
    const std::wstring path = Chosen("silent.mid");
    // With no earlier file of that name, a run without messages still leaves a valid file: 22
    // header bytes and a 4-byte end of track.
    Record(path, {});
    const Bytes expected = {'M',  'T', 'h', 'd', 0,   0, 0, 6, 0, 0,    0,    1,    0xE7,
                            0x28, 'M', 'T', 'r', 'k', 0, 0, 0, 4, 0x00, 0xFF, 0x2F, 0x00};
    EXPECT_EQ(ReadFile(folder / "silent.mid"), expected);
}

// An independent reader from the distribution reads every event with the same ticks and bytes.
TEST_F(RecorderFiles, DistributionMidiReaderReadsEveryEvent)
{
    // mido is preferred because it exposes every raw byte; midicsv serves only when mido is
    // absent, and with neither the test is skipped.
    const bool mido = HavePythonMido();
    if (!mido && !HaveMidicsv())
        GTEST_SKIP() << "neither python3-mido nor midicsv is installed";

    const std::wstring path = Chosen("mido.mid");
    Record(path, {
                     {0, {0x90, 0x3C, 0x64}},
                     {441, {0xB0, 0x40, 0x7F}},
                     {44100, {0x80, 0x3C, 0x40}},
                     {44100, {0xC1, 0x05}},
                     {66150, {0xD0, 0x33}},
                     {88100, {0xE0, 0x7F, 0x7F}},
                 });
    const std::string file = (folder / "mido.mid").string();
    if (mido)
    {
        // The script is passed inside double quotes on the shell command line, so it may contain
        // only single quotes itself.
        const std::string script = "import mido,sys\n"
                                   "m=mido.MidiFile(sys.argv[1])\n"
                                   "print(m.type,len(m.tracks))\n"
                                   "for e in m.tracks[0]:\n"
                                   "  print(e.time,' '.join('%02X'%b for b in e.bytes()))\n";
        const std::string out = Capture(Python() + " -c \"" + script + "\" " + file + " 2>&1");
        // These times are deltas: sample 441 is 10 ms, sample 44100 is 1000 ms, hence 990 between
        // them. Sample 88100 is 1997 ms after truncation, 497 after the event at 1500.
        EXPECT_EQ(out, "0 1\n"
                       "0 90 3C 64\n"
                       "10 B0 40 7F\n"
                       "990 80 3C 40\n"
                       "0 C0 05\n"
                       "500 D0 33\n"
                       "497 E0 7F 7F\n"
                       "0 FF 2F 00\n");
    }
    else
    {
        const std::string out = Capture("midicsv " + file + " 2>&1");
        // midicsv prints absolute times and zero-based channels, so the last event stands at 1997
        // here where mido shows 497. The bend 7F 7F reads as 127 * 128 + 127 = 16383.
        EXPECT_NE(out.find("0, 0, Header, 0, 1, "), std::string::npos) << out;
        EXPECT_NE(out.find("1, 0, Note_on_c, 0, 60, 100"), std::string::npos) << out;
        EXPECT_NE(out.find("1, 1997, Pitch_bend_c, 0, 16383"), std::string::npos) << out;
        EXPECT_NE(out.find("1, 1997, End_track"), std::string::npos) << out;
    }
}

// The audio thread only fills the ring: nothing reaches the disk until the GUI side serves the take.
TEST_F(RecorderFiles, FileIsWrittenOnlyWhenTheGuiSideServesTheTake)
{
    const std::wstring path = Chosen("served.mid");
    ModuleTestBench bench(44100.0f, 512);
    auto& recorder = bench.Add<ug_midi_recorder>();
    bench.SetInput(recorder, L"File Name", path);
    bench.SendMidi(recorder, L"MIDI In", {0x90, 0x40, 0x50}, 100);
    bench.Run(1024);
    // The message at sample 100 has been played by now, but it only waits in the ring.
    EXPECT_FALSE(fs::exists(folder / "served.mid"));

    recorder.ServiceTake();
    // The headers and one note with a one-byte delta are on disk. The end of track is not counted,
    // since the take is still open.
    EXPECT_EQ(ReadFile(folder / "served.mid").size(), 22u + 4u);
    EXPECT_EQ(recorder.TakePath(), path);

    bench.SendMidi(recorder, L"MIDI In", {0x80, 0x40, 0x00}, 2000);
    bench.Run(2048);
    recorder.ServiceTake();
    // The second message is added behind the first. Sample 2000 is 45 ms, so its delta also fits
    // one byte.
    EXPECT_EQ(ReadFile(folder / "served.mid").size(), 22u + 4u + 4u);
}

TEST(MidiRecorder, RelativeNamesStayInTheDataFolder)
{
    // Relative names go below the data folder and gain .mid when the last part has no extension;
    // the dot in "v1.2/take" belongs to a folder and does not count. Both slash kinds separate
    // parts. A part that is exactly ".." is refused, while "..file.mid" is an ordinary name.
    // Absolute, drive and server paths are refused, unless the name was chosen in the dialog, in
    // which case it is used where it points.
    struct Case
    {
        const wchar_t* name;
        bool chosenInDialog;
        const wchar_t* path; // empty: refused
    } cases[] = {
        {L"korvix", false, L"/data/korvix.mid"},
        {L"take.mid", false, L"/data/take.mid"},
        {L"take.MID", false, L"/data/take.MID"},
        {L"takes/one", false, L"/data/takes/one.mid"},
        {L"takes\\one.mid", false, L"/data/takes\\one.mid"},
        {L"v1.2/take", false, L"/data/v1.2/take.mid"},
        {L"", false, L""},
        {L".", false, L""},
        {L"takes/", false, L""},
        {L"..", false, L""},
        {L"../escape.mid", false, L""},
        {L"takes/../../escape", false, L""},
        {L"..\\escape.mid", false, L""},
        {L"/home/user/take.mid", false, L""},
        {L"\\\\server\\share\\take.mid", false, L""},
        {L"C:\\takes\\take.mid", false, L""},
        {L"/home/user/take", true, L"/home/user/take.mid"},
        {L"../chosen.mid", true, L"../chosen.mid"},
        {L"..file.mid", false, L"/data/..file.mid"},
    };
    for (const Case& c : cases)
    {
        // The wide name is narrowed for the failure message only, which suits the ASCII names in
        // the table.
        EXPECT_EQ(ug_midi_recorder::ResolvePath(c.name, L"/data/", c.chosenInDialog), c.path)
            << std::string(c.name, c.name + std::wcslen(c.name));
    }
}

TEST_F(RecorderFiles, NamesLeavingTheDataFolderRecordNothing)
{
    Record(L"../kv-recorder-escape", {{10, {0x90, 0x3C, 0x64}}}, 1024);
    // This folder is writable and serves the other tests; the difference is that the path is not
    // passed through Chosen, so a full path is refused.
    Record(Utf8ToWString((folder / "not-chosen.mid").string()), {{10, {0x90, 0x3C, 0x64}}}, 1024);
    EXPECT_FALSE(fs::exists("/kv-recorder-escape.mid"));
    EXPECT_FALSE(fs::exists(folder / "not-chosen.mid"));
    const auto reports = GuiReports();
    // One report for each refused take; the loop checks only the start of the text, since the rest
    // varies.
    ASSERT_EQ(reports.size(), 2u);
    for (const std::wstring& text : reports)
        EXPECT_EQ(text.rfind(L"MIDI Recorder : File open error : ", 0), 0u) << WStringToUtf8(text);
}

TEST_F(RecorderFiles, OnlyMidiFilesAreOverwritten)
{
    struct Case
    {
        const char* file;
        // The header is built with an explicit length of 14, because a plain literal would stop at
        // its first zero byte.
        std::string before;
        bool overwritten;
    } cases[] = {
        {"notes.mid", "my notes, not MIDI", false},
        {"old.mid", std::string("MThd\0\0\0\6\0\0\0\1\xE7\x28", 14), true},
        {"empty.mid", "", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        // The sink keeps its reports from one case to the next, so each case starts by emptying
        // it.
        MessageBoxSink::Clear();
        WriteFile(folder / c.file, c.before);
        Record(Chosen(c.file), {{0, {0x90, 0x3C, 0x64}}}, 1024);
        const Bytes after = ReadFile(folder / c.file);
        if (c.overwritten)
        {
            EXPECT_EQ(after.size(), 22u + 4u + 4u);
            EXPECT_TRUE(GuiReports().empty());
        }
        else
        {
            // A refused file must keep its old content byte for byte, so the check has to come
            // before anything is written to it.
            EXPECT_EQ(std::string(after.begin(), after.end()), c.before);
            ASSERT_EQ(GuiReports().size(), 1u);
            EXPECT_NE(GuiReports()[0].find(L"is not a MIDI file"), std::wstring::npos);
        }
    }
}

// A rebuilt engine opens a new recorder on the same name: it must neither empty the earlier take
// nor silently replace it.
TEST_F(RecorderFiles, EngineRebuildKeepsTheEarlierTake)
{
    const std::wstring path = Chosen("song.mid");
    Record(path, {{0, {0x90, 0x3C, 0x64}}, {4410, {0x80, 0x3C, 0x00}}}, 8192);
    const Bytes firstTake = ReadFile(folder / "song.mid");
    // Headers, two notes and the end of track. The note off at sample 4410 is 100 ms later, which
    // is still a one-byte delta.
    ASSERT_EQ(firstTake.size(), 22u + 4u + 4u + 4u);

    // Unlike a silent run on an unused name, this one must write nothing: neither an empty track
    // over the old take nor a numbered file beside it.
    Record(path, {}, 8192); // a rebuild that records nothing
    EXPECT_EQ(ReadFile(folder / "song.mid"), firstTake);
    EXPECT_FALSE(fs::exists(folder / "song 2.mid"));
    EXPECT_TRUE(GuiReports().empty());

    Record(path, {{100, {0x90, 0x40, 0x64}}}, 8192); // a rebuild that records
    EXPECT_EQ(ReadFile(folder / "song.mid"), firstTake);
    // The new take goes to the same name with " 2" added, and the report below tells the user that
    // name.
    const Bytes secondTake = ReadFile(folder / "song 2.mid");
    EXPECT_EQ(secondTake.size(), 22u + 4u + 4u);
    ASSERT_EQ(GuiReports().size(), 1u);
    EXPECT_NE(GuiReports()[0].find(L"song 2.mid"), std::wstring::npos);
}

TEST_F(RecorderFiles, MessagesBeyondTheRingAreCountedAndReported)
{
    const std::wstring path = Chosen("burst.mid");
    const uint32_t extra = 5;
    std::vector<TimedMessage> burst;
    // Eight messages fall on each sample, and nothing serves the take while the engine runs, so
    // the ring fills and the last five find no room. The 2048 samples played below cover at most
    // 16384 messages; a larger ring would need a longer run.
    for (uint32_t i = 0; i < ug_midi_recorder::kRingCapacity + extra; ++i)
        burst.push_back({static_cast<int64_t>(i / 8), {0xB0, 0x01, static_cast<uint8_t>(i & 0x7F)}});
    Record(path, burst, 2048);
    const ReadBack read = ReadMidiFile(ReadFile(folder / "burst.mid"));
    EXPECT_TRUE(read.complete);
    EXPECT_EQ(read.events.size(), ug_midi_recorder::kRingCapacity + 1); // with the end of track
    ASSERT_EQ(GuiReports().size(), 1u);
    // The count in this text is written out and must follow the value of extra.
    EXPECT_EQ(GuiReports()[0],
              L"MIDI Recorder : 5 MIDI messages were not recorded: the recording buffer was full");
}

TEST(MidiFileWriter, SilenceLongerThanOneDeltaIsBridged)
{
    // mkdtemp writes the real folder name into this array, so it must be writable, and it holds
    // the path to remove at the end.
    char pattern[] = "/tmp/kv-writer-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path file = fs::path(pattern) / "gap.mid";
    {
        MidiFileWriter writer;
        ASSERT_EQ(writer.Create(Utf8ToWString(file.string())), MidiFileWriter::Result::kOk);
        const uint8_t on[] = {0x90, 0x3C, 0x64};
        // Widened to 64 bits before adding. The longest single delta is 2^28 - 1 ticks, about 74
        // hours, so this time needs two.
        writer.Append(int64_t{MidiFileWriter::kMaxDelta} + 10, on, 3);
        EXPECT_EQ(writer.Finish(), MidiFileWriter::Result::kOk);
    }
    const ReadBack read = ReadMidiFile(ReadFile(file));
    EXPECT_TRUE(read.complete);
    ASSERT_EQ(read.events.size(), 3u);
    EXPECT_EQ(read.events[0].first, MidiFileWriter::kMaxDelta);
    // The filler is an empty text event, FF 01 00, which takes up the longest delta without
    // sounding; the note then follows after the remaining 10 ticks.
    EXPECT_EQ(read.events[0].second, (Bytes{0xFF, 0x01, 0x00}));
    EXPECT_EQ(read.events[1].first, 10u);
    EXPECT_EQ(read.events[1].second, (Bytes{0x90, 0x3C, 0x64}));
    fs::remove_all(pattern);
}

// The GUI side serves the take while the audio side runs: every message arrives once, in order.
class RecorderFilesThreads : public RecorderFiles
{
};

TEST_F(RecorderFilesThreads, TakeServedWhileTheEngineRunsKeepsEveryMessageInOrder)
{
    const std::wstring path = Chosen("live.mid");
    constexpr int kNotes = 3000;
    {
        ModuleTestBench bench(44100.0f, 64);
        auto& recorder = bench.Add<ug_midi_recorder>();
        bench.SetInput(recorder, L"File Name", path);
        // 45 samples are slightly more than a millisecond, so each note gets a tick of its own.
        // The key cycles through 128 values, which makes a lost, doubled or swapped message
        // visible.
        for (int i = 0; i < kNotes; ++i)
            bench.SendMidi(recorder, L"MIDI In", {0x90, static_cast<uint8_t>(i % 128), 100}, 10 + 45 * i);
        std::atomic<bool> running{true};
        std::thread gui(
            [&]
            {
                while (running.load())
                    recorder.ServiceTake();
            });
        // 45 * 3000 / 64 + 2 is 2111 blocks, or 135104 samples, which is past the last note at
        // sample 134965.
        for (int block = 0; block < 45 * kNotes / 64 + 2; ++block)
            bench.Run(64);
        // The GUI thread must have ended before the bench goes out of scope, because the recorder
        // it uses is deleted with it. What is still in the ring is written at that point.
        running.store(false);
        gui.join();
    }
    const ReadBack read = ReadMidiFile(ReadFile(folder / "live.mid"));
    ASSERT_TRUE(read.complete);
    ASSERT_EQ(read.events.size(), static_cast<size_t>(kNotes + 1));
    int64_t ms = 0;
    for (int i = 0; i < kNotes; ++i)
    {
        SCOPED_TRACE(i);
        ms += read.events[i].first;
        // The deltas are summed and compared with the tick of the absolute sample, so truncation
        // may not build up over the take. Note 1, at sample 55, belongs to 1 ms.
        EXPECT_EQ(ms, (10 + 45 * int64_t{i}) * 1000 / 44100);
        EXPECT_EQ(read.events[i].second, (Bytes{0x90, static_cast<uint8_t>(i % 128), 100}));
    }
    // No report also means that the ring never overflowed while both threads worked.
    EXPECT_TRUE(GuiReports().empty());
}

// Two recorders left at one name must not write into one file.
TEST_F(RecorderFiles, SecondRecorderOnTheSameNameTakesAFreeName)
{
    const std::wstring path = Chosen("shared.mid");
    {
        ModuleTestBench bench(44100.0f, 512);
        auto& first = bench.Add<ug_midi_recorder>();
        auto& second = bench.Add<ug_midi_recorder>();
        bench.SetInput(first, L"File Name", path);
        bench.SetInput(second, L"File Name", path);
        bench.SendMidi(first, L"MIDI In", {0x90, 0x30, 0x40}, 10);
        bench.SendMidi(second, L"MIDI In", {0x90, 0x50, 0x40}, 20);
        bench.Run(1024);
        // The first recorder is served first and creates its file, so the second finds the name
        // taken and moves to " 2".
        first.ServiceTake();
        second.ServiceTake();
    }
    const ReadBack one = ReadMidiFile(ReadFile(folder / "shared.mid"));
    const ReadBack two = ReadMidiFile(ReadFile(folder / "shared 2.mid"));
    ASSERT_EQ(one.events.size(), 2u);
    ASSERT_EQ(two.events.size(), 2u);
    // The two keys differ, so a message written to the wrong file would show here.
    EXPECT_EQ(one.events[0].second, (Bytes{0x90, 0x30, 0x40}));
    EXPECT_EQ(two.events[0].second, (Bytes{0x90, 0x50, 0x40}));
    // Only the recorder that had to change its name reports it.
    ASSERT_EQ(GuiReports().size(), 1u);
    EXPECT_NE(GuiReports()[0].find(L"shared 2.mid"), std::wstring::npos);
}
