/*
 * Drives the application shell of a plug-in through its public calls and through queue messages,
 * without a host around it. TestApp supplies the plug-in path and the document that the shell asks
 * for through virtual calls, and counts restarts instead of performing them. The fixture gives the
 * tests a scratch folder on disk, from which the shell derives its data folder. Tests that need an
 * engine first load a project, then set the sample rate and start the DSP. Tests of idle clients
 * and queue peaks mark the GUI thread first and then tick the timer by hand.
 */
#include "shell/CKorvaneAppBase.h"

#include "document/CContainer.h"
#include "document/CDocOb.h"
#include "document/imbedded_file.h"
#include "engine/KvAudioMaster.h"
#include "engine/queues/QueueMessageHeader.h"
#include "hosting/Ctl_VST_Plugin.h"
#include "platform/mfc/CFile.h"
#include "platform/win32/Threads.h"
#include "platform/windows/Window.h"
#include "shell/PluginTestSupport.h"

#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace plugin_test;

namespace
{
// The shell of a plug-in file at a path of the test's choosing, with a document it loads itself.
class TestApp : public CKorvaneAppBase
{
public:
    explicit TestApp(std::wstring pluginPath) : path(std::move(pluginPath)) {}
    // The DSP is stopped here, while the document it was started from still exists. The base
    // destructor would be too late, because members of this class are already gone when it runs.
    ~TestApp() override
    {
        StopDsp();
        document.reset();
    }
    CKorvaneDocBase* GetDocument() const override { return document.get(); }
    // The vector is taken by value, so scrambling in place alters only this copy before it is
    // moved into the loader. A failed ASSERT leaves Load but not the calling test, so callers that
    // depend on the document check what they get from it.
    void Load(std::vector<uint8_t> archive)
    {
        document = std::make_unique<CKorvaneDocVST>(this);
        ScrambleResourceBytes(archive.data(), archive.size());
        ASSERT_EQ(document->LoadProjectBytes(std::move(archive)), 1);
    }
    void RestartAfterFade() override { ++restarts; }
    void MarkGuiThread() { MarkGuiThreadHere(); }

    int restarts = 0;

protected:
    std::wstring PluginFilePath() const override { return path; }

private:
    std::wstring path;
    std::unique_ptr<CKorvaneDocVST> document;
};

// Plays back a prepared list of answers and counts how often it was asked. Once the list is used
// up the last answer repeats, so {true} stays registered for good and {true, true, true, false}
// gives up at the fourth call. The list must hold at least one answer, since back() is read when
// it runs out.
class Client : public IdleClient
{
public:
    explicit Client(std::vector<bool> answers) : answers(std::move(answers)) {}
    bool OnIdle() override
    {
        const bool answer = calls < answers.size() ? answers[calls] : answers.back();
        ++calls;
        return answer;
    }
    std::vector<bool> answers;
    size_t calls = 0;
};

// Calls the handler directly with the payload as its stream, so no queue, header or timer tick is
// involved and the effect can be checked on the next line.
void Deliver(CKorvaneAppBase& app, int32_t id, const std::vector<uint8_t>& payload = {})
{
    BytesInputStream stream(payload);
    app.OnQueMessage(-4, id, stream);
}

// The process id in the name keeps test processes running side by side from deleting each other's
// files in TearDown.
std::wstring Folder()
{
    return (std::filesystem::temp_directory_path() / ("kv-app-" + std::to_string(::getpid()))).wstring();
}
} // namespace

class CKorvaneApp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureRegistered();
        MessageBoxSink::Clear();
        std::filesystem::create_directories(Folder());
    }
    void TearDown() override { std::filesystem::remove_all(Folder()); }
    std::wstring pluginPath = Folder() + L"/Synth.so";
    // The plug-in path without its extension, as a folder: ".../Synth.so" gives ".../Synth/".
    // SetUp creates only the parent, so a test that wants files here must create this folder
    // itself.
    std::wstring defaultFolder = Folder() + L"/Synth/";
};

