// A module library of the SDK3 form for the hosting tests, built on the module-side SDK (mpsdk/) alone:
// its gain is an MpBase, its painted GUI a KvGuiCompositedGfxBase.
// Module "KvTestSdk3Gain": pins 0 "Signal In" (audio), 1 "Gain" (float), 2 "Signal Out" (audio),
// 3 "Level" (float out). Out = In x Gain, the gain changing at its events' times; the output streams
// while the input does, and the module sleeps while nothing of it streams. After every Process
// call that had events it sends GUI message 1: per event (time, type, pin) as int32. GUI message 2 makes
// it try host calls a careless module might make and answer them in GUI message 3 (int32 results).
//
// Its GUI half paints into the panel: a dark blue box with a white frame, a green bar as wide as ten
// times the value of GUI pin 0 ("Voice Gain", float, one value per voice) for the voice last heard,
// and that voice and value as text. It reports to its audio half (messages to the audio side, int32s):
//   11 (pin, voice, size, value bits)  every ReceivePinValue
//   12 (result)                        after audio message 10 (voice, float) made it set pin 0's voice
//   14 (results)                       after audio message 13: host calls a careless module might make
//   15 (x, y, holds capture)           every PointerDown; it also counts clicks into GUI pin 1 ("Clicks")
//   16 (index)                         every ContextMenuCommand; its menu has items 0 and 2
//
// Module "KvTestSdk3VoiceGain" is the same gain with both halves under an id of its own, and so is
// "KvTestSdk3GateGain" (described with its "Gain" driven by the voice's gate).
//
// Module "KvTestSdk3Window" has a GUI half only, a KvGuiWindowsGfxBase that opens a window of its own:
// under X11 a child window of the window it is given, at its last arrangement, painted green when its
// events are pumped ("kvTestSdk3PumpWindows"). It reports
//   20 (top, bottom, left, right)      every Arrange
//   21 (window opened in, low 32 bits) every OpenWindow;  22 () every CloseWindow

#include "mpsdk/KvGuiCompositedGfxBase.h"
#include "mpsdk/MpBase.h"
#include "mpsdk/MpGuiWindowsGfxBase.h"

#include <cstring>
#include <exception>
#include <string>
#include <vector>

using namespace gmpi;

namespace
{
template<class Interface>
int32_t Answer(Interface* self, const InterfaceId* iid, const InterfaceId& own, void** out)
{
    if (out == nullptr)
    {
        return kResultFail;
    }
    if (iid != nullptr && (*iid == own || *iid == kIidUnknown))
    {
        *out = self;
        self->AddRef();
        return kResultOk;
    }
    *out = nullptr;
    return kResultNoInterface;
}

// Drops one reference; the last one deletes the object.
template<class Object>
int32_t ReleaseReference(Object* self, int32_t& count)
{
    if (--count > 0)
    {
        return count;
    }
    delete self;
    return 0;
}

class GainModule final : public MpBase
{
public:
    explicit GainModule(IMpUnknown* hostObject) : MpBase(hostObject)
    {
        InitializePin(0, m_in);
        InitializePin(1, m_gain);
        InitializePin(2, m_out);
        InitializePin(3, m_level);
        SetSubProcess(&GainModule::SubProcess);
    }

    // Every event of the call is logged as it arrives, then the base applies them at their times.
    int32_t Process(int32_t count, const ModuleEvent* events) override
    {
        m_log.clear();
        for (const ModuleEvent* e = events; e != nullptr; e = e->next)
        {
            m_log.insert(m_log.end(), {e->time, e->eventType, e->parm1});
        }
        MpBase::Process(count, events);
        if (!m_log.empty() && Host() != nullptr)
        {
            Host()->SendGuiMessage(1, int32_t(m_log.size() * 4), m_log.data());
        }
        return kResultOk;
    }
    // The output streams while the input does; a static output is written for one more block, and
    // then the module sleeps until its next event.
    void OnGraphStart() override
    {
        MpBase::OnGraphStart();
        m_out.SetStreaming(m_in.IsStreaming());
    }
    void OnSetPins() override { m_out.SetStreaming(m_in.IsStreaming()); }

