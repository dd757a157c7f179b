// kvhost: loads a VST 2 plug-in, prints what a host sees and renders it offline to a WAV file.

#include "platform/vst/PeerText.h"
#include "tools/common/ToolArguments.h"
#include "tools/kvhost/FxFile.h"
#include "tools/kvhost/HostEventList.h"
#include "tools/kvhost/InterleavedWriter.h"
#include "tools/kvhost/MidiFileReader.h"
#include "tools/kvhost/PluginHost.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
// What the command line asked for. An empty string means the option was not given, and Run skips
// the step that belongs to it.
struct Options
{
    std::string plugin;
    std::string output;
    std::string midiFile;
    std::string notes;
    std::string input;
    std::string loadChunk;
    std::string saveChunk;
    std::string editorPng;
    std::string loadFx;
    std::string saveFx;
    double sampleRate = 44100.0;
    int blockSize = 512;
    // Any negative length makes Run derive it from the input and the MIDI; 0 is a real length and
    // renders no frames.
    double seconds = -1.0;
    // A negative number leaves the plug-in's current program alone.
    int program = -1;
    bool quiet = false;
    bool printMidi = false;
    bool realtime = false;
};

// Shared by Usage and the argument screening in main. A new option needs a line here, a branch in
// ParseArguments and an entry in main's table.
const char* const kUsage =
    "usage: kvhost PLUGIN.so [options]\n"
    "  -o, --output FILE.wav     render to this WAV file (32-bit float)\n"
    "  --midi FILE.mid           MIDI input from a Standard MIDI File\n"
    "  --notes LIST              MIDI input as key:start:length[:velocity],... (seconds)\n"
    "  --input FILE.wav          audio input for effects\n"
    "  --rate HZ                 sample rate (default 44100)\n"
    "  --block N                 block size (default 512)\n"
    "  --seconds S               render length (default: input length or last note + 1 s)\n"
    "  --program N               select a program before rendering\n"
    "  --load-chunk FILE         restore the plug-in state from a chunk file before rendering\n"
    "  --save-chunk FILE         save the plug-in state chunk after rendering\n"
    "  --load-fx FILE            load a VST preset (.fxp) or bank (.fxb) before rendering\n"
    "  --save-fx FILE            save the current program (.fxp) or the bank (.fxb) after rendering\n"
    "  --editor-png FILE         write the editor's picture as PNG (no screen needed)\n"
    "  --print-midi              list the MIDI the plug-in sends\n"
    "  --realtime                act as a real-time host: blocks paced by the clock\n"
    "  -q, --quiet               do not print the plug-in description\n";

void Usage()
{
    std::cerr << kUsage;
}

// Accepts the text only if from_chars consumes all of it, so "512x" and an empty string are
// errors. The decimal separator is a point whatever the locale; what names the value in the
// message.
double ParseDouble(const std::string& text, const char* what)
{
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        throw std::runtime_error(std::string("bad ") + what + ": " + text);
    return value;
}

