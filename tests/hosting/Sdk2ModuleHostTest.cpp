#include "catalogue/LoadTimeRegistrations.h"
#include "catalogue/ModuleLibraryLoader.h"
#include "catalogue/ModuleRegistry.h"
#include "catalogue/Module_Info_Plugin.h"
#include "document/imbedded_file.h"
#include "engine/queues/QueueMessageHeader.h"
#include "core/FileVersion.h"
#include "hosting/CPlugin2.h"
#include "hosting/ug_plugin2.h"
#include "platform/mfc/CArchive.h"
#include "platform/mfc/CMemFile.h"
#include "platform/win32/CodePages.h"
#include "platform/win32/FileSystem.h"
#include "platform/win32/MessageBox.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace
{
const std::wstring kLibraryPath = L"" KV_TEST_SDK2_MODULE_PATH;

std::vector<int32_t> Ints(const std::vector<uint8_t>& bytes, size_t from)
{
    std::vector<int32_t> values((bytes.size() - from) / 4);
    std::memcpy(values.data(), bytes.data() + from, values.size() * 4);
    return values;
}

class Sdk2ModuleHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RunLoadTimeRegistrations();
        MessageBoxSink::SetEchoToStderr(false);
        MessageBoxSink::Clear();
        root = fs::path(::testing::TempDir()) /
               ("kv_sdk2_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
        ::chmod(root.c_str(), 0755);
        folder = Utf8ToWString(root.string()) + L"/";
        SetModuleDataFolder(folder);

        std::vector<uint8_t> bytes;
        ASSERT_TRUE(ReadFileBytes(kLibraryPath, 64 << 20, bytes));
        target = imbedded_file(L"C:\\Modules\\TestGain2.kvp", bytes)
                     .WriteToFolder(folder, int64_t(std::time(nullptr)));
        ASSERT_EQ(registry.RegisterPluginFile(L"", L"TestGain2.kvp", target), PluginFileKind::Sdk2Library);
        type = dynamic_cast<Module_Info_Plugin*>(registry.Find(L"KvTestSdk2Gain"));
        ASSERT_NE(type, nullptr);
    }
    void TearDown() override
    {
        SetModuleDataFolder(L"");
        fs::remove_all(root);
        MessageBoxSink::Clear();
        MessageBoxSink::SetEchoToStderr(true);
    }

    ug_plugin2& Make(ModuleTestBench& bench)
    {
        auto* host = dynamic_cast<ug_plugin2*>(type->CreateDspObject());
        EXPECT_NE(host, nullptr);
        bench.AddModule(host);
        return *host;
    }

    static std::vector<std::vector<int32_t>> SdkMessages(const ModuleTestBench& bench, int32_t handle,
                                                         int32_t id)
    {
        std::vector<std::vector<int32_t>> found;
        for (const auto& m : bench.Messages())
        {
            if (m.handle == handle && m.id == QueueMessageId::sdk && m.payload.size() >= 8 &&
                m.IntAt(0) == id)
            {
                found.push_back(Ints(m.payload, 8));
            }
        }
        return found;
    }

    fs::path root;
    std::wstring folder;
    std::wstring target;
    ModuleRegistry registry; // declared after the folder: its types hold the library until it goes
    Module_Info_Plugin* type = nullptr;
};
} // namespace

TEST_F(Sdk2ModuleHost, TheCatalogueDescribesTheLibrarysModuleAndItProcessesPinValuesBeforeItsEvents)
{
    EXPECT_EQ(type->GetNameText(), L"Test Gain 2");
    EXPECT_EQ(type->GetFileName(), L"TestGain2");
    EXPECT_EQ(type->DspPins().size(), 4u);
    EXPECT_FALSE(type->HoldsLoadedDll()) << "the catalogue frees the library after reading it";

    ModuleTestBench bench(44100.0f, 512);
    ug_plugin2& host = Make(bench);
    bench.SetInput(host, L"Signal In", 0.5f, 0);
    bench.SetInput(host, L"Gain", 1.5f, 0);
    bench.SetInput(host, L"Gain", 2.0f, 100);
    bench.Record(host, L"Signal Out");
    bench.Run(256);

    const std::vector<float> out = bench.Output(host, L"Signal Out");
    ASSERT_EQ(out.size(), 256u);
    EXPECT_FLOAT_EQ(out[0], 0.75f);
    EXPECT_FLOAT_EQ(out[99], 0.75f);
    EXPECT_FLOAT_EQ(out[100], 1.0f) << "the gain variable holds the new value when the sub-block starts";

    bool gainEvent = false;
    for (const auto& log : SdkMessages(bench, host.handle, 1))
    {
        for (size_t i = 0; i + 4 < log.size(); i += 5)
        {
            // (time, type, first, third argument, module clock when the event came)
            gainEvent |= log[i] == 100 && log[i + 1] == 0 && log[i + 3] == 1 && log[i + 4] == 100;
        }
    }
    EXPECT_TRUE(gainEvent) << "a pin event arrives as type 0 for its pin at its time";
}

