/*
 * Puts modules under test into a real engine, feeds their inputs from hidden driver modules and
 * records their outputs through hidden probe modules. Modules, drivers and probes become children
 * of one hidden container, which is the engine's top container and deletes them. The first Run
 * calls Start, which applies pin defaults, sorts the children and starts the engine; after that
 * Run only cuts the requested samples into host blocks. Modules and recordings have to be in place
 * before that point, while inputs can still be driven later. Bytes written to the GUI stream pile
 * up in one buffer and are split into messages on request.
 */
#include "ModuleTestBench.h"

#include "core/Datatype.h"
#include "core/StringHelpers.h"
#include "engine/DspEvent.h"
#include "engine/DspEventPool.h"
#include "engine/USampBlock.h"
#include "engine/ug_default_setter.h"
#include "platform/mfc/CFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <functional>
#include <map>

// ---------------------------------------------------------------------------------- hidden modules

// Holds the bench's modules in place of a DSP container: opens them with the engine (unwired write-only
// outputs on the engine's shared block, as in a voice) and makes the default setter on first use.
class ModuleTestBench::BenchContainer : public ug_base
{
public:
    ~BenchContainer() override
    {
        // Deleted in reverse order of adoption: a driver or probe is adopted after the module it
        // serves, so it goes first. The default setter is in this list too and must not be deleted
        // separately.
        for (auto it = children.rbegin(); it != children.rend(); ++it)
        {
            delete *it;
        }
    }

    ug_base* CreateInstance() override { return new BenchContainer; }

    void OpenModule() override
    {
        for (ug_base* child : children)
        {
            child->ShareUnwiredOutputs(); // as a container's voice opens them
            child->OpenModule();
        }
        // The open flag is set by hand because this override does not call the base OpenModule.
        flags |= kFlagOpen;
    }

    void Close() override
    {
        for (ug_base* child : children)
        {
            child->Close();
        }
        ug_base::Close();
    }

    ug_base* GetDefaultSetter() override
    {
        if (!defaultSetter)
        {
            defaultSetter = new ug_default_setter;
            // Adopt appends to children, so a first call made while that list is being walked
            // would invalidate the walk. Start makes the setter ahead of its loops.
            Adopt(defaultSetter);
        }
        return defaultSetter;
    }

    // Takes ownership: the destructor deletes whatever was adopted. The parent is set before the
    // module info is applied.
    void Adopt(ug_base* module)
    {
        module->parentContainer = this;
        module->SetupFromModuleInfo(module->ModuleInfo());
        children.push_back(module);
    }

    std::vector<ug_base*> children;
    ug_base* defaultSetter = nullptr;
};

// Drives one input: scheduled values (a one-shot or a value event at their time), a stream, or MIDI.
class ModuleTestBench::Driver : public ug_base
{
public:
    // The target pin is only the key by which DriverFor finds this driver again; the wire itself
    // is made by Connect. The single output copies the input's datatype.
    Driver(int32_t datatype, UPlug* targetPin) : target(targetPin)
    {
        auto* output = new UPlug(this, UPlug::kOutput, datatype);
        AddPlug(output);
    }

    ug_base* CreateInstance() override { return new Driver(pins[0]->type, target); }

    // The buffer has to exist before its address is cached in samples. Datatypes other than audio
    // get no process method here, as HandleEvent sends their values.
    void Prepare()
    {
        pins[0]->CreateBuffer();
        if (pins[0]->type == DT_AUDIO)
        {
            samples = pins[0]->GetSamplePtr();
            SetProcess(&Driver::Hold);
        }
    }

    void Schedule(int64_t time, float number, const std::wstring& text, std::vector<uint8_t> midi)
    {
        // The event carries only an index, so text and MIDI stay in the list. Entries are only
        // appended, which keeps the index of a waiting event valid: the third call stores
        // changes[2] and sends 2.
        changes.push_back({number, text, std::move(midi)});
        InsertEvent(new DspEvent(time, UET_MODULE_PRIVATE_14, static_cast<int32_t>(changes.size() - 1)));
    }