TEST_F(CKorvaneApp, FindFileResolvesNamesAgainstTheDefaultFolder)
{
    TestApp app(pluginPath);
    struct Case
    {
        std::wstring name;
        std::wstring kind;
        std::wstring expected;
    };
    // The kind is appended only to a name without an extension: "sample" with "wav" becomes
    // "sample.wav" in the default folder, while "b.WAV" keeps its own ending although "mid" is
    // asked for. Absolute names, with a drive letter or a leading slash, come back unchanged. A
    // name with neither extension nor kind also comes back bare, without the folder.
    const Case cases[] = {
        {L"sample", L"wav", defaultFolder + L"sample.wav"},
        {L"C:\\a\\b.wav", L"wav", L"C:\\a\\b.wav"},
        {L"noext", L"", L"noext"},
        {L"b.WAV", L"mid", defaultFolder + L"b.WAV"}, // the kind never replaces an extension
        {L"/abs/x.sf2", L"sf2", L"/abs/x.sf2"},
        {L"sub/loop.wav", L"", defaultFolder + L"sub/loop.wav"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(app.FindFile(c.name, c.kind), c.expected) << WStringToUtf8(c.name);
    }
    EXPECT_EQ(app.DefaultFolder(L"anything"), defaultFolder);
}

TEST_F(CKorvaneApp, OpenDataFileFallsBackToEmbeddedFilesByNameInAnyCase)
{
    TestApp app(pluginPath);
    // The shell empties the list it is given and the test never deletes the entry, which must stay
    // readable through OpenDataFile afterwards.
    std::vector<imbedded_file*> files = {new imbedded_file(L"samples\\Loop.WAV", {1, 2, 3, 4})};
    app.ExtractEmbeddedFiles(files);
    EXPECT_TRUE(files.empty());

    // Only the last part of the path counts for embedded files: "elsewhere/loop.wav" finds
    // "samples\Loop.WAV" despite the other folder, the other separator and the other case. The
    // caller owns the returned file.
    std::unique_ptr<CFile> embedded(app.OpenDataFile(L"elsewhere/loop.wav", L"wav", CFile::modeRead));
    ASSERT_NE(embedded, nullptr);
    uint8_t bytes[8] = {};
    EXPECT_EQ(embedded->Read(bytes, sizeof bytes), 4u);
    EXPECT_EQ(bytes[3], 4);

    EXPECT_EQ(app.OpenDataFile(L"missing.wav", L"wav", CFile::modeRead), nullptr);

    // A file on disk wins over memory.
    std::filesystem::create_directories(defaultFolder);
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the file is opened below.
    std::ofstream(std::filesystem::path(defaultFolder + L"loop.wav"), std::ios::binary) << "disk";
    std::unique_ptr<CFile> disk(app.OpenDataFile(L"loop.wav", L"wav", CFile::modeRead));
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->Read(bytes, sizeof bytes), 4u);
    // Both sources are four bytes long, so the count cannot tell them apart; the first byte can,
    // being 'd' on disk and 1 in memory.
    EXPECT_EQ(bytes[0], 'd');
}

TEST_F(CKorvaneApp, OpenDataFileKeepsRelativeNamesInsideTheDataFolder)
{
    TestApp app(pluginPath);
    namespace fs = std::filesystem;
    const fs::path data(defaultFolder);
    const fs::path cwd = fs::path(Folder()) / "cwd";
    fs::create_directories(data / "sub");
    fs::create_directories(cwd);
    auto write = [](const fs::path& at, const char* text) { std::ofstream(at, std::ios::binary) << text; };
    write(cwd / "probe", "cwd"); // what a host's current folder holds
    write(data / "probe", "data");
    write(data / "sub" / "inner.bin", "inner");
    write(fs::path(Folder()) / "outside.bin", "outside"); // beside the data folder, not in it
    const fs::path before = fs::current_path();
    // The current folder now holds a "probe" of its own, so a name resolved against it would read
    // "cwd" instead of "data". The setting belongs to the whole process and is put back at the
    // end.
    fs::current_path(cwd);
    struct Case
    {
        std::wstring name;
        const char* expected; // the first bytes read, or null when the file must not open
    };
    // Climbing is judged on the whole path: in "sub/../../outside.bin" the first ".." only returns
    // to the data folder and the second one leaves it. The target exists in each refused case, so
    // a null result means refusal and not a missing file. Backslashes count as separators too.
    const Case cases[] = {
        {L"probe", "data"}, // a bare name without extension: the data folder, never the current one
        {L"sub/inner.bin", "inner"},
        {L"sub\\inner.bin", "inner"},
        {L"../outside.bin", nullptr}, // climbs out of the data folder
        {L"sub/../../outside.bin", nullptr},
        {L"..\\outside.bin", nullptr},
        {(fs::path(Folder()) / "outside.bin").wstring(),
         "outside"}, // an absolute name is the project's own choice
    };
    for (const Case& c : cases)
    {
        std::unique_ptr<CFile> file(app.OpenDataFile(c.name, L"", CFile::modeRead));
        if (c.expected == nullptr)
        {
            EXPECT_EQ(file, nullptr) << WStringToUtf8(c.name);
            continue;
        }
        ASSERT_NE(file, nullptr) << WStringToUtf8(c.name);
        char bytes[16] = {};
        // One byte less than the buffer is read, so the zero-filled array stays terminated for the
        // string comparison.
        file->Read(bytes, sizeof bytes - 1);
        EXPECT_STREQ(bytes, c.expected) << WStringToUtf8(c.name);
    }
    // With the data folder's copy gone, the one in the current folder must still not be picked up
    // as a fallback.
    fs::remove(data / "probe");
    EXPECT_EQ(std::unique_ptr<CFile>(app.OpenDataFile(L"probe", L"", CFile::modeRead)), nullptr);
    fs::current_path(before);
}

