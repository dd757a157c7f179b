/*
 * These tests run ug_monitor inside a ModuleTestBench and judge it by what it leaves behind: its
 * console messages, its output samples and events, and a few public fields. A test adds the
 * module, sets or schedules its inputs, runs a number of samples, then compares the lines gathered
 * by Console() with an exact list. Inputs must be queued before the Run() that covers their time.
 * Helper modules supply conditions the bench inputs do not give directly, such as a source without
 * a state or two states at one sample. Signal values are a tenth of the printed volts, so 0.33
 * reads as 3.3 V.
 */
#include "modules/midi_logic/ug_monitor.h"

#include "catalogue/InterfaceObject.h"
#include "core/Datatype.h"
#include "engine/DspEvent.h"
#include "engine/MidiHelpers.h"
#include "engine/queues/QueueMessageHeader.h"
#include "support/ModuleTestBench.h"
#include "support/PinTableCheck.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace
{
// An audio source that may change its output without announcing it (or never announce at all).
class UnannouncedSource : public ug_base
{
public:
    UnannouncedSource(float beforeValue, float afterValue, int64_t changeTime, bool announce)
        : before(beforeValue), after(afterValue), changeAt(changeTime), announceAtStart(announce)
    {
    }
    ug_base* CreateInstance() override
    {
        // The new instance carries over all four settings, so it behaves like the one it was made
        // from.
        return new UnannouncedSource(before, after, changeAt, announceAtStart);
    }
    void ListInterface(std::vector<InterfaceObject*>& list) override
    {
        // The pin receives the address of out, which is how Fill comes to have a buffer to write
        // into without setting the pointer itself.
        list.push_back(new InterfaceObject(nullptr, 0, L"Out", 1, DT_AUDIO, L"0", L"", 0, L"", &out));
    }
    void OpenModule() override
    {
        // The process function is chosen before the base class opens the module, and the state is
        // sent after it. Without the announcement a connected module hears nothing about this
        // signal, which is the condition the no-status test depends on.
        SetProcess(&UnannouncedSource::Fill);
        ug_base::OpenModule();
        if (announceAtStart)
            pins[0]->TransmitStreamingState(0, UPlug::kOneShot);
    }
    // The buffer position comes from offset but the switch is decided on clock, the time of the
    // call's first sample. With changeAt 1000 and a call starting at clock 512, i = 488 is the
    // first sample to carry the new value, wherever the blocks fall.
    void Fill(int32_t offset, int32_t count)
    {
        for (int32_t i = 0; i < count; ++i)
            out[offset + i] = clock + i < changeAt ? before : after;
    }

    float* out = nullptr;
    float before;
    float after;
    int64_t changeAt;
    bool announceAtStart;
};

// "Print Time" is read at open, where a built graph has already copied the pin's value in.
class MonitorWithPrintTime : public ug_monitor
{
public:
    explicit MonitorWithPrintTime(double seconds) : openPrintTime(seconds) {}
    void OpenModule() override
    {
        printTime = openPrintTime;
        ug_monitor::OpenModule();
    }
    double openPrintTime;
};

// The module's console texts and refresh requests, in order ("<refr>" for a refresh).
std::vector<std::wstring> Console(const ModuleTestBench& bench, const ug_base& module)
{
    std::vector<std::wstring> lines;
    for (const auto& m : bench.Messages())
    {
        // Messages from other modules on the same bench are dropped, so a test with a source
        // module still sees the monitor's lines alone.
        if (m.handle != module.handle)
            continue;
        if (m.id == QueueMessageId::prnt)
        {
            // A print payload is a four-byte character count followed by two bytes per character,
            // so "Open" takes 4 + 2 * 4 = 12 bytes. EXPECT is needed here because the fatal ASSERT
            // macros cannot be used in a function that returns a value.
            EXPECT_EQ(m.payload.size(), 4 + 2 * static_cast<size_t>(m.IntAt(0)));
            lines.push_back(m.Text());
        }
        else if (m.id == QueueMessageId::refr)
            lines.push_back(L"<refr>");
    }
    return lines;
}

using Lines = std::vector<std::wstring>;

// FakeSleep receives no context, so its tallies live at namespace scope and survive from one test
// to the next. A test that reads them has to zero them first.
uint32_t stalls = 0;
uint32_t stalledMilliseconds = 0;
void FakeSleep(uint32_t milliseconds)
{
    ++stalls;
    stalledMilliseconds += milliseconds;
}
} // namespace