    void Stream(std::function<float(int64_t)> source)
    {
        generator = std::move(source);
        // Generate takes the place of Hold, so a value scheduled later on the same pin still sends
        // its one-shot but does not reach the samples.
        SetProcess(&Driver::Generate);
    }

    void HandleEvent(DspEvent* event) override
    {
        // With a generator set, graph start is answered here by announcing the stream and is not
        // passed to ug_base; without one it falls through to the base.
        if (event->type == UET_GRAPH_START && generator)
        {
            pins[0]->TransmitStreamingState(event->time, UPlug::kStreaming);
            return;
        }
        if (event->type != UET_MODULE_PRIVATE_14)
        {
            ug_base::HandleEvent(event);
            return;
        }
        const Change& change = changes[event->param1];
        UPlug* output = pins[0];
        switch (output->type)
        {
            case DT_AUDIO:
                // Hold writes this value into the buffer from its next call on.
                current = change.number;
                output->TransmitStreamingState(event->time, UPlug::kOneShot);
                break;
            case DT_MIDI:
                SendMidiFromPlug(static_cast<UPlug* const*>(output->GetValuePtr()), event->time,
                                 change.midi.data(), static_cast<int32_t>(change.midi.size()));
                break;
            case DT_TEXT:
            {
                const std::u16string units = WStringToUtf16(change.text);
                // The length is in bytes and counts no terminator: "ab" goes out as 4 bytes.
                output->SendData(event->time, static_cast<int32_t>(units.size() * 2), units.data());
                break;
            }
            case DT_DOUBLE:
            {
                // The value was scheduled as a float, so the double has float precision: 0.1f
                // arrives as about 0.100000001.
                const double d = change.number;
                output->SendData(event->time, 8, &d);
                break;
            }
            case DT_FLOAT:
                output->SendData(event->time, 4, &change.number);
                break;
            default:
            {
                // The remaining datatypes get a 4-byte integer cut toward zero: 2.7 becomes 2 and
                // -2.7 becomes -2.
                const auto i = static_cast<int32_t>(change.number);
                output->SendData(event->time, 4, &i);
                break;
            }
        }
    }

    void Hold(int32_t offset, int32_t count)
    {
        // Fills only the part of the buffer this call covers. Until the first scheduled value
        // arrives, current is 0 and the input is silent.
        std::fill(samples + offset, samples + offset + count, current);
    }

    void Generate(int32_t offset, int32_t count)
    {
        for (int32_t i = 0; i < count; ++i)
        {
            // The buffer index counts from the block's start, the generator's argument from the
            // engine's start. With blocks of 512, a sub-block at offset 100 of the second block
            // writes samples[100] = generator(612).
            samples[offset + i] = generator(clock + i);
        }
    }

    // One scheduled value in all its forms; HandleEvent reads the one that fits the pin's
    // datatype. A text scheduled on a float pin therefore sends 0.
    struct Change
    {
        float number;
        std::wstring text;
        std::vector<uint8_t> midi;
    };

    UPlug* target;
    std::vector<Change> changes;
    std::function<float(int64_t)> generator;
    float* samples = nullptr;
    float current = 0.0f;
};

// Records what arrives at one input: the samples of every sub-block and the events heard.
class ModuleTestBench::Probe : public ug_base
{
public:
    Probe(int32_t datatype, UPlug* sourcePin) : source(sourcePin)
    {
        auto* input = new UPlug(this, UPlug::kInput, datatype);
        AddPlug(input);
        SetProcess(&Probe::Capture);
    }

    ug_base* CreateInstance() override { return new Probe(pins[0]->type, source); }

    void HandleEvent(DspEvent* event) override
    {
        if (IsPinEvent(event->type) || event->type == UET_EVENT_MIDI)
        {
            Heard heard;
            heard.time = event->time;
            heard.type = event->type;
            const auto* payload = static_cast<const uint8_t*>(event->Payload());
            // For these two types param2 is the payload length; the bytes are copied so that they
            // outlive the event. Streaming start and stop are recorded with no bytes.
            if (event->type == UET_EVENT_SETPIN || event->type == UET_EVENT_MIDI)
            {
                heard.bytes.assign(payload, payload + std::max(event->param2, 0));
            }
            heard_.push_back(std::move(heard));
        }
        // Recording only listens: the base still handles what was recorded.
        ug_base::HandleEvent(event);
    }