Options ParseArguments(int argc, char** argv)
{
    Options o;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& a = args[i];
        // Takes the following argument as the value and moves i past it, so the loop does not read
        // it again as an option. The value may itself begin with a dash, as in "--seconds -1".
        auto next = [&]() -> const std::string&
        {
            if (i + 1 >= args.size())
                throw std::runtime_error("missing value after " + a);
            return args[++i];
        };
        if (a == "-o" || a == "--output")
            o.output = next();
        else if (a == "--midi")
            o.midiFile = next();
        else if (a == "--notes")
            o.notes = next();
        else if (a == "--input")
            o.input = next();
        else if (a == "--rate")
            o.sampleRate = ParseDouble(next(), "sample rate");
        else if (a == "--block")
            o.blockSize = static_cast<int>(ParseDouble(next(), "block size"));
        else if (a == "--seconds")
            o.seconds = ParseDouble(next(), "length");
        else if (a == "--program")
            o.program = static_cast<int>(ParseDouble(next(), "program"));
        else if (a == "--load-chunk")
            o.loadChunk = next();
        else if (a == "--save-chunk")
            o.saveChunk = next();
        else if (a == "--load-fx")
            o.loadFx = next();
        else if (a == "--save-fx")
            o.saveFx = next();
        else if (a == "--editor-png")
            o.editorPng = next();
        else if (a == "--print-midi")
            o.printMidi = true;
        else if (a == "--realtime")
            o.realtime = true;
        else if (a == "-q" || a == "--quiet")
            o.quiet = true;
        else if (!a.empty() && a[0] == '-')
            throw std::runtime_error("unknown option " + a);
        else if (o.plugin.empty())
            o.plugin = a;
        else
            throw std::runtime_error("unexpected argument " + a);
    }
    // These checks wait until all arguments are read, since the options may come in any order. Run
    // relies on a block size of at least 1: it is the step of the render loop.
    if (o.plugin.empty())
        throw std::runtime_error("no plug-in file given");
    if (o.sampleRate < 1000 || o.sampleRate > 768000)
        throw std::runtime_error("sample rate out of range");
    if (o.blockSize < 1 || o.blockSize > 65536)
        throw std::runtime_error("block size out of range");
    return o;
}

// Spells an id as four characters, highest byte first: 0x4B76506E gives "KvPn". Bytes outside
// printable ASCII become dots, so an id of 1 prints as "....".
std::string FourCC(VstInt32 id)
{
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        char c = static_cast<char>((id >> shift) & 0xFF);
        s += (c >= 32 && c < 127) ? c : '.';
    }
    return s;
}

bool EndsWith(const std::string& text, const std::string& end)
{
    // The comparison below walks both strings from their ends for the length of end, so text must
    // be at least that long.
    if (text.size() < end.size())
        return false;
    return std::equal(end.rbegin(), end.rend(), text.rbegin(),
                      [](char a, char b) {
                          // The case is ignored, so "Bank.FXB" counts as a bank too. tolower is
                          // undefined for negative values, hence the casts to unsigned char.
                          return std::tolower(static_cast<unsigned char>(a)) ==
                                 std::tolower(static_cast<unsigned char>(b));
                      });
}

// A bank for ".fxb", the current program otherwise.
void SaveFx(PluginHost& host, const std::string& path)
{
    const std::vector<uint8_t> bytes = FxFile::Save(host, EndsWith(path, ".fxb"));
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
    std::cout << "Saved " << path << " (" << bytes.size() << " bytes)\n";
}

// Opens the editor without a window (the plug-in draws it headless), lets it idle once, asks for its
// picture and closes it again.
void SaveEditorPicture(PluginHost& host, const std::string& path)
{
    // Checked before anything is opened, so a plug-in without an editor never gets the editor
    // calls.
    if ((host.Effect()->flags & effFlagsHasEditor) == 0)
        throw std::runtime_error("the plug-in has no editor");
    host.Dispatch(effEditOpen, 0, 0, nullptr);
    host.Dispatch(effEditIdle);
    // 'KvPn': the plug-in's own request for its editor's picture.
    const VstIntPtr written =
        host.Dispatch(effVendorSpecific, 0x4B76506E, 0, const_cast<char*>(path.c_str()));
    // The editor is closed before the result is looked at, so a failed picture does not leave it
    // open when the exception goes up.
    host.Dispatch(effEditClose);
    if (written == 0)
        throw std::runtime_error("cannot write the editor's picture to " + path);
    std::cout << "Saved the editor's picture " << path << "\n";
}

