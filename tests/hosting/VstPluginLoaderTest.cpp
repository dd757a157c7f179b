/*
 * Tests the loader that opens a guest library, without a module around it. Each test sets up a
 * small host object, loads a guest and then checks the loader's wrappers, the answers the guest
 * gets through the host callback, or the message shown when loading fails. The effect record
 * points back at its loader, which is how the static callback finds the right one when several are
 * open. Message boxes are collected in a sink shared by the whole program, so the fixture empties
 * it before and after every test.
 */
#include "hosting/VstPluginLoader.h"

#include "HostingTestSupport.h"

#include "platform/win32/MessageBox.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
const std::wstring kEffectPath = kReverbPath;
using RecordingHost = TestPluginHost;

// Gives an empty text when nothing was shown, so it can also be used to explain an assertion that
// fails before any message exists.
std::wstring LastMessage()
{
    const auto messages = MessageBoxSink::Messages();
    return messages.empty() ? std::wstring() : messages.back().text;
}

class VstPluginLoaderTest : public ::testing::Test
{
protected:
    void SetUp() override { MessageBoxSink::Clear(); }
    void TearDown() override { MessageBoxSink::Clear(); }
    // A member of the fixture, so it outlives every loader made in a test body, each of which
    // keeps its address.
    RecordingHost host;
};
} // namespace

TEST_F(VstPluginLoaderTest, LoadsADebianEffectAndReadsItsFacts)
{
    VstPluginLoader loader(&host);
    ASSERT_EQ(loader.Load(kEffectPath), 0) << LastMessage();
    EXPECT_TRUE(loader.IsLoaded());
    EXPECT_EQ(loader.Path(), kEffectPath);
    EXPECT_EQ(loader.NumInputs(), 1);
    EXPECT_EQ(loader.NumOutputs(), 1);
    EXPECT_TRUE(loader.CanReplace());
    EXPECT_GT(loader.GetParameterCount(), 0);
    EXPECT_FALSE(loader.GetParameterName(0).empty());
    EXPECT_FALSE(loader.GetProductName().empty());
    EXPECT_EQ(MessageBoxSink::Count(), 0u);

    // The loader is reachable from the effect record, so callbacks find it.
    EXPECT_EQ(loader.Effect()->resvd1, reinterpret_cast<VstIntPtr>(&loader));
    loader.Unload();
    EXPECT_FALSE(loader.IsLoaded());
    // An empty path after unloading means that the path can be relied on to name only a library
    // that is open.
    EXPECT_TRUE(loader.Path().empty());
}

TEST_F(VstPluginLoaderTest, EachFailureShowsItsMessageAndKeepsNothingLoaded)
{
    struct Case
    {
        const char* what;
        std::wstring path;
        std::wstring expectedStart;
        bool pathAtEnd;
    };
    // The system's own library search would look for a bare name in its standard folders, and
    // would take a relative path from the working directory. The loader must refuse both and
    // accept only a full path.
    const Case cases[] = {
        {"missing file", L"/nonexistent/folder/nothing.so", L"Can't load VST Plugin(", true},
        {"bare name is never searched for", L"MaFreeverb-vst.so", L"Can't load VST Plugin(", true},
        {"relative path", L"lib/vst/MaFreeverb-vst.so", L"Can't load VST Plugin(", true},
        {"library without an entry point", L"/usr/lib/x86_64-linux-gnu/libz.so.1",
         L"Can't open VST Plugin. (Plugin Entrypoint call failed). (", true},
        {"record without the magic", kProbePath, L"Can't open VST Plugin. (not a vst plugin). (", true},
    };
    host.sampleRate = 4321; // the probe then hands out a record without the magic
    for (const Case& c : cases)
    {
        // Emptied for each case, so the single message counted below belongs to this case and not
        // to the one before.
        MessageBoxSink::Clear();
        VstPluginLoader loader(&host);
        // Load answers 0 for success and 1 for any failure. The reason is told only in the
        // message.
        EXPECT_EQ(loader.Load(c.path), 1) << c.what;
        EXPECT_FALSE(loader.IsLoaded()) << c.what;
        EXPECT_TRUE(loader.Path().empty()) << c.what;
        ASSERT_EQ(MessageBoxSink::Count(), 1u) << c.what;
        const std::wstring text = LastMessage();
        EXPECT_EQ(text.rfind(c.expectedStart, 0), 0u) << c.what;
        // The message must name the full path and close with a bracket and a full stop, whichever
        // step of loading failed.
        EXPECT_NE(text.find(c.path + L")."), std::wstring::npos) << c.what;
        EXPECT_EQ(MessageBoxSink::Messages().back().icon, MessageBoxIcon::None) << c.what;
    }
}