    void Capture(int32_t offset, int32_t count)
    {
        if (pins[0]->type != DT_AUDIO)
        {
            return;
        }
        const float* in = pins[0]->GetSamplePtr();
        for (int32_t i = 0; i < count; ++i)
        {
            // A missing buffer is recorded as zeros, so an index into samples still matches the
            // sample clock.
            samples.push_back(in ? in[offset + i] : 0.0f);
        }
    }

    UPlug* source;
    std::vector<float> samples;
    std::vector<Heard> heard_;
};

// ------------------------------------------------------------------------------------ the bench

ModuleTestBench::ModuleTestBench(float sampleRate, int32_t hostBlockSize) : hostBlock(hostBlockSize)
{
    // The engine receives this only in the constructor body, when the members it can reach through
    // the shell and plugin interfaces already exist.
    engine = std::make_unique<KvAudioMaster>(sampleRate, this);
    engine->SetPlugin(this);
    engine->SetBlockSizeFromHost(hostBlockSize);
    container = new BenchContainer;
    container->master = engine.get();
    engine->AssignNewHandle(container);
    engine->SetTopContainer(container);
}

ModuleTestBench::~ModuleTestBench()
{
    // Member destruction would take the engine down after the GUI buffer and the other members
    // declared below it. Resetting it here lets the modules go while the bench is still whole.
    engine.reset();
}

ug_base& ModuleTestBench::Container()
{
    return *container;
}

ug_base& ModuleTestBench::AddModule(ug_base* module)
{
    module->master = engine.get();
    container->Adopt(module);
    // The failure marks the test but does not stop it; the module has been adopted by now, so it
    // is still freed.
    if (started)
    {
        ADD_FAILURE() << "modules are added before the first Run";
    }
    return *module;
}

UPlug* ModuleTestBench::Pin(ug_base& module, const std::wstring& name)
{
    UPlug* pin = module.FindPlugByName(name);
    if (!pin)
    {
        ADD_FAILURE() << "no pin named " << WStringToUtf8(name);
    }
    return pin;
}

void ModuleTestBench::Connect(ug_base& from, const std::wstring& output, ug_base& to,
                              const std::wstring& input)
{
    Connect(Pin(from, output), Pin(to, input));
}

void ModuleTestBench::Connect(UPlug* from, UPlug* to)
{
    // A null pin was already reported by Pin, so the wire is just left out.
    if (!from || !to)
    {
        return;
    }
    // A driver or a wire replaces the default the input was given at start.
    for (size_t i = to->connections.size(); i-- > 0;)
    {
        // Wires from ordinary modules stay; only those from a source flagged kFlagNotASource go.
        // The loop runs from the back so that a removal does not shift entries still to be
        // visited.
        if (to->connections[i]->from->owner->flags & ug_base::kFlagNotASource)
        {
            UPlugConnection::Delete(to->connections[i]);
        }
    }
    UPlug::ConnectDirect(from, to);
    // A running module reads the input through its own buffer variable, which has to follow the
    // pin to its new source. Pins without such a variable are skipped.
    if (started && to->GetBufferVariable())
    {
        *to->GetBufferVariable() = to->GetSamplePtr();
    }
}

// Keeps one driver per input, so repeated SetInput calls on a pin add to the same schedule instead
// of wiring a second source.
ModuleTestBench::Driver& ModuleTestBench::DriverFor(ug_base& module, const std::wstring& name)
{
    UPlug* input = Pin(module, name);
    for (Driver* driver : drivers)
    {
        if (driver->target == input)
        {
            return *driver;
        }
    }
    auto* driver = new Driver(input->type, input);
    driver->master = engine.get();
    container->Adopt(driver);
    driver->Prepare();
    drivers.push_back(driver);
    Connect(driver->pins[0], input);
    // SortModules and the container's OpenModule have already run, so a late driver is placed and
    // opened by hand. Higher orders run first: for a module of order 2 the driver gets 3.
    if (started)
    {
        driver->sortOrder = module.sortOrder + 1;
        driver->OpenModule();
    }
    return *driver;
}