    int32_t ReceiveGuiMessage(int32_t messageId, int32_t /*size*/, const void* /*bytes*/) override
    {
        IMpHost* host = Host();
        if (messageId != 2 || host == nullptr)
        {
            return kResultOk;
        }
        const float value = 0.25f;
        MpChar name[8];
        MpChar shortName[5] = {0x7777, 0x7777, 0x7777, 0x7777, 0x7777};
        std::vector<int32_t> results;
        results.push_back(host->SetOutputValue(0, 99, 4, &value));
        results.push_back(host->SetOutputValue(0, -1, 4, &value));
        results.push_back(host->SetOutputValue(0, 0, 4, &value));
        results.push_back(host->SetOutputStreaming(0, 42, 1));
        results.push_back(host->GetHostName(8, name));
        results.push_back(std::memcmp(name, u"Korvane", 16) == 0 ? 1 : 0);
        results.push_back(host->GetHostName(4, shortName));
        results.push_back(shortName[3] == 0 && shortName[4] == 0x7777 && shortName[0] == u'K' ? 1 : 0);
        int32_t version = 0;
        host->GetHostVersion(&version);
        results.push_back(version);
        // A value stamped far before the current sub-block.
        results.push_back(host->SetOutputValue(-100000, 3, 4, &value));
        // A shared table: the first caller fills it, the second gets the same data.
        void* first = nullptr;
        void* second = nullptr;
        int32_t mustFill1 = -1;
        int32_t mustFill2 = -1;
        host->GetSharedTable(u"Test Table", &first, 44100.0f, 16, &mustFill1);
        host->GetSharedTable(u"Test Table", &second, 44100.0f, 64, &mustFill2);
        results.push_back(mustFill1);
        results.push_back(mustFill2);
        results.push_back(first != nullptr && first == second ? 1 : 0);
        // The clone iterator: this module, then nothing (the pointer left as it was).
        void* made = nullptr;
        host->CreateCloneIterator(&made);
        auto* iterator = static_cast<IMpCloneIterator*>(made);
        IMpPlugin* clone = nullptr;
        iterator->First();
        iterator->Next(&clone);
        results.push_back(clone == static_cast<IMpPlugin*>(this) ? 1 : 0);
        IMpPlugin* sentinel = reinterpret_cast<IMpPlugin*>(uintptr_t(0x1234));
        results.push_back(iterator->Next(&sentinel));
        results.push_back(sentinel == reinterpret_cast<IMpPlugin*>(uintptr_t(0x1234)) ? 1 : 0);
        iterator->Release();
        host->SendGuiMessage(3, int32_t(results.size() * 4), results.data());
        return kResultOk;
    }

private:
    void SubProcess(int32_t from, int32_t count)
    {
        const float* in = m_in.GetBuffer();
        float* out = m_out.GetBuffer();
        if (in == nullptr || out == nullptr)
        {
            return;
        }
        const float gain = m_gain;
        for (int32_t i = from; i < from + count; ++i)
        {
            out[i] = in[i] * gain;
        }
    }

    AudioInPin m_in;
    FloatInPin m_gain{1.0f};
    AudioOutPin m_out;
    FloatOutPin m_level;
    std::vector<int32_t> m_log;
};

class GainGui final : public KvGuiCompositedGfxBase
{
public:
    explicit GainGui(IMpUnknown* hostObject) : KvGuiCompositedGfxBase(hostObject)
    {
        InitializePin(0, m_voiceGain, &GainGui::OnVoiceGain);
        InitializePin(1, m_clicks);
    }