TEST_F(VstPluginLoaderTest, ACallbackFromInsideTheEntryPointReachesItsLoader)
{
    // The probe library hands out a valid record only when its early call was answered.
    VstPluginLoader loader(&host);
    // While the entry point runs it has not yet returned its effect record, so the pointer stored
    // in that record cannot lead a callback to the loader. The early call has to find it another
    // way.
    EXPECT_EQ(loader.Load(kProbePath), 0) << LastMessage();
    EXPECT_TRUE(loader.IsLoaded());
}

TEST_F(VstPluginLoaderTest, NamesAreCutAtTheFirstByteOutsideAsciiAndAnUnnamedProductIsItsFile)
{
    VstPluginLoader loader(&host);
    ASSERT_EQ(loader.Load(kProbePath), 0);
    EXPECT_EQ(loader.GetParameterName(0), L"Gain");
    EXPECT_EQ(loader.GetParameterName(1), L"Level");
    // The probe gives no product name here, so the file's name is used, without its folder or
    // extension.
    EXPECT_EQ(loader.GetProductName(), L"ProbeVstPlugin");
}

// A guest that writes every text a thousand bytes long (into names of 8 to 64 by the interface) harms
// nothing: each is read up to what the host keeps of it.
TEST_F(VstPluginLoaderTest, AGuestWritingTextsPastEveryLimitIsReadWithinWhatTheHostKeeps)
{
    VstPluginLoader loader(&host);
    ASSERT_EQ(loader.Load(kProbePath), 0);
    // The report is shared with the loaded library, so what is written here changes how the guest
    // answers from the next call on.
    ProbeReport* report = OpenProbeReport();
    ASSERT_NE(report, nullptr);
    std::strcpy(report->productName, "Probe");
    report->overlongTexts = 1000;
    // Builds the expected text by filling up with x to the length the host keeps. "Gain" cut at 20
    // is the four letters and sixteen x.
    const auto padded = [](const std::wstring& start, size_t length)
    { return start + std::wstring(length - start.size(), L'x'); };
    EXPECT_EQ(loader.GetParameterName(0), padded(L"Gain", 20));
    EXPECT_EQ(loader.GetParameterDisplay(0), padded(L"shown", 40));
    EXPECT_EQ(loader.GetParameterLabel(0), padded(L"dB", 40));
    EXPECT_EQ(loader.GetProgramName(), padded(L"Program", 256));
    EXPECT_EQ(loader.GetProductName(), padded(L"Probe", 100));
    EXPECT_EQ(loader.GetPinLabel(true, 0), padded(L"Pin", 64));
    // Fills the cached names, which are read without asking the guest. They must be cut at the
    // same 256 as the direct answer above.
    loader.ReadProgramNames();
    EXPECT_EQ(loader.GetCachedProgramName(0), padded(L"Program", 256));
    report->overlongTexts = 0;
    report->productName[0] = 0;
}

TEST_F(VstPluginLoaderTest, TwoGuestsThatMiscountTheirParametersAreCountedByName)
{
    VstPluginLoader loader(&host);
    ASSERT_EQ(loader.Load(kProbePath), 0);
    ProbeReport* report = OpenProbeReport();
    ASSERT_NE(report, nullptr);
    // The probe's record says two parameters. The first two names replace that count, one with far
    // more and one with none, while the others leave it as it is.
    const struct
    {
        const char* product;
        int32_t count;
    } cases[] = {
        {"GakStoar Delta", 1000},
        {"SampleTank", 0},
        {"Probe", 2}, // any other name: the record's count
        {"", 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.product);
        // Copying this way fills the rest of the field with zeros, so a short name leaves nothing
        // behind of a longer one before it. The last byte is never written and has to be zero
        // already.
        std::strncpy(report->productName, c.product, sizeof(report->productName) - 1);
        EXPECT_EQ(loader.GetParameterCount(), c.count);
        // Parameters reach the plug-in as far as the count goes, and no further.
        loader.SetParameter(1, 0.625f);
        // With a count of 0, parameter 1 is out of range: the set must not reach the guest and the
        // get answers 0. The value 0.625 is exact in binary, so comparing for equality is sound.
        EXPECT_EQ(report->parameters[1], c.count > 1 ? 0.625f : 0.0f);
        EXPECT_EQ(loader.GetParameter(1), c.count > 1 ? 0.625f : 0.0f);
        report->parameters[1] = 0.0f;
    }
    report->productName[0] = 0;
}