void ModuleTestBench::SetInput(ug_base& module, const std::wstring& pin, float value, int64_t atSample)
{
    DriverFor(module, pin).Schedule(atSample, value, L"", {});
}

void ModuleTestBench::SetInput(ug_base& module, const std::wstring& pin, const std::wstring& text,
                               int64_t atSample)
{
    DriverFor(module, pin).Schedule(atSample, 0.0f, text, {});
}

void ModuleTestBench::StreamInput(ug_base& module, const std::wstring& pin,
                                  std::function<float(int64_t)> generator)
{
    DriverFor(module, pin).Stream(std::move(generator));
}

void ModuleTestBench::SendMidi(ug_base& module, const std::wstring& pin, std::vector<uint8_t> bytes,
                               int64_t atSample)
{
    DriverFor(module, pin).Schedule(atSample, 0.0f, L"", std::move(bytes));
}

void ModuleTestBench::Record(ug_base& module, const std::wstring& name)
{
    if (started)
    {
        ADD_FAILURE() << "outputs are recorded from before the first Run";
        return;
    }
    UPlug* output = Pin(module, name);
    // Recording the same output twice keeps the first probe and what it has collected.
    if (!output || FindProbe(module, name))
    {
        return;
    }
    auto* probe = new Probe(output->type, output);
    probe->master = engine.get();
    container->Adopt(probe);
    probe->pins[0]->CreateBuffer();
    probes.push_back(probe);
    Connect(output, probe->pins[0]);
}

ModuleTestBench::Probe* ModuleTestBench::FindProbe(ug_base& module, const std::wstring& name) const
{
    // An unknown name gives null, which matches no probe since Record refuses null pins; callers
    // then report the output as not recorded.
    UPlug* output = module.FindPlugByName(name);
    for (Probe* probe : probes)
    {
        if (probe->source == output)
        {
            return probe;
        }
    }
    return nullptr;
}

std::vector<float> ModuleTestBench::Output(ug_base& module, const std::wstring& pin) const
{
    Probe* probe = FindProbe(module, pin);
    if (!probe)
    {
        ADD_FAILURE() << "output " << WStringToUtf8(pin) << " was not recorded";
        return {};
    }
    // Returns a copy, which a later Run does not extend. It is empty for outputs that are not
    // audio.
    return probe->samples;
}

std::vector<ModuleTestBench::Heard> ModuleTestBench::Events(ug_base& module, const std::wstring& pin) const
{
    Probe* probe = FindProbe(module, pin);
    if (!probe)
    {
        ADD_FAILURE() << "output " << WStringToUtf8(pin) << " was not recorded";
        return {};
    }
    return probe->heard_;
}

// Every module runs after the modules feeding it: its order is one more than the highest order among
// the modules it feeds.
void ModuleTestBench::SortModules()
{
    std::map<ug_base*, int32_t> order;
    std::function<int32_t(ug_base*)> visit = [&](ug_base* module) -> int32_t
    {
        const auto found = order.find(module);
        if (found != order.end())
        {
            return found->second;
        }
        order[module] = 0; // a loop ends here
        int32_t result = 0;
        for (UPlug* pin : module->pins)
        {
            if (!pin->IsOutput())
            {
                continue;
            }
            for (UPlugConnection* connection : pin->connections)
            {
                // If A feeds B and C, and B feeds C, then C gets 0, B gets 1 and A gets max(1, 2)
                // = 2, so the longest path decides.
                result = std::max(result, visit(connection->to->owner) + 1);
            }
        }
        order[module] = result;
        return result;
    };
    for (ug_base* module : container->children)
    {
        // An order of 0 or more that is already set is kept.
        if (module->sortOrder < 0)
        {
            module->sortOrder = visit(module);
        }
    }
}