TEST_F(Sdk2ModuleHost, WhatAModulePassesInIsCheckedAndEventsItQueuesInThePastAreDueAtOnce)
{
    ModuleTestBench bench(44100.0f, 512);
    ug_plugin2& host = Make(bench);
    bench.Run(256);

    std::vector<uint8_t> bytes(8, 0);
    const int32_t id = 2;
    std::memcpy(bytes.data(), &id, 4);
    BytesInputStream stream(bytes);
    host.OnGuiMessage(QueueMessageId::sdk, stream);

    const auto answers = SdkMessages(bench, host.handle, 3);
    ASSERT_EQ(answers.size(), 1u);
    const std::vector<int32_t> expected = {
        -1,     // output change for pin 99
        1,      // sample pointer of pin 99: none
        -1,     // a record that is not the host's own
        120540, // the version, asked without a record
        0,      // an event queued 100000 samples ago
        -1,     // an event carrying an engine routine is refused
        1,      // a text into the 50-byte buffer
        1,      //   terminated within it, nothing written past it
        4,      // pin count
        120540, // the version asked inside makeModule
    };
    EXPECT_EQ(answers[0], expected);

    bench.ClearMessages();
    bench.Run(64);
    bool late = false;
    for (const auto& log : SdkMessages(bench, host.handle, 1))
    {
        for (size_t i = 0; i + 4 < log.size(); i += 5)
        {
            if (log[i + 1] == 14)
            {
                late = log[i + 2] == 7 && log[i] >= 256 && log[i] == log[i + 4];
            }
        }
    }
    EXPECT_TRUE(late) << "the queued event came in the next call, at the module's clock";
}

TEST_F(Sdk2ModuleHost, ALibraryGoneFromTheDataFolderIsReportedAndMakesNothing)
{
    fs::remove(ToNativePath(target));
    EXPECT_EQ(type->CreateDspObject(), nullptr);
    const auto messages = MessageBoxSink::Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text.rfind(L"Can't load Module:", 0), 0u) << WStringToUtf8(messages[0].text);
}

namespace
{
std::vector<int32_t> TakeGuiLog(Module_Info_Plugin& type)
{
    auto take = reinterpret_cast<int32_t (*)(int32_t*, int32_t)>(type.Symbol("kvTestSdk2GuiLog"));
    EXPECT_NE(take, nullptr);
    if (take == nullptr)
    {
        return {};
    }
    std::vector<int32_t> log(size_t(take(nullptr, 0)));
    take(log.data(), int32_t(log.size()));
    return log;
}

std::vector<uint8_t> SdkMessage(int32_t id, int32_t size, std::initializer_list<int32_t> words)
{
    std::vector<int32_t> ints = {id, size};
    ints.insert(ints.end(), words);
    std::vector<uint8_t> bytes(ints.size() * 4);
    std::memcpy(bytes.data(), ints.data(), bytes.size());
    return bytes;
}
} // namespace

TEST_F(Sdk2ModuleHost, TheDocumentObjectOpensTheGuiHalfAnswersItsRequestsAndPassesMessagesOn)
{
    ASSERT_EQ(type->GetDocumentFactory(), &CPlugin2::Create);
    ASSERT_TRUE(type->EnsureLoaded());
    TakeGuiLog(*type);

    std::unique_ptr<CUG> document(type->GetDocumentFactory()(type));
    auto* module = dynamic_cast<CPlugin2*>(document.get());
    ASSERT_NE(module, nullptr);
    module->Initialise(false);
    ASSERT_NE(module->GuiRecord(), nullptr);

    const std::vector<int32_t> opened = {
        0, 0, 0,     // opened, not from a file
        5,           // length of the name "Gain" with its terminator
        'G', 'a', 0, // the name cut to a 3-character buffer, terminator included
        'x',         //   and nothing written past it
        4,           // pin count
        1,           // a pin outside the list
        0,           // an opcode past the last one
        0,           // a message for the audio half while no engine runs: dropped
        module->Handle(),
    };
    EXPECT_EQ(TakeGuiLog(*type), opened);
    EXPECT_EQ(module->GetPreferredSize(), (CSize{40, 30}));
    EXPECT_EQ(module->PanelFlags() & 0x1, 0x1);

    const struct
    {
        const char* what;
        std::vector<uint8_t> bytes;
        std::vector<int32_t> logged;
    } messages[] = {
        {"a message", SdkMessage(9, 4, {77}), {6, 4, 9, 77}},
        {"a size beyond the bytes", SdkMessage(9, 8, {77}), {}},
        {"a negative size", SdkMessage(9, -4, {77}), {}},
    };
    for (const auto& m : messages)
    {
        BytesInputStream stream(m.bytes);
        module->OnMessage(QueueMessageId::sdk, stream);
        EXPECT_EQ(TakeGuiLog(*type), m.logged) << m.what;
    }

    document.reset();
    EXPECT_EQ(TakeGuiLog(*type), (std::vector<int32_t>{1, 0, 0})) << "the GUI half is closed with the object";
}