TEST(Monitor, ListsItsPinsAndRegistration)
{
    ug_monitor monitor;
    ExpectPinTable(
        monitor,
        {{L"MIDI In", 0, DT_MIDI, L"", L"", 0, L"MIDI Input Plug"},
         {L"Channel", 0, DT_ENUM, L"-1", L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", 0x3,
          L"MIDI Channel"},
         {L"Signal in", 0, DT_AUDIO, L"0", L"", 0x200, L"Signal to Monitor, passed direct through to Output"},
         {L"Signal Out", 1, DT_AUDIO, L"", L"", 0, L""},
         {L"Print Time", 0, DT_DOUBLE, L"0", L"", 0x40000,
          L"Time in seconds between debug window printouts. (0 for none"},
         {L"Print Input Stat Changes", 0, DT_BOOL, L"1", L"", 0x40000,
          L"Print changes in input status to debug window"},
         {L"Print 'tick' processing", 0, DT_BOOL, L"0", L"", 0x40000,
          L"Prints debug info for every processed sample (passthru routine)"},
         {L"Disp Mode", 0, DT_ENUM, L"2", L"Func List, Func Changes, In Voltage, Denormal Count", 0, L""},
         {L"Use Trace Window", 0, DT_BOOL, L"0", L"", 0x40000, std::nullopt},
         {L"Engine Overload test", 0, DT_BOOL, L"0", L"", 0x40000,
          L"Overloads audio engine briefly when pressed"}});
    EXPECT_STREQ(ug_monitor::kRegistration.id, L"Monitor");
    EXPECT_EQ(ug_monitor::kRegistration.nameStringId, 420);
    EXPECT_EQ(ug_monitor::kRegistration.groupStringId, 150);
    EXPECT_EQ(ug_monitor::kRegistration.flags, 0x1180u);
    // Just this one bit is checked, leaving the other flags of the instance free to change.
    EXPECT_EQ(monitor.flags & 0x2u, 0x2u);
    EXPECT_STREQ(ug_monitor::GetStatString(0), "ST_STOP");
    EXPECT_STREQ(ug_monitor::GetStatString(1), "ST_STATIC");
    EXPECT_STREQ(ug_monitor::GetStatString(2), "ST_RUN");
    // 3 lies past the three named states and must give the fallback text.
    EXPECT_STREQ(ug_monitor::GetStatString(3), "GetStatString ERROR");
}

// The ramp climbs to nearly 3.0, so clipping at full scale would show, and every seventh sample is
// a denormal, so flushing to zero would show too.
TEST(Monitor, PassesTheSignalThroughAndItsState)
{
    ModuleTestBench bench(44100.0f, 512);
    auto& monitor = bench.Add<ug_monitor>();
    const float tiny = std::bit_cast<float>(0x00000123u);
    bench.StreamInput(monitor, L"Signal in", [tiny](int64_t t) { return t % 7 == 3 ? tiny : 0.001f * t; });
    bench.Record(monitor, L"Signal Out");
    bench.Run(3000);
    const std::vector<float> out = bench.Output(monitor, L"Signal Out");
    // Bit patterns are compared because a float comparison may treat a denormal as equal to zero
    // when the processor is set to ignore denormals, which would hide a lost value.
    for (int64_t t = 0; t < 3000; ++t)
        ASSERT_EQ(std::bit_cast<uint32_t>(out[t]), std::bit_cast<uint32_t>(t % 7 == 3 ? tiny : 0.001f * t))
            << t;
    const auto heard = bench.Events(monitor, L"Signal Out");
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.front().type, UET_EVENT_STREAMING_START);
    // A streaming input has to keep the module running, or the output would stop following it.
    EXPECT_FALSE(monitor.asleep);
}