void ModuleTestBench::Start()
{
    if (started)
    {
        return;
    }
    container->GetDefaultSetter(); // made before sorting: inputs given defaults later still find it
    // Undriven inputs take their defaults as they do in a built graph.
    for (ug_base* module : container->children)
    {
        module->ApplyPinDefaults();
    }
    // Sorted after the defaults are applied, so that the wires these add count in the order.
    SortModules();
    engine->Start();
    engine->SetActive(true);
    started = true;
}

void ModuleTestBench::Run(int64_t samples, int32_t hostBlockSize)
{
    Start();
    const int32_t block = hostBlockSize > 0 ? hostBlockSize : hostBlock;
    while (samples > 0)
    {
        // The last block may be short: 1100 samples in blocks of 512 run as 512, 512 and 76.
        const auto n = static_cast<int32_t>(std::min<int64_t>(samples, block));
        engine->ProcessBlock(n);
        samples -= n;
    }
}

void ModuleTestBench::SendToDsp(int32_t handle, int32_t messageId, const std::vector<uint8_t>& payload)
{
    // Delivered as the audio thread's queue service delivers it: the records it makes come from the
    // engine's pool.
    DspEventPool::Scope events(engine->EventPool());
    // The stream refers to payload without copying it, so it must not outlive this call.
    BytesInputStream stream(payload);
    engine->OnQueMessage(handle, messageId, stream);
}

std::vector<ModuleTestBench::Message> ModuleTestBench::Messages() const
{
    std::vector<Message> messages;
    size_t position = 0;
    // Each record is a 12-byte header (handle, id, payload length) and then the payload, so a
    // 6-byte payload puts the next header 18 bytes on. A leftover shorter than a header is
    // ignored. Nothing is consumed: earlier messages come back until ClearMessages.
    while (position + 12 <= guiBytes.size())
    {
        Message message;
        int32_t length = 0;
        std::memcpy(&message.handle, guiBytes.data() + position, 4);
        std::memcpy(&message.id, guiBytes.data() + position + 4, 4);
        std::memcpy(&length, guiBytes.data() + position + 8, 4);
        position += 12;
        // A negative length counts as 0, and one that runs past the buffer is cut to the bytes
        // present.
        const size_t available = std::min<size_t>(std::max(length, 0), guiBytes.size() - position);
        message.payload.assign(guiBytes.begin() + position, guiBytes.begin() + position + available);
        position += available;
        messages.push_back(std::move(message));
    }
    return messages;
}

// Does nothing: the bench keeps no list of waiting senders.
void ModuleTestBench::AddPendingSender(QueClient* /*sender*/, bool /*immediate*/) {}

std::wstring ModuleTestBench::FindFile(const std::wstring& name, const std::wstring& /*kind*/)
{
    for (const auto& [fileName, path] : files)
    {
        // Names must match exactly, case included, unlike in OpenEmbeddedFile; the kind plays no
        // part.
        if (fileName == name)
        {
            return path;
        }
    }
    return L"";
}

bool ModuleTestBench::OpenEmbeddedFile(CFile& file, const std::wstring& name)
{
    // Reduces a path to its last part in lower case, with either slash as separator:
    // "Drums\Kick.WAV" becomes "kick.wav". If two entries share that part, the first in the list
    // wins.
    auto lastLower = [](const std::wstring& path)
    {
        const size_t cut = path.find_last_of(L"\\/");
        std::wstring last = cut == std::wstring::npos ? path : path.substr(cut + 1);
        std::transform(last.begin(), last.end(), last.begin(), [](wchar_t c) { return std::towlower(c); });
        return last;
    };
    for (const auto& [fileName, bytes] : embedded)
    {
        if (lastLower(fileName) == lastLower(name))
        {
            return file.OpenCopyOf(fileName, bytes.data(), bytes.size());
        }
    }
    return false;
}

std::wstring ModuleTestBench::DefaultFolder(const std::wstring& /*kind*/)
{
    return dataFolder;
}

void ModuleTestBench::ProjectStrings(std::wstring& vendor, std::wstring& second)
{
    vendor.clear();
    second.clear();
}