TEST_F(CKorvaneApp, DialogOwnerIsTheFrontmostVisibleTopLevelWindow)
{
    EXPECT_EQ(CKorvaneAppBase::MaxExtent(), (KvSize{100000, 100000}));
    Window* back = Window::CreateTopLevel({40, 30}, nullptr);
    Window* child = Window::Create(back, {0, 0, 10, 10}, nullptr, 1);
    Window* front = Window::CreateTopLevel({40, 30}, nullptr);
    EXPECT_EQ(CKorvaneAppBase::FindProcessWindow(), front);
    front->Show(false);
    EXPECT_EQ(CKorvaneAppBase::FindProcessWindow(), back); // never a child window
    back->Show(false);
    EXPECT_EQ(CKorvaneAppBase::FindProcessWindow(), nullptr);
    (void)child;
    Window::Destroy(front);
    Window::Destroy(back);
}

TEST_F(CKorvaneApp, FileTypeTableAddsAnUnknownExtensionOnce)
{
    TestApp app(pluginPath);
    // The file type table is checked after InitInstance, which leaves eleven entries in it.
    ASSERT_EQ(app.InitInstance(), 1);
    ASSERT_EQ(app.FileTypes().size(), 11u);
    EXPECT_EQ(app.FileTypes()[2].description, L"Korvane Files");
    EXPECT_EQ(app.FileTypes()[10].description, L"Embeddable Files");
    EXPECT_EQ(app.FindOrAddFileType(L"WAV").description, L"Wave Files");

    FileTypeRecord& added = app.FindOrAddFileType(L"txt");
    EXPECT_EQ(added.description, L"txt Files");
    EXPECT_EQ(added.folder, defaultFolder);
    EXPECT_EQ(app.FileTypes().size(), 12u);
    // Comparing addresses shows that "TXT" returns the very record added for "txt", not an equal
    // copy.
    EXPECT_EQ(&app.FindOrAddFileType(L"TXT"), &app.FileTypes().back());
    EXPECT_EQ(app.FileTypes().size(), 12u);
    // The same address as the newer-version refusal shows.
    EXPECT_EQ(app.GetVendorText(), L"Korvane www.korvane.example");
}

TEST_F(CKorvaneApp, HostedPluginsAreLookedForInTheDefaultFolderOnly)
{
    // The folder is state outside the app object, so it is cleared first; otherwise a value left
    // by another test could satisfy the check.
    SetHostedPluginFolder(L"");
    TestApp app(pluginPath);
    ASSERT_EQ(app.InitInstance(), 1);
    EXPECT_EQ(HostedPluginFolder(), defaultFolder);
}