TEST_F(VstPluginLoaderTest, HostCallbackAnswersIdentityAndEachLoaderItsOwnDirectory)
{
    // Two loaders are open at the same time with one host, so an answer that came from shared
    // state and not from the effect's own loader would show.
    VstPluginLoader first(&host);
    VstPluginLoader second(&host);
    ASSERT_EQ(first.Load(kEffectPath), 0);
    ASSERT_EQ(second.Load(kSynthPath), 0);
    AEffect* a = first.Effect();
    AEffect* b = second.Effect();

    EXPECT_EQ(VstPluginLoader::HostCallback(a, audioMasterVersion, 0, 0, nullptr, 0), 2200);
    EXPECT_EQ(VstPluginLoader::HostCallback(a, audioMasterGetBlockSize, 0, 0, nullptr, 0), 64);
    EXPECT_EQ(VstPluginLoader::HostCallback(a, 10, 0, 0, nullptr, 0), 1200000);
    char text[64] = {};
    VstPluginLoader::HostCallback(a, audioMasterGetVendorString, 0, 0, text, 0);
    EXPECT_STREQ(text, "Tallowmere");
    VstPluginLoader::HostCallback(a, audioMasterGetProductString, 0, 0, text, 0);
    EXPECT_STREQ(text, "Korvane");

    // The answer is a pointer passed as an integer. Both are fetched before either is compared, so
    // a single buffer used for both loaders would be caught. It holds the path of the library
    // itself, not just its folder.
    const auto* dirA = reinterpret_cast<const char*>(VstPluginLoader::HostCallback(a, 41, 0, 0, nullptr, 0));
    const auto* dirB = reinterpret_cast<const char*>(VstPluginLoader::HostCallback(b, 41, 0, 0, nullptr, 0));
    ASSERT_NE(dirA, nullptr);
    ASSERT_NE(dirB, nullptr);
    EXPECT_STREQ(dirA, "/usr/lib/vst/MaFreeverb-vst.so");
    EXPECT_STREQ(dirB, "/usr/lib/vst/Kars-vst.so");

    // Needs-idle marks the loader and asks the host for idle calls.
    const int before = host.idleRequests;
    VstPluginLoader::HostCallback(a, 14, 0, 0, nullptr, 0);
    EXPECT_TRUE(first.WantsIdle());
    EXPECT_EQ(host.idleRequests, before + 1);
}

TEST_F(VstPluginLoaderTest, FileSelectorFillsTheReturnPathOnlyWithinItsSize)
{
    VstPluginLoader loader(&host);
    ASSERT_EQ(loader.Load(kEffectPath), 0);
    struct Case
    {
        const char* what;
        bool chosen;
        int32_t size;
        bool hasBuffer;
        VstIntPtr answer;
    };
    // The chosen path has 15 bytes and needs a sixteenth for the terminator. A size of 64 is
    // enough, while 15 would hold the text but not its end, so the guest is told 0.
    const Case cases[] = {
        {"fits", true, 64, true, 1},
        {"exactly one byte short for the terminator", true, 15, true, 0},
        {"no return buffer", true, 64, false, 0},
        {"dialog cancelled", false, 64, true, 0},
    };
    for (const Case& c : cases)
    {
        host.chosen = c.chosen;
        host.chosenPath = L"/tmp/chosen.wav"; // 15 bytes
        char buffer[64];
        // Filled with a known letter, so that a refused call can be seen to have left the buffer
        // alone.
        std::memset(buffer, 'x', sizeof(buffer));
        VstFileSelect record{};
        record.returnPath = c.hasBuffer ? buffer : nullptr;
        record.sizeReturnPath = c.size;
        EXPECT_EQ(
            VstPluginLoader::HostCallback(loader.Effect(), audioMasterOpenFileSelector, 0, 0, &record, 0),
            c.answer)
            << c.what;
        if (c.answer == 1)
        {
            EXPECT_STREQ(buffer, "/tmp/chosen.wav") << c.what;
        }
        else if (c.hasBuffer)
        {
            EXPECT_EQ(buffer[0], 'x') << c.what << ": nothing written";
        }
    }
}

TEST_F(VstPluginLoaderTest, WrappersAnswerDefaultsWithoutAPlugin)
{
    VstPluginLoader loader(&host);
    // One program and not none, so that code working through the programs always has a first one.
    EXPECT_EQ(loader.ProgramCount(), 1);
    EXPECT_EQ(loader.Flags(), 0);
    EXPECT_EQ(loader.GetParameterCount(), 0);
    EXPECT_TRUE(loader.GetProductName().empty());
    EXPECT_TRUE(loader.GetCachedProgramName(0).empty());
    const VstEditorRect rect = loader.GetEditorRect();
    EXPECT_EQ(rect.right - rect.left, 20);
    EXPECT_EQ(rect.bottom - rect.top, 20);
    // Processing must not begin without a guest. The calls after this one have nothing to act on
    // and only need to return.
    EXPECT_FALSE(loader.TryBeginProcess());
    loader.SetSampleRate(48000.0f);
    loader.Resume();
    loader.Unload();
}