VstTimeInfo* ModuleTestBench::GetTimeInfo(int32_t filter)
{
    // The request is logged even when no time info is set and the answer is null. Otherwise the
    // pointer leads to the bench's own copy, which SetHostTimeInfo overwrites in place.
    timeInfoFilters.push_back(filter);
    return hasHostTime ? &hostTime : nullptr;
}

intptr_t ModuleTestBench::CallHost(int32_t opcode, int32_t index, intptr_t value, void* /*pointer*/,
                                   float option)
{
    // The pointer argument is not recorded. Opcodes other than the process level query are logged
    // and answered with 0.
    hostCalls.push_back({opcode, index, value, option});
    constexpr int32_t kGetCurrentProcessLevel = 23;
    return opcode == kGetCurrentProcessLevel ? processLevel : 0;
}

void ModuleTestBench::GuiStream::Write(const void* data, int32_t count)
{
    const auto* p = static_cast<const uint8_t*>(data);
    // Only appends, so one message may arrive over several calls; Messages finds the boundaries
    // later.
    bytes.insert(bytes.end(), p, p + std::max(count, 0));
}

// ------------------------------------------------------------------------------------ read helpers

float ModuleTestBench::Heard::AsFloat() const
{
    // Copies raw bytes without converting: a double's payload must be read with AsDouble. Bytes
    // that are missing count as 0, so an empty payload reads as 0.
    float value = 0.0f;
    std::memcpy(&value, bytes.data(), std::min<size_t>(bytes.size(), 4));
    return value;
}

int32_t ModuleTestBench::Heard::AsInt() const
{
    // Enum pins carry a 16-bit value: widen it with its sign.
    if (bytes.size() == 2)
    {
        // The bytes FF FF give -1 here; copied into the zeroed 32-bit value below, they would read
        // as 65535.
        int16_t narrow = 0;
        std::memcpy(&narrow, bytes.data(), 2);
        return narrow;
    }
    int32_t value = 0;
    std::memcpy(&value, bytes.data(), std::min<size_t>(bytes.size(), 4));
    return value;
}

double ModuleTestBench::Heard::AsDouble() const
{
    double value = 0.0;
    std::memcpy(&value, bytes.data(), std::min<size_t>(bytes.size(), 8));
    return value;
}

std::wstring ModuleTestBench::Heard::AsText() const
{
    // An odd last byte is dropped: 5 bytes give 2 units.
    std::u16string units(bytes.size() / 2, u'\0');
    if (!units.empty()) // an empty text has no bytes to copy from
    {
        std::memcpy(units.data(), bytes.data(), units.size() * 2);
    }
    return Utf16ToWString(units);
}

std::wstring ModuleTestBench::Message::Text() const
{
    const int32_t count = IntAt(0);
    // The whole text has to be present: a count of 3 needs 4 + 6 = 10 bytes. Bytes after the text
    // are ignored.
    if (count <= 0 || payload.size() < 4 + static_cast<size_t>(count) * 2)
    {
        return L"";
    }
    std::u16string units(count, u'\0');
    std::memcpy(units.data(), payload.data() + 4, count * 2);
    return Utf16ToWString(units);
}

int32_t ModuleTestBench::Message::IntAt(size_t offset) const
{
    int32_t value = 0;
    // An offset too close to the end yields 0, which looks the same as a stored 0. Text relies on
    // this for payloads under 4 bytes.
    if (offset + 4 <= payload.size())
    {
        std::memcpy(&value, payload.data() + offset, 4);
    }
    return value;
}

void BytesInputStream::Read(void* data, int32_t count)
{
    const size_t available = std::min<size_t>(std::max(count, 0), bytes.size() - position);
    std::memcpy(data, bytes.data() + position, available);
    // Reading past the end gives zeros instead of failing: asking for 4 bytes with 1 left yields
    // that byte and three zeros. The position stops at the end, so Remaining does not go below 0.
    if (static_cast<size_t>(count) > available)
    {
        std::memset(static_cast<uint8_t*>(data) + available, 0, count - available);
    }
    position += available;
}