TEST_F(CKorvaneApp, RefreshStopsOnlyAnInactiveEngineAndFadeActsOnlyOnAPendingRestart)
{
    TestApp app(pluginPath);
    app.Load(ToneProject());
    app.SetSampleRate(44100.0f);
    app.StartDspIfNeeded();
    ASSERT_NE(app.Engine(), nullptr);
    ASSERT_TRUE(app.IsDspActive());

    Deliver(app, QueueMessageId::refr);
    EXPECT_NE(app.Engine(), nullptr);

    // No restart has been requested yet, so this message must have no effect. After RequestFadeOut
    // the same message calls RestartAfterFade once and clears the pending flag.
    Deliver(app, QueueMessageId::fade);
    EXPECT_EQ(app.restarts, 0);
    app.RequestFadeOut();
    EXPECT_TRUE(app.RestartPending());
    Deliver(app, QueueMessageId::fade);
    EXPECT_EQ(app.restarts, 1);
    EXPECT_FALSE(app.RestartPending());

    // An engine that exists but is inactive is the one case here where the refresh message removes
    // it.
    app.Engine()->SetActive(false);
    Deliver(app, QueueMessageId::refr);
    EXPECT_EQ(app.Engine(), nullptr);
}

TEST_F(CKorvaneApp, MessageBoxMessageShowsItsTextWithItsType)
{
    TestApp app(pluginPath);
    // The payload is a four-byte character count, two bytes per character with the low byte first,
    // and a four-byte box type. These 18 characters give 4 + 36 + 4 = 44 bytes. The high byte can
    // be a plain zero because the text is ASCII.
    std::vector<uint8_t> payload;
    const std::wstring text = L"Osc : file missing";
    const int32_t count = static_cast<int32_t>(text.size());
    payload.insert(payload.end(), reinterpret_cast<const uint8_t*>(&count),
                   reinterpret_cast<const uint8_t*>(&count) + 4);
    for (wchar_t c : text)
    {
        payload.push_back(static_cast<uint8_t>(c));
        payload.push_back(0);
    }
    const int32_t type = MB_ICONERROR;
    payload.insert(payload.end(), reinterpret_cast<const uint8_t*>(&type),
                   reinterpret_cast<const uint8_t*>(&type) + 4);
    Deliver(app, QueueMessageId::mbox, payload);
    const auto boxes = MessageBoxSink::Messages();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, text);
    EXPECT_EQ(boxes[0].icon, MessageBoxIcon::Error);
}

TEST_F(CKorvaneApp, IdleClientsStayWhileTheyAnswerTrue)
{
    TestApp app(pluginPath);
    // On the marked thread a client is asked and listed within AddIdleClient itself; from other
    // threads it waits for the next tick.
    app.MarkGuiThread();
    Client refusing({false});
    Client twice({true, true, true, false});
    // Registration asks the client at once, and a false answer keeps it off the list.
    app.AddIdleClient(&refusing);
    app.AddIdleClient(&twice);
    app.AddIdleClient(&twice); // asked again, but not listed twice
    EXPECT_EQ(refusing.calls, 1u);
    ASSERT_EQ(app.IdleClients().size(), 1u);

    app.OnTimer(); // third answer: true
    EXPECT_EQ(app.IdleClients().size(), 1u);
    app.OnTimer(); // fourth answer: false, dropped at this tick
    EXPECT_TRUE(app.IdleClients().empty());
    EXPECT_EQ(twice.calls, 4u);

    // The "idle" message carries the client's address in a pointer's size.
    Client late({true});
    IdleClient* pointer = &late;
    std::vector<uint8_t> payload(reinterpret_cast<const uint8_t*>(&pointer),
                                 reinterpret_cast<const uint8_t*>(&pointer) + sizeof pointer);
    Deliver(app, QueueMessageId::idle, payload);
    ASSERT_EQ(app.IdleClients().size(), 1u);
    EXPECT_EQ(app.IdleClients()[0], &late);
    app.RemoveIdleClient(&late);
    EXPECT_TRUE(app.IdleClients().empty());
}

namespace
{
// Takes every message off the GUI-to-DSP queue, as the audio side would.
struct QueueRecorder : interThreadQueUser
{
    void OnQueMessage(int32_t handle, int32_t id, my_input_stream& stream) override
    {
        if (id == QueueMessageId::noti)
        {
            const int32_t a = stream.ReadInt32();
            const int32_t b = stream.ReadInt32();
            notes.push_back({handle, a, b});
        }
    }
    std::vector<std::array<int32_t, 3>> notes;
};
} // namespace