// The console on open and on the input's first state, with "Print Input Stat Changes" on and off. A
// static input's first sample may change the value; the refresh tick (every 0.1 s) asks for a repaint
// when the reported state moved.
TEST(Monitor, ReportsStateChangesWhenAskedTo)
{
    struct Case
    {
        const char* name;
        bool streaming;
        float printChanges;
        Lines console;
    };
    // The time stamp is a console entry of its own, ahead of the state text. Switching the
    // printing off removes the repaint requests as well and leaves just "Open".
    const Case cases[] = {
        {"streaming, printed",
         true,
         1.0f,
         {L"Open", L"0: 0+    0 ", L"Inp ST_RUN.   3.3 V", L"<refr>", L"<refr>"}},
        {"static, printed",
         false,
         1.0f,
         {L"Open", L"0: 0+    0 ", L"Inp ST_STATIC.   3.3 V", L"<refr>", L"<refr>", L"<refr>"}},
        {"streaming, silent", true, 0.0f, {L"Open"}},
        {"static, silent", false, 0.0f, {L"Open"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ModuleTestBench bench(44100.0f, 512);
        auto& monitor = bench.Add<ug_monitor>();
        bench.SetInput(monitor, L"Print Input Stat Changes", c.printChanges);
        if (c.streaming)
            bench.StreamInput(monitor, L"Signal in", [](int64_t) { return 0.33f; });
        else
            bench.SetInput(monitor, L"Signal in", 0.33f);
        // One second holds about ten refresh periods of 4410 samples, yet two or three repaints
        // are expected at most, so a tick without news must stay quiet.
        bench.Run(44100);
        EXPECT_EQ(Console(bench, monitor), c.console);
    }
}

// The source changes from 0.1 to 0.2 at sample 1000 without ever having announced a state. That
// change must not raise the static error, since no static state was given, and the missing status
// must not be reported again in later blocks.
TEST(Monitor, InputWithoutAStateIsReportedOnceAtTheFirstSample)
{
    ModuleTestBench bench(44100.0f, 512);
    auto& source = bench.Add<UnannouncedSource>(0.1f, 0.2f, 1000, false);
    auto& monitor = bench.Add<ug_monitor>();
    bench.Connect(source, L"Out", monitor, L"Signal in");
    bench.Run(4096);
    EXPECT_EQ(Console(bench, monitor), (Lines{L"Open", L"Inp Status ERR. No Status received at startup."}));
    EXPECT_EQ(monitor.inputStatus, ug_monitor::kNoStatusReported);
}

// Only the first sample after a static state may differ from the one before it.
TEST(Monitor, ValueChangeWhileStaticIsAnError)
{
    struct Case
    {
        const char* name;
        int64_t changeAt;
        Lines console;
    };
    // With a change at 0 the source puts out -0.25 from its very first sample, which is the one
    // difference allowed. At 1000 the change falls inside a block; 1024 is 2 * 512, the start of a
    // block, so the monitor must remember the last sample across calls to notice it. The error
    // appears once, although the new value stays.
    const Case cases[] = {
        {"first sample after the state", 0, {L"Open"}},
        {"later sample", 1000, {L"Open", L"0: 0+ 1000 ", L"Static-ERR. In 1 V -> -2.5 V"}},
        {"first sample of a later block", 1024, {L"Open", L"0: 0+ 1024 ", L"Static-ERR. In 1 V -> -2.5 V"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ModuleTestBench bench(44100.0f, 512);
        auto& source = bench.Add<UnannouncedSource>(0.1f, -0.25f, c.changeAt, true);
        auto& monitor = bench.Add<ug_monitor>();
        // State printing is off, which shows that errors are reported regardless of that switch.
        bench.SetInput(monitor, L"Print Input Stat Changes", 0.0f);
        bench.Connect(source, L"Out", monitor, L"Signal in");
        bench.Run(4096);
        EXPECT_EQ(Console(bench, monitor), c.console);
    }
}

// Two static states at one time, the second (state 0 counts as static) before any sample was processed.
class DoubleStateMonitor : public ug_monitor
{
public:
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override
    {
        // Both calls name the base class explicitly. An unqualified second call would come back to
        // this override with the same pin and time and recurse without end.
        ug_monitor::OnPlugStateChange(time, pin, state);
        if (pin == pins[kSignalIn] && time == 1000)
            ug_monitor::OnPlugStateChange(time, pin, UPlug::kStatic);
    }
};

// A repeated static state with an unchanged, non-zero value is needless.
TEST(Monitor, RepeatedStaticStateWithTheSameValueIsNeedless)
{
    struct Case
    {
        const char* name;
        float value;
        Lines console;
    };
    const Case cases[] = {
        {"same non-zero value", 0.5f, {L"Open", L"0: 0+ 1000 ", L"Unnesc ST_STATIC. Input 5 V ->  5 V"}},
        {"zero", 0.0f, {L"Open"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ModuleTestBench bench(44100.0f, 512);
        auto& monitor = bench.Add<DoubleStateMonitor>();
        bench.SetInput(monitor, L"Signal in", c.value);
        // Scheduling the same value again at 1000 produces the state event that DoubleStateMonitor
        // then doubles. The value never moves, so the repeated state is the sole thing to report.
        bench.SetInput(monitor, L"Signal in", c.value, 1000);
        bench.SetInput(monitor, L"Print Input Stat Changes", 0.0f);
        bench.Run(2048);
        EXPECT_EQ(Console(bench, monitor), c.console);
    }
}

// "Print Time" 0.1 s: a print tick every 4410 samples. In Voltage prints only when the value moved;
// Denormal Count prints the count at the first tick, then only when it changes.
TEST(Monitor, PeriodicPrintsByDisplayMode)
{
    struct Case
    {
        const char* name;
        float dispMode;
        double printTime;
        Lines console;
    };
    // The ticks at 4410 and 8820 see 3.3 V and -0.125 V, and later ones find nothing new. The
    // denormals arrive between those two ticks, so the count goes straight from 0 to 4. The last
    // four cases must open normally and never print; NaN compares false with everything, so a
    // check for values at or below zero would not catch it.
    const Case cases[] = {
        {"in voltage", 2, 0.1, {L"Open", L"3.300000 Volts\n", L"-0.125000 Volts\n"}},
        {"denormal count", 3, 0.1, {L"Open", L"0 Denormals\n", L"4 Denormals\n"}},
        {"func list", 0, 0.1, {L"Open"}},
        {"func changes", 1, 0.1, {L"Open"}},
        {"no print time", 2, 0.0, {L"Open"}},
        {"negative print time", 3, -1.0, {L"Open"}},
        {"print time beyond the clock's reach", 3, 1e12, {L"Open"}},
        {"print time not a number", 3, std::numeric_limits<double>::quiet_NaN(), {L"Open"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ModuleTestBench bench(44100.0f, 512);
        auto& monitor = bench.Add<MonitorWithPrintTime>(c.printTime);
        bench.SetInput(monitor, L"Print Input Stat Changes", 0.0f);
        bench.SetInput(monitor, L"Disp Mode", c.dispMode);
        // All four special samples have a zero exponent field and a non-zero mantissa, which makes
        // them denormals, and the negative one counts like the rest. They come after the first
        // tick at 4410, so that tick can still report 0.
        bench.StreamInput(monitor, L"Signal in",
                          [](int64_t t)
                          {
                              if (t == 5000) // denormal, below 2^-129
                                  return std::bit_cast<float>(0x00000123u);
                              if (t == 5001) // 2^-127: a denormal above 2^-129 counts as well
                                  return std::bit_cast<float>(0x00200000u);
                              if (t == 5002) // -2^-130
                                  return std::bit_cast<float>(0x80080000u);
                              if (t == 5003) // 2^-130
                                  return std::bit_cast<float>(0x00080000u);
                              return t < 6000 ? 0.33f : -0.0125f;
                          });
        bench.Run(44100);
        EXPECT_EQ(Console(bench, monitor), c.console);
    }
}

// A time stamp reads minutes, seconds in two places and samples in five.
TEST(Monitor, PrintsEveryMidiMessageWithItsTimeStamp)
{
    // The expected name is taken from the shared controller table and cut to 20 characters, as the
    // monitor's own line is.
    const std::wstring controller = MidiControllerNames()[7].substr(0, 20);
    struct Case
    {
        std::vector<uint8_t> bytes;
        std::wstring text;
    };
    // A note-on with velocity 0 reads as Note Off, as MIDI defines it. Note data is printed in
    // decimal but the controller value in hex, so 100 appears as 0x64. System exclusive bytes are
    // hex without leading zeros and stop after ten: the twelve-byte message ends in "...", the
    // four-byte one is shown whole.
    const std::vector<Case> cases = {
        {{0x90, 60, 100}, L"Note On  (60,100)"},
        {{0x91, 60, 0}, L"Note Off  (60,0)"},
        {{0x85, 61, 64}, L"Note Off  (61,64)"},
        {{0xA0, 5, 6}, L"Pattern  (5)"},
        {{0xB0, 7, 100}, L"Control (" + controller + L" 0x64 )"},
        {{0xC3, 3}, L"Prg change  (3)"},
        {{0xD0, 9}, L"Channel Pressure  (9)"},
        {{0xE0, 1, 64}, L"Bender  (1)"},
        {{0xF8}, L"CLOCK"},
        {{0xFA}, L"CLOCK - Start"},
        {{0xFB}, L"CLOCK - Continue"},
        {{0xFC}, L"CLOCK - Stop"},
        {{0xFE}, L"SYSTEM  (fe)"},
        {{0xF1, 0x35}, L"F1 35 (MTC QF)"},
        {{0xF0, 0x7D, 0x01, 0xF7}, L"SYSEX f0 7d 1 f7"},
        {{0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xF7}, L"SYSEX f0 1 2 3 4 5 6 7 8 9..."},
        {{0x00, 1, 2}, L"Zeros bytes!"},
        {{0x35, 0x12, 0x7F}, L"Byte = 30 12 7f"},
    };
    ModuleTestBench bench(44100.0f, 512);
    auto& monitor = bench.Add<ug_monitor>();
    bench.SetInput(monitor, L"Print Input Stat Changes", 0.0f);
    bench.SetInput(monitor, L"Channel", 5.0f); // printed whatever the channel
    for (size_t i = 0; i < cases.size(); ++i)
        bench.SendMidi(monitor, L"MIDI In", cases[i].bytes, 100 + 10 * static_cast<int64_t>(i));
    bench.Run(1024);
    const Lines console = Console(bench, monitor);
    // The extra line is "Open". This check has to be fatal, because the loop below indexes the
    // console by case.
    ASSERT_EQ(console.size(), cases.size() + 1);
    for (size_t i = 0; i < cases.size(); ++i)
    {
        // The two fixed spaces pad a three-digit sample number to five places. The times run from
        // 100 to 270 here; a case that reached 1000 would need a different prefix.
        const std::wstring stamp = L"0: 0+  " + std::to_wstring(100 + 10 * i) + L" ";
        EXPECT_EQ(console[i + 1], stamp + cases[i].text + L"\n") << i;
    }
}

TEST(Monitor, TimeStampCarriesMinutesAndPadding)
{
    // At 1000 Hz a sample is a millisecond, which keeps a twelve-minute run short. Sample 75123 is
    // 1 minute, 15 seconds and 123 samples; 725007 is 12 minutes, 5 seconds and 7 samples, which
    // shows the padding of both fields.
    ModuleTestBench bench(1000.0f, 500);
    auto& monitor = bench.Add<ug_monitor>();
    bench.SetInput(monitor, L"Print Input Stat Changes", 0.0f);
    bench.SendMidi(monitor, L"MIDI In", {0xF8}, 75 * 1000 + 123);
    bench.SendMidi(monitor, L"MIDI In", {0xF8}, 12 * 60 * 1000 + 5 * 1000 + 7);
    bench.Run(12 * 60 * 1000 + 6000);
    const Lines console = Console(bench, monitor);
    ASSERT_EQ(console.size(), 3u);
    EXPECT_EQ(console[1], L"1:15+  123 CLOCK\n");
    EXPECT_EQ(console[2], L"12: 5+    7 CLOCK\n");
}

// The switch stalls the audio thread on each state event that finds it on; turning it off does nothing.
TEST(Monitor, OverloadTestStallsOnlyWhileSwitchedOn)
{
    stalls = 0;
    stalledMilliseconds = 0;
    ModuleTestBench bench(44100.0f, 512);
    auto& monitor = bench.Add<ug_monitor>();
    monitor.sleepFor = &FakeSleep;
    bench.SetInput(monitor, L"Engine Overload test", 1.0f, 1000);
    bench.SetInput(monitor, L"Engine Overload test", 0.0f, 2000);
    bench.SetInput(monitor, L"Engine Overload test", 1.0f, 3000);
    bench.SetInput(monitor, L"Engine Overload test", 1.0f, 4000);
    bench.Run(1500);
    EXPECT_EQ(stalls, 1u);
    bench.Run(1000);
    EXPECT_EQ(stalls, 1u);
    // The three runs end at samples 1500, 2500 and 4500. The last one covers the events at 3000
    // and 4000, and the second of these stalls again although the switch was already on, giving
    // three in all.
    bench.Run(2000);
    EXPECT_EQ(stalls, 3u);
    EXPECT_EQ(stalledMilliseconds, 3 * ug_monitor::kOverloadMilliseconds);
}

// At 4 Hz the 0.1 s refresh interval is 0.4 samples, which would truncate to zero. The period has
// to be at least 1, since a tick rescheduled by zero samples would stay at the same time.
TEST(Monitor, TinySampleRateStillAdvances)
{
    ModuleTestBench bench(4.0f, 16);
    auto& monitor = bench.Add<ug_monitor>();
    bench.SetInput(monitor, L"Signal in", 0.1f);
    bench.Run(64);
    EXPECT_EQ(monitor.refreshPeriod, 1);
    EXPECT_EQ(bench.Now(), 64);
}