    int32_t ReceivePinValue(int32_t pinId, int32_t voice, int32_t size, const void* value) override
    {
        int32_t bits = 0;
        if (size == 4 && value != nullptr)
        {
            std::memcpy(&bits, value, 4);
        }
        MpGuiBase::ReceivePinValue(pinId, voice, size, value);
        Report(11, {pinId, voice, size, bits});
        return kResultOk;
    }
    int32_t ReceiveAudioMessage(int32_t messageId, int32_t size, const void* bytes) override
    {
        IMpUserInterfaceHost* host = Host();
        if (messageId == 10 && size == 8 && bytes != nullptr)
        {
            int32_t voice = 0;
            float value = 0;
            std::memcpy(&voice, bytes, 4);
            std::memcpy(&value, static_cast<const char*>(bytes) + 4, 4);
            Report(12, {host->SetPinValue(0, 4, &value, voice)});
        }
        else if (messageId == 13)
        {
            const float value = 1.0f;
            std::vector<int32_t> results;
            results.push_back(host->SetPinValue(99, 4, &value, 0));
            results.push_back(host->SetPinValue(0, 4, &value, 128));
            results.push_back(host->SetPinValue(0, 4, &value, -1));
            results.push_back(host->SetPinValue(0, 4, nullptr, 0));
            MpChar shortName[5] = {0x7777, 0x7777, 0x7777, 0x7777, 0x7777};
            results.push_back(host->GetHostName(4, shortName));
            results.push_back(shortName[3] == 0 && shortName[4] == 0x7777 && shortName[0] == u'K' ? 1 : 0);
            int32_t number = -5;
            host->GetPinCount(&number);
            results.push_back(number);
            host->GetHostVersion(&number);
            results.push_back(number);
            host->GetHandle(&number);
            results.push_back(number);
            // Menu items only while a menu is built.
            results.push_back(host->AddContextMenuItem(u"Late", 0));
            Report(14, results);
        }
        return kResultOk;
    }
    int32_t BuildContextMenu() override
    {
        Host()->AddContextMenuItem(u"First", 0);
        Host()->AddContextMenuItem(u"Third", 2);
        return kResultOk;
    }
    int32_t ContextMenuCommand(int32_t index) override
    {
        Report(16, {index});
        return kResultOk;
    }

    int32_t Paint(MpDeviceContext deviceContext) override
    {
        if (deviceContext == nullptr)
        {
            return kResultFail;
        }
        const MpDrawingApi* api = static_cast<MpDrawingContext*>(deviceContext)->api;
        if (api == nullptr || api->version < kMpDrawingApiVersion)
        {
            return kResultFail;
        }
        const int32_t width = Width();
        const int32_t height = Height();
        const MpRect box{0, 0, width, height};
        api->fillRect(deviceContext, &box, 0x00602010);
        api->frameRect(deviceContext, &box, 0x00FFFFFF);
        const int32_t voice = m_voiceGain.LastVoice();
        const float value = m_voiceGain.GetValue(voice);
        const int32_t barWidth = value < 0 ? 0 : int32_t(value * 10.0f);
        const MpRect bar{2, height - 8, 2 + barWidth, height - 3};
        api->fillRect(deviceContext, &bar, 0x0000C000);
        api->line(deviceContext, 2, height - 10, width - 2, height - 10, 0x00FFFFFF);
        // "v<voice> <tenths>", e.g. "v5 7.5".
        const int32_t tenths = int32_t(value * 10.0f + 0.5f);
        const std::string text = "v" + std::to_string(voice) + " " + std::to_string(tenths / 10) + "." +
                                 std::to_string(tenths % 10);
        const std::u16string wide(text.begin(), text.end());
        const MpRect textBox{3, 2, width - 2, height - 10};
        api->drawText(deviceContext, wide.data(), int32_t(wide.size()), &textBox, 0x00FFFFFF);
        return kResultOk;
    }
    int32_t Measure(int32_t, int32_t, MpSize* returnSize) override
    {
        if (returnSize != nullptr)
        {
            *returnSize = MpSize{80, 30};
        }
        return kResultOk;
    }
    int32_t PointerDown(int32_t, int32_t x, int32_t y) override
    {
        SetCapture();
        const int32_t captured = GetCapture() ? 1 : 0;
        m_clicks.SetValue(m_clicks.GetValue() + 1);
        Report(15, {x, y, captured});
        return kResultOk;
    }
    int32_t PointerUp(int32_t, int32_t, int32_t) override
    {
        ReleaseCapture();
        return kResultOk;
    }

private:
    void OnVoiceGain(int32_t) { InvalidateRect(); }
    void Report(int32_t id, const std::vector<int32_t>& values)
    {
        Host()->SendAudioMessage(id, int32_t(values.size() * 4), values.data());
    }

    GuiFloatPin m_voiceGain;
    GuiIntPin m_clicks;
};

class WindowGui final : public KvGuiWindowsGfxBase
{
public:
    explicit WindowGui(IMpUnknown* hostObject) : KvGuiWindowsGfxBase(hostObject) {}
    ~WindowGui() override { CloseWindow(); }