// Prints what the plug-in reports about itself. Run calls it after effOpen and before any state is
// loaded, so the programs and parameter values shown are the ones the plug-in starts with.
void Describe(PluginHost& host)
{
    AEffect* e = host.Effect();
    std::cout << "Effect name:   " << host.Text(effGetEffectName, 0, kVstMaxEffectNameLen) << "\n"
              << "Vendor:        " << host.Text(effGetVendorString, 0, kVstMaxVendorStrLen) << "\n"
              << "Product:       " << host.Text(effGetProductString, 0, kVstMaxProductStrLen) << "\n"
              << "Unique id:     " << e->uniqueID << " ('" << FourCC(e->uniqueID) << "')\n"
              << "Inputs:        " << e->numInputs << "\n"
              << "Outputs:       " << e->numOutputs << "\n"
              << "Category:      " << host.Dispatch(effGetPlugCategory) << "\n";
    char flags[16];
    std::snprintf(flags, sizeof flags, "0x%X", e->flags);
    std::cout << "Flags:         " << flags << ((e->flags & effFlagsIsSynth) ? " (synth)" : "")
              << ((e->flags & effFlagsProgramChunks) ? " (program chunks)" : "")
              << ((e->flags & effFlagsHasEditor) ? " (editor)" : "") << "\n";
    std::cout << "Programs:      " << e->numPrograms << "\n";
    // At most 16 program names are listed; the dots after the loop stand for the rest. The names
    // are asked for by index, so the current program need not be switched.
    for (VstInt32 p = 0; p < e->numPrograms && p < 16; ++p)
    {
        PeerText name;
        host.Dispatch(effGetProgramNameIndexed, p, -1, name.Data());
        std::cout << "  [" << p << "] " << name.Read(kVstMaxProgNameLen + 63) << "\n";
    }
    if (e->numPrograms > 16)
        std::cout << "  ...\n";
    std::cout << "Parameters:    " << e->numParams << "\n";
    for (VstInt32 i = 0; i < e->numParams; ++i)
    {
        // getParameter is a function pointer of the effect and not a dispatcher opcode. The value
        // before the brackets is the raw parameter; the text inside them is the plug-in's own
        // display and unit.
        std::cout << "  [" << i << "] " << host.Text(effGetParamName, i, 32) << " = " << e->getParameter(e, i)
                  << " (" << host.Text(effGetParamDisplay, i, 32) << " " << host.Text(effGetParamLabel, i, 32)
                  << ")\n";
    }
}

// Binary mode and the stream buffer iterators pass every byte through unchanged, whitespace
// included, as state data requires. An empty file gives an empty vector.
std::vector<char> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Owns a libsndfile handle, so the file is closed on every way out, exceptions included. It
// accepts null, which lets callers construct it straight from sf_open and test file afterwards.
struct SoundFile
{
    explicit SoundFile(SNDFILE* f) : file(f) {}
    ~SoundFile()
    {
        if (file)
            sf_close(file);
    }
    SNDFILE* file;
};

// Audio input, de-interleaved into one vector per channel.
std::vector<std::vector<float>> ReadWav(const std::string& path, double& rate)
{
    // libsndfile expects the format field to be zero when it opens a file for reading, hence the
    // braces.
    SF_INFO info{};
    SoundFile f(sf_open(path.c_str(), SFM_READ, &info));
    // With no handle to ask, sf_strerror(nullptr) gives the reason for the last failed open.
    if (!f.file)
        throw std::runtime_error("cannot read " + path + ": " + sf_strerror(nullptr));
    rate = info.samplerate;
    // The vector is sized in samples, frames times channels, while sf_readf_float counts in
    // frames. Samples that a short read does not deliver stay zero.
    std::vector<float> interleaved(static_cast<size_t>(info.frames) * info.channels);
    sf_readf_float(f.file, interleaved.data(), info.frames);
    std::vector<std::vector<float>> channels(info.channels, std::vector<float>(info.frames));
    // Frame i of channel c sits at i * channels + c: in a stereo file, frame 3 of the right
    // channel is sample 7.
    for (sf_count_t i = 0; i < info.frames; ++i)
        for (int c = 0; c < info.channels; ++c)
            channels[c][i] = interleaved[i * info.channels + c];
    return channels;
}