TEST(Sdk2DocumentRecord, ThePanelRectangleFollowsThePluginRecordInEveryVersion)
{
    for (const int32_t version : {100000, 110999, 111000, 120000})
    {
        FileVersionScope scope(version);
        std::vector<uint8_t> bytes(16);
        const int32_t rect[4] = {3, 4, 53, 24};
        std::memcpy(bytes.data(), rect, 16);
        {
            CPlugin2 module;
            CMemFile file(bytes.data(), bytes.size());
            CArchive ar(&file, CArchive::load);
            module.ReadOwnRecord(ar);
            EXPECT_EQ(module.GetRect(kPanelView), (DocRect{3, 4, 53, 24})) << version;
            EXPECT_EQ(module.GetRect(kStructureView), DocRect{}) << version;
        }
        CPlugin2 cut;
        CMemFile file(bytes.data(), 12);
        CArchive ar(&file, CArchive::load);
        bool endOfFile = false;
        try
        {
            cut.ReadOwnRecord(ar);
        }
        catch (CArchiveException& e)
        {
            endOfFile = e.m_cause == CArchiveException::endOfFile;
            ar.Abort();
        }
        EXPECT_TRUE(endOfFile) << version;
    }
}

TEST_F(Sdk2ModuleHost, ALibraryWithOnlyTheOlderEntryIsDrivenThroughItWithItsEventsBeforeOneProcessCall)
{
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ReadFileBytes(L"" KV_TEST_SDK2_MAIN_MODULE_PATH, 64 << 20, bytes));
    const std::wstring mainTarget =
        imbedded_file(L"C:\\Modules\\TestMainGain.kvp", bytes).WriteToFolder(folder, int64_t(std::time(nullptr)));
    ASSERT_EQ(registry.RegisterPluginFile(L"", L"TestMainGain.kvp", mainTarget), PluginFileKind::Sdk2Library);
    auto* mainType = dynamic_cast<Module_Info_Plugin*>(registry.Find(L"KvTestSdk2MainGain"));
    ASSERT_NE(mainType, nullptr);
    EXPECT_NE(mainType->GetDocumentFactory(), &CPlugin2::Create) << "no GUI half without \"makeModule\"";

    ModuleTestBench bench(44100.0f, 512);
    auto* host = dynamic_cast<ug_plugin2*>(mainType->CreateDspObject());
    ASSERT_NE(host, nullptr);
    EXPECT_NE(host->MainRecord(), nullptr);
    bench.AddModule(host);
    bench.SetInput(*host, L"Signal In", 0.5f, 0);
    bench.SetInput(*host, L"Gain", 3.0f, 0);
    bench.Record(*host, L"Signal Out");
    bench.Run(64);
    bench.Run(64);
    EXPECT_TRUE(MessageBoxSink::Messages().empty()) << "the library is not refused for lacking \"makeModule\"";

    const std::vector<float> out = bench.Output(*host, L"Signal Out");
    ASSERT_EQ(out.size(), 128u);
    EXPECT_FLOAT_EQ(out[0], 1.5f) << "the gain is in the module's variable before the process call";
    EXPECT_FLOAT_EQ(out[127], 1.5f);

    bool gainEvent = false;
    for (const auto& log : SdkMessages(bench, host->handle, 1))
    {
        for (size_t i = 0; i + 2 < log.size(); i += 3)
        {
            // (time, type, third argument): a pin event is type 0 with the pin number last
            gainEvent |= log[i] == 0 && log[i + 1] == 0 && log[i + 2] == 1;
        }
    }
    EXPECT_TRUE(gainEvent) << "pin events reach the dispatcher";
}

TEST(PluginType, TheBuiltInTypeMakesAHostWithoutALibraryThatListsNoPinsAndRunsNothing)
{
    RunLoadTimeRegistrations();
    Module_Info* type = ModuleRegistry::Instance().Find(L"Plugin");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->GetFlags(), 0x1100u);

    ModuleTestBench bench(44100.0f, 64);
    auto* host = dynamic_cast<ug_plugin2*>(type->CreateDspObject());
    ASSERT_NE(host, nullptr);
    bench.AddModule(host);
    EXPECT_TRUE(host->pins.empty());
    bench.Run(128);
    EXPECT_TRUE(bench.Messages().empty());
}