    int32_t Measure(int32_t, int32_t, MpSize* returnSize) override
    {
        if (returnSize != nullptr)
        {
            *returnSize = MpSize{60, 40};
        }
        return kResultOk;
    }
    int32_t Arrange(int32_t top, int32_t bottom, int32_t left, int32_t right) override
    {
        Report(20, {top, bottom, left, right});
        return KvGuiWindowsGfxBase::Arrange(top, bottom, left, right);
    }
    int32_t OpenWindow(MpWindow parent, MpWindow* returnWindow) override
    {
        Report(21, {int32_t(parent & 0xFFFFFFFFu)});
        return KvGuiWindowsGfxBase::OpenWindow(parent, returnWindow);
    }
    int32_t CloseWindow() override
    {
        if (GetWindow() != 0)
        {
            Report(22, {});
        }
        return KvGuiWindowsGfxBase::CloseWindow();
    }
    int32_t OnPaint(MpDeviceContext deviceContext) override
    {
        if (deviceContext == nullptr)
        {
            return kResultFail;
        }
        const MpRect& r = ArrangedRect();
        const MpRect box{0, 0, r.right - r.left, r.bottom - r.top};
        static_cast<MpDrawingContext*>(deviceContext)->api->fillRect(deviceContext, &box, 0x0000C000);
        return kResultOk;
    }

private:
    void Report(int32_t id, const std::vector<int32_t>& values)
    {
        Host()->SendAudioMessage(id, int32_t(values.size() * 4), values.data());
    }
};

class Factory final : public IModuleFactory
{
public:
    int32_t QueryInterface(const InterfaceId* iid, void** out) override
    {
        return Answer(this, iid, kIidModuleFactory, out);
    }
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    int32_t CreateInstance(const MpChar* moduleId, int32_t kind, IMpUnknown* host, void** out) override
    {
        if (out == nullptr)
        {
            return kResultFail;
        }
        *out = nullptr;
        if (moduleId != nullptr && std::u16string(moduleId) == u"KvTestSdk3Window" && kind == kModuleKindGui)
        {
            WindowGui* gui = nullptr;
            try
            {
                gui = new WindowGui(host);
            }
            catch (const std::exception&)
            {
                return kResultFail;
            }
            gui->AddRef();
            *out = static_cast<IMpUserInterface*>(gui);
            return kResultOk;
        }
        // "KvTestSdk3VoiceGain" is the same module under an id that a project can describe with its
        // own pins and parameters.
        if (moduleId == nullptr || (std::u16string(moduleId) != u"KvTestSdk3Gain" &&
                                    std::u16string(moduleId) != u"KvTestSdk3VoiceGain" &&
                                    std::u16string(moduleId) != u"KvTestSdk3GateGain"))
        {
            return kResultFail;
        }
        if (kind == kModuleKindGui)
        {
            GainGui* gui = nullptr;
            try
            {
                gui = new GainGui(host);
            }
            catch (const std::exception&)
            {
                // A host that cannot show a painted GUI gets none.
                return kResultFail;
            }
            gui->AddRef();
            *out = static_cast<IMpUserInterface*>(gui);
            return kResultOk;
        }
        if (kind != kModuleKindAudio)
        {
            return kResultFail;
        }
        auto* module = new GainModule(host);
        module->AddRef();
        *out = static_cast<IMpPlugin*>(module);
        return kResultOk;
    }
    int32_t DescribeSdk(int32_t* version, int32_t bufferSize, MpChar* buffer) override
    {
        if (version != nullptr)
        {
            *version = 30000;
        }
        // The compiler text, cut to the buffer.
        const char16_t text[] = u"test compiler";
        for (int32_t i = 0; buffer != nullptr && i < bufferSize; ++i)
        {
            buffer[i] = i + 1 < bufferSize && i < int32_t(sizeof(text) / sizeof(text[0])) ? text[i] : 0;
        }
        return kResultOk;
    }
};

Factory factory;
} // namespace

extern "C" __attribute__((visibility("default"))) int32_t MP_GetFactory(void** out)
{
    return factory.QueryInterface(&kIidUnknown, out);
}

// The library's windows get their events on its own display connection: a test pumps them.
extern "C" __attribute__((visibility("default"))) int32_t kvTestSdk3PumpWindows()
{
    return MpGuiWindowsGfxBase::DispatchWindowMessages();
}