// Runs one whole session in the order a plug-in expects: open, set rate and block size, restore
// state, then render and save. Failures are thrown to main; host is declared first and so
// destroyed last, after the output file is closed.
int Run(const Options& o)
{
    PluginHost host(o.plugin);
    host.SetRealtime(o.realtime);
    AEffect* e = host.Effect();

    host.Dispatch(effOpen);
    // Rate and block size are set while processing is still off, so the plug-in knows both when
    // effMainsChanged switches it on.
    host.Dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(o.sampleRate));
    host.Dispatch(effSetBlockSize, 0, o.blockSize);
    if (!o.quiet)
        Describe(host);

    if (!o.loadChunk.empty())
    {
        std::vector<char> chunk = ReadFile(o.loadChunk);
        // Index 0 stands for the whole bank; 1 would mean only the current program. effGetChunk
        // below uses the same index, so a saved chunk can be loaded again.
        VstIntPtr taken = host.Dispatch(effSetChunk, 0, static_cast<VstIntPtr>(chunk.size()), chunk.data());
        std::cout << "Loaded state chunk " << o.loadChunk << " (" << chunk.size() << " bytes, answer "
                  << taken << ")\n";
    }
    if (!o.loadFx.empty())
    {
        const std::vector<char> file = ReadFile(o.loadFx);
        const std::string what = FxFile::Load(host, std::vector<uint8_t>(file.begin(), file.end()));
        std::cout << "Loaded " << o.loadFx << " (" << what << ")\n";
    }
    // This comes after both kinds of state loading, so the program asked for wins over one the
    // loaded state selected.
    if (o.program >= 0)
        host.Dispatch(effSetProgram, 0, o.program);
    if (!o.editorPng.empty())
        SaveEditorPicture(host, o.editorPng);

    // Without an output file nothing is rendered: the state is saved as it stands, and the MIDI,
    // notes and input options are not read.
    if (o.output.empty())
    {
        if (!o.saveFx.empty())
            SaveFx(host, o.saveFx);
        if (!o.saveChunk.empty())
        {
            void* data = nullptr;
            // The plug-in stores the address of its own buffer in data and returns the size, so
            // nothing is freed here. If it leaves data null, an empty file is written.
            VstIntPtr size = host.Dispatch(effGetChunk, 0, 0, &data);
            std::ofstream(o.saveChunk, std::ios::binary)
                .write(static_cast<const char*>(data), data ? size : 0);
            std::cout << "Saved state chunk " << o.saveChunk << " (" << size << " bytes)\n";
        }
        return 0;
    }

    std::vector<TimedMidi> midi;
    if (!o.midiFile.empty())
        midi = ReadStandardMidiFile(o.midiFile);
    if (!o.notes.empty())
    {
        std::vector<TimedMidi> notes = ParseNoteList(o.notes);
        midi.insert(midi.end(), notes.begin(), notes.end());
        // The render loop walks this list once from front to back and the length below comes from
        // its last event, so the merged list must be in time order. The sort is stable: at equal
        // times file events stay ahead of listed notes, and each source keeps its own order.
        std::stable_sort(midi.begin(), midi.end(),
                         [](const TimedMidi& a, const TimedMidi& b) { return a.seconds < b.seconds; });
    }

    std::vector<std::vector<float>> input;
    if (!o.input.empty())
    {
        double inputRate = 0;
        input = ReadWav(o.input, inputRate);
        // Nothing is resampled: one second recorded at 48000 Hz lasts about 1.09 s when rendered
        // at 44100 Hz. Differences of up to half a hertz pass without a warning.
        if (std::fabs(inputRate - o.sampleRate) > 0.5)
            std::cerr << "warning: input rate " << inputRate << " Hz differs from render rate "
                      << o.sampleRate << " Hz; samples are used as they are\n";
    }

    double seconds = o.seconds;
    if (seconds < 0)
    {
        // The 2 s count only when there is no input. A one-second input with a last MIDI event at
        // 3.5 s gives 4.5 s; no input and a last event at 0.5 s gives 2 s.
        seconds = 2.0;
        if (!input.empty())
            seconds = double(input[0].size()) / o.sampleRate;
        if (!midi.empty())
            seconds = std::max(seconds, midi.back().seconds + 1.0);
    }
    const int64_t totalFrames = static_cast<int64_t>(std::llround(seconds * o.sampleRate));
    // A negative count from the plug-in is treated as none, because these numbers size the buffers
    // below.
    const int outputs = std::max(0, e->numOutputs);
    const int inputs = std::max(0, e->numInputs);

    SF_INFO info{};
    info.samplerate = static_cast<int>(o.sampleRate);
    // A WAV file needs at least one channel, so a plug-in without outputs, such as a MIDI effect,
    // still gets a mono file.
    info.channels = std::max(1, outputs);
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SoundFile out(sf_open(o.output.c_str(), SFM_WRITE, &info));
    if (!out.file)
        throw std::runtime_error("cannot write " + o.output + ": " + sf_strerror(nullptr));

    // Switches processing on. It must come before the first processReplacing and is paired with
    // the switch-off after the loop; a failed open of the output file has already thrown by now.
    host.Dispatch(effMainsChanged, 0, 1);

    std::vector<std::vector<float>> inBuffers(inputs, std::vector<float>(o.blockSize));
    std::vector<std::vector<float>> outBuffers(std::max(1, outputs), std::vector<float>(o.blockSize));
    // The plug-in gets arrays of raw channel pointers. They are taken once, so the buffers must
    // not be resized from here on; the loop only overwrites their contents.
    std::vector<float*> inPointers, outPointers;
    for (auto& b : inBuffers)
        inPointers.push_back(b.data());
    for (auto& b : outBuffers)
        outPointers.push_back(b.data());
    // About a second of output per write call, whatever the block size.
    InterleavedWriter writer(info.channels, std::max<int64_t>(o.blockSize, 1 << 16),
                             [&out](const float* frames, int64_t count)
                             {
                                 // A short count means the write failed, for example on a full
                                 // disk. The exception ends the render and reaches main.
                                 if (sf_writef_float(out.file, frames, count) != count)
                                     throw std::runtime_error(std::string("cannot write the output: ") +
                                                              sf_strerror(out.file));
                             });

    HostEventList events;
    // Index of the first event not yet sent. It only moves forward across blocks, so an event is
    // sent at most once.
    size_t nextMidi = 0;
    // A sound card asks for each block a block's time after the one before; a late block is not made
    // up for by hurrying the next ones.
    const auto blockTime = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(o.blockSize / o.sampleRate));
    auto due = std::chrono::steady_clock::now();
    for (int64_t start = 0; start < totalFrames; start += o.blockSize)
    {
        // The last block may be shorter: 1000 frames in blocks of 512 run as 512 and 488.
        const int frames = static_cast<int>(std::min<int64_t>(o.blockSize, totalFrames - start));
        if (o.realtime)
        {
            std::this_thread::sleep_until(due);
            // With 512 frames at 44100 Hz a block lasts about 11.6 ms. If the loop was due at 100
            // ms but gets here at 130 ms, the next block is due at 141.6 ms, not at 111.6 ms.
            due = std::max(due, std::chrono::steady_clock::now()) + blockTime;
        }
        // Must precede the events and the audio: the plug-in may ask for the time during either,
        // and MIDI it sends is stamped from this block start.
        host.SetTransport(double(start), o.sampleRate);

        // The list is emptied only here, at the start of the next block, so the events handed over
        // stay in place while processReplacing runs.
        events.Clear();
        while (nextMidi < midi.size())
        {
            int64_t at = static_cast<int64_t>(std::llround(midi[nextMidi].seconds * o.sampleRate));
            if (at >= start + frames)
                break;
            // Turns the event time into an offset within the block: 0.02 s at 44100 Hz is sample
            // 882, which in the block from 512 to 1023 becomes 370. An event from before the block
            // start is sent at offset 0.
            events.Add(midi[nextMidi].bytes, static_cast<VstInt32>(std::max<int64_t>(0, at - start)));
            ++nextMidi;
        }
        // A null list means there is nothing to send, and the call is left out for this block.
        if (VstEvents* list = events.Build())
            host.Dispatch(effProcessEvents, 0, 0, list);

        for (int c = 0; c < inputs; ++c)
        {
            // The whole buffer is cleared first, so the part past the end of the input, or all of
            // it without an input file, is silence.
            std::fill(inBuffers[c].begin(), inBuffers[c].end(), 0.0f);
            if (!input.empty())
            {
                // Inputs beyond the file's channels repeat its last one, so a mono file feeds both
                // sides of a stereo effect. Surplus file channels are not used.
                const std::vector<float>& source = input[std::min<size_t>(c, input.size() - 1)];
                for (int i = 0; i < frames && start + i < int64_t(source.size()); ++i)
                    inBuffers[c][i] = source[start + i];
            }
        }
        // Cleared so that a channel the plug-in leaves untouched is silent and does not repeat the
        // block before.
        for (auto& b : outBuffers)
            std::fill(b.begin(), b.end(), 0.0f);

        e->processReplacing(e, inPointers.data(), outPointers.data(), frames);

        writer.Append(outPointers.data(), outputs, frames);
    }
    // Passes on the frames the writer still holds back, which has to happen while the output file
    // is open.
    writer.Flush();

    host.Dispatch(effMainsChanged, 0, 0);

    // Saved after the render, so the chunk includes whatever the MIDI and the processing changed
    // in the plug-in's state.
    if (!o.saveChunk.empty())
    {
        void* data = nullptr;
        VstIntPtr size = host.Dispatch(effGetChunk, 0, 0, &data);
        std::ofstream(o.saveChunk, std::ios::binary).write(static_cast<const char*>(data), data ? size : 0);
        std::cout << "Saved state chunk " << o.saveChunk << " (" << size << " bytes)\n";
    }
    if (!o.saveFx.empty())
        SaveFx(host, o.saveFx);
    if (o.printMidi)
    {
        for (const auto& m : host.ReceivedMidi())
        {
            std::cout << "MIDI out @" << m.samplePos << ":";
            for (uint8_t b : m.bytes)
            {
                // A space, two hex digits and the terminator fill the four characters exactly;
                // 0x90 prints as " 90".
                char hex[4];
                std::snprintf(hex, sizeof hex, " %02X", b);
                std::cout << hex;
            }
            std::cout << "\n";
        }
    }
    std::cout << "Rendered " << totalFrames << " frames (" << seconds << " s at " << o.sampleRate << " Hz, "
              << info.channels << " channel" << (info.channels == 1 ? "" : "s") << ") to " << o.output
              << "\n";
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    // The value true marks the options whose branch in ParseArguments calls next(); keep the two
    // in step.
    const int screened = tool_arguments::Screen(argc, argv, "kvhost", kUsage,
                                                {{"-o", true},
                                                 {"--output", true},
                                                 {"--midi", true},
                                                 {"--notes", true},
                                                 {"--input", true},
                                                 {"--rate", true},
                                                 {"--block", true},
                                                 {"--seconds", true},
                                                 {"--program", true},
                                                 {"--load-chunk", true},
                                                 {"--save-chunk", true},
                                                 {"--load-fx", true},
                                                 {"--save-fx", true},
                                                 {"--editor-png", true},
                                                 {"--print-midi"},
                                                 {"--realtime"},
                                                 {"-q"},
                                                 {"--quiet"}});
    // A result of 0 or more is the exit code and ends the program here; a negative one lets the
    // run go on.
    if (screened >= 0)
        return screened;
    try
    {
        return Run(ParseArguments(argc, argv));
    }
    catch (const std::exception& ex)
    {
        // By now the exception has unwound Run, so the plug-in and any open sound file are already
        // closed. The usage text follows only when no argument was given at all.
        std::cerr << "kvhost: " << ex.what() << "\n";
        if (argc < 2)
            Usage();
        return 1;
    }
}