TEST_F(CKorvaneApp, AModuleNotificationReachesTheAudioQueueOnlyWhileTheEngineRuns)
{
    TestApp app(pluginPath);
    app.Load(ToneProject());
    CContainer* top = app.GetDocument()->GetTopContainer();
    ASSERT_NE(top, nullptr);
    QueueRecorder recorder;

    top->SendNotify(3, 4); // no engine: nothing to tell
    app.GuiToDsp().ReadAndDispatch(recorder);
    EXPECT_TRUE(recorder.notes.empty());

    app.SetSampleRate(44100.0f);
    app.StartDspIfNeeded();
    ASSERT_NE(app.Engine(), nullptr);
    // Whatever the start left in the queue is drained and forgotten, so that exactly the one
    // notification sent next is counted.
    app.GuiToDsp().ReadAndDispatch(recorder);
    recorder.notes.clear();
    top->SendNotify(3, 4);
    app.GuiToDsp().ReadAndDispatch(recorder);
    ASSERT_EQ(recorder.notes.size(), 1u);
    EXPECT_EQ(recorder.notes[0], (std::array<int32_t, 3>{top->Handle(), 3, 4}));
}

TEST_F(CKorvaneApp, QueueMonitorSeesEachQueuesPeakOnceThenStartsAgain)
{
    TestApp app(pluginPath);
    app.MarkGuiThread();
    IQueueStatisticsSource& source = app;
    const IQueueStatisticsSource::Statistics empty = source.TakeQueueStatistics();
    EXPECT_EQ(empty.guiToDspPeak, 0);
    EXPECT_EQ(empty.dspToGuiPeak, 0);
    EXPECT_FALSE(empty.guiToDspOverflowing);
    EXPECT_FALSE(empty.dspToGuiOverflowSeen);
    EXPECT_EQ(empty.guiToDspUsable, app.GuiToDsp().UsableSize());
    EXPECT_EQ(empty.dspToGuiUsable, app.DspToGui().UsableSize());

    // The audio side notes the GUI-to-DSP queue before reading it, the timer the other one.
    auto put = [](interThreadQue& queue, int32_t words)
    {
        interThreadQue::ProducerScope producer(queue);
        my_output_stream& stream = queue;
        for (int32_t value = 0; value < words; ++value)
        {
            stream.Write(&value, 4);
        }
        queue.Commit();
    };
    put(app.GuiToDsp(), 6);
    // The expected peak is taken from the queue itself rather than computed from the six words.
    const int32_t waitingForDsp = app.GuiToDsp().Readable();
    ASSERT_GT(waitingForDsp, 0);
    app.ServiceQueuesOnAudioThread(); // no engine: the queue is noted but not read
    put(app.DspToGui(), 3);
    // Measured before the tick, because OnTimer notes the level and then reads the queue.
    const int32_t waitingForGui = app.DspToGui().Readable();
    app.OnTimer();

    const IQueueStatisticsSource::Statistics taken = source.TakeQueueStatistics();
    EXPECT_EQ(taken.guiToDspPeak, waitingForDsp);
    EXPECT_EQ(taken.dspToGuiPeak, waitingForGui);
    // Taking the statistics resets the peaks. The GUI-to-DSP bytes are still unread at this point,
    // yet its peak is zero until the audio side notes the queue again.
    const IQueueStatisticsSource::Statistics again = source.TakeQueueStatistics();
    EXPECT_EQ(again.guiToDspPeak, 0);
    EXPECT_EQ(again.dspToGuiPeak, 0);
}

class CKorvaneAppThreads : public CKorvaneApp
{
};

TEST_F(CKorvaneAppThreads, OtherThreadsRegisterIdleClientsOnTheNextTick)
{
    TestApp app(pluginPath);
    app.MarkGuiThread();
    Client fromAudio({true});
    Client fromOther({true});
    // This thread holds the producer side of the DSP-to-GUI queue while registering, and the
    // second thread does not; both registrations must wait for the GUI thread. Each thread is
    // joined before the next step, so the checks see finished registrations and no client is used
    // by two threads at once.
    std::thread audio(
        [&]
        {
            interThreadQue::ProducerScope producer(app.DspToGui());
            app.AddIdleClient(&fromAudio);
        });
    audio.join();
    std::thread other([&] { app.AddIdleClient(&fromOther); });
    other.join();
    EXPECT_TRUE(app.IdleClients().empty());
    EXPECT_EQ(fromAudio.calls, 0u);

    app.OnTimer();
    ASSERT_EQ(app.IdleClients().size(), 2u);
    EXPECT_EQ(fromAudio.calls, 2u); // at registration and in the tick's pass
    EXPECT_EQ(fromOther.calls, 2u);
}
