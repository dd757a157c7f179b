// Preset and bank files in the parameter form, and program copies made in memory.

#include "presets/FxParamsFile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
// A plug-in with programs of float parameters; programs at or above `unselectable` cannot be selected.
struct FakePlugin : IFxParamsTarget
{
    // Value i of program p is 0.01 * (10p + i), so parameter 1 of program 1 is 0.11. With fewer
    // than eleven parameters no two values are alike, and a value read from the wrong place shows
    // up.
    FakePlugin(int32_t programCount, int32_t parameterCount, int32_t id = 0x41424344)
        : id(id), values(size_t(programCount), std::vector<float>(size_t(parameterCount), 0.0f)),
          names(size_t(programCount))
    {
        for (int32_t p = 0; p < programCount; ++p)
        {
            names[size_t(p)] = L"P" + std::to_wstring(p);
            for (int32_t i = 0; i < parameterCount; ++i)
            {
                values[size_t(p)][size_t(i)] = 0.01f * float(p * 10 + i);
            }
        }
    }
    int32_t FxUniqueId() override { return id; }
    int32_t FxVersion() override { return 7; }
    int32_t FxProgramCount() override { return int32_t(values.size()); }
    int32_t FxParameterCount() override { return values.empty() ? 0 : int32_t(values[0].size()); }
    int32_t FxCurrentProgram() override { return current; }
    // A refused program leaves `current` as it was. With the default limit of 1 << 30 the range
    // check alone decides.
    bool FxSelectProgram(int32_t program) override
    {
        if (program < 0 || program >= FxProgramCount() || program >= unselectable)
        {
            return false;
        }
        current = program;
        return true;
    }
    std::wstring FxProgramName() override { return names[size_t(current)]; }
    void FxSetProgramName(const std::wstring& name) override { names[size_t(current)] = name; }
    // Names and values are reached through the current program, so whoever reads or writes another
    // program must select it first and go back afterwards. The index is not checked here.
    float FxGetParameter(int32_t index) override { return values[size_t(current)][size_t(index)]; }
    void FxSetParameter(int32_t index, float value) override
    {
        ++writes;
        values[size_t(current)][size_t(index)] = value;
    }

    int32_t id;
    int32_t current = 0;
    int32_t unselectable = 1 << 30;
    // Counts parameter writes but not name changes. It also notices a write that stores the value
    // already there.
    int32_t writes = 0;
    std::vector<std::vector<float>> values;
    std::vector<std::wstring> names;
};

// Reads four bytes with the highest first, whatever the machine's own order. The shifts are done
// unsigned, since a byte of 0x80 or more would otherwise be shifted into the sign bit.
int32_t Word(const std::vector<uint8_t>& bytes, size_t at)
{
    return int32_t(uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 |
                   uint32_t(bytes[at + 3]));
}

void PutWord(std::vector<uint8_t>& bytes, size_t at, int32_t value)
{
    for (int i = 0; i < 4; ++i)
    {
        // The shifts are 24, 16, 8 and 0, so the value 1 is stored as 00 00 00 01.
        bytes[at + size_t(i)] = uint8_t(uint32_t(value) >> (24 - 8 * i));
    }
}

// A program record written from the published layout.
std::vector<uint8_t> ProgramRecord(int32_t id, const std::string& name, const std::vector<float>& values)
{
    // A 56-byte header and four bytes for each value. The zero fill covers the words not set below
    // and ends the name, which starts at 28 and must stay under 28 characters to keep that zero.
    std::vector<uint8_t> bytes(56 + 4 * values.size(), 0);
    PutWord(bytes, 0, 0x43636E4B);
    PutWord(bytes, 8, 0x4678436B);
    PutWord(bytes, 12, 1);
    PutWord(bytes, 16, id);
    PutWord(bytes, 24, int32_t(values.size()));
    std::memcpy(bytes.data() + 28, name.data(), name.size());
    for (size_t i = 0; i < values.size(); ++i)
    {
        int32_t bits = 0;
        // The float's bits are copied unchanged into an integer so that PutWord can store them
        // highest byte first.
        std::memcpy(&bits, &values[i], 4);
        PutWord(bytes, 56 + 4 * i, bits);
    }
    return bytes;
}

std::vector<uint8_t> Bank(int32_t id, const std::vector<std::vector<uint8_t>>& programs)
{
    // The header is 156 bytes long. Its leading words sit at the same offsets as in a program
    // record, but word 8 marks a bank and word 24 counts programs instead of values. The records
    // follow complete, with their own headers.
    std::vector<uint8_t> bytes(156, 0);
    PutWord(bytes, 0, 0x43636E4B);
    PutWord(bytes, 8, 0x4678426B);
    PutWord(bytes, 12, 1);
    PutWord(bytes, 16, id);
    PutWord(bytes, 24, int32_t(programs.size()));
    for (const auto& p : programs)
    {
        bytes.insert(bytes.end(), p.begin(), p.end());
    }
    return bytes;
}
} // namespace

TEST(FxParamsFile, BankHasA156ByteHeaderAndOneRecordPerProgram)
{
    FakePlugin plugin(3, 2);
    // A program other than 0, so that the check of `current` after writing would notice a writer
    // that stops on the first or last program it visited.
    plugin.current = 1;
    const std::vector<uint8_t> bank = FxParamsFile::Write(plugin, false);
    // 156 + 3 * (56 + 8) = 348 bytes.
    ASSERT_EQ(bank.size(), 156u + 3 * (56u + 8u));
    EXPECT_EQ(Word(bank, 0), 0x43636E4B);
    EXPECT_EQ(Word(bank, 8), 0x4678426B);
    EXPECT_EQ(Word(bank, 16), 0x41424344);
    EXPECT_EQ(Word(bank, 20), 7);
    EXPECT_EQ(Word(bank, 24), 3);
    // The record of program 1 starts at 220, after the bank header and one record of 64 bytes.
    const size_t second = 156 + 64;
    EXPECT_EQ(Word(bank, second + 8), 0x4678436B);
    EXPECT_EQ(Word(bank, second + 24), 2);
    EXPECT_STREQ(reinterpret_cast<const char*>(bank.data() + second + 28), "P1");
    float value = 0;
    const int32_t bits = Word(bank, second + 60);
    std::memcpy(&value, &bits, 4);
    EXPECT_FLOAT_EQ(value, 0.11f);
    EXPECT_EQ(plugin.current, 1);

    FakePlugin fresh(3, 2);
    std::wstring error;
    ASSERT_TRUE(FxParamsFile::Read(fresh, false, bank.data(), bank.size(), error)) << error.size();
    EXPECT_EQ(fresh.values, plugin.values);
    EXPECT_EQ(fresh.names, plugin.names);
}

TEST(FxParamsFile, OnlyProgramsAndParametersTheTargetHasAreTouched)
{
    // A bank of four programs of three values into a plug-in of two programs and two parameters.
    std::vector<std::vector<uint8_t>> programs;
    for (int p = 0; p < 4; ++p)
    {
        // Program 1 starts with 1.5, which also shows that values above 1 pass through unclamped.
        programs.push_back(ProgramRecord(0x41424344, "N" + std::to_string(p), {0.5f + p, 0.25f, 0.75f}));
    }
    FakePlugin plugin(2, 2);
    const std::vector<uint8_t> bank = Bank(0x41424344, programs);
    std::wstring error;
    ASSERT_TRUE(FxParamsFile::Read(plugin, false, bank.data(), bank.size(), error));
    EXPECT_EQ(plugin.names, (std::vector<std::wstring>{L"N0", L"N1"}));
    EXPECT_EQ(plugin.values, (std::vector<std::vector<float>>{{0.5f, 0.25f}, {1.5f, 0.25f}}));
    // Two programs of two parameters: the third value of a record and the last two programs cause
    // no write.
    EXPECT_EQ(plugin.writes, 4);

    const std::vector<uint8_t> one = ProgramRecord(0x41424344, "Solo", {0.9f, 0.8f, 0.7f});
    plugin.current = 1;
    // A single program goes into the current program, here 1, and not into program 0.
    ASSERT_TRUE(FxParamsFile::Read(plugin, true, one.data(), one.size(), error));
    EXPECT_EQ(plugin.names[1], L"Solo");
    EXPECT_EQ(plugin.values[1], (std::vector<float>{0.9f, 0.8f}));
}

TEST(FxParamsFile, ShortDamagedOrForeignFilesChangeNothing)
{
    FakePlugin source(2, 3);
    const std::vector<uint8_t> bank = FxParamsFile::Write(source, false);
    const std::vector<uint8_t> program = FxParamsFile::Write(source, true);
    // Takes the bytes by value, so the file it is given stays intact for the next case.
    auto with = [](std::vector<uint8_t> bytes, size_t at, int32_t value)
    {
        PutWord(bytes, at, value);
        return bytes;
    };
    struct Case
    {
        const char* what;
        bool program;
        std::vector<uint8_t> bytes;
        std::wstring error;
    };
    const std::wstring damaged = L"The file is damaged or incomplete";
    // The intact bank has 156 + 2 * 68 = 292 bytes, so a count of 3 would need 360. The foreign
    // second program, whose id word is at 156 + 68 + 16, shows that the whole bank is checked
    // before program 0 is written.
    const std::vector<Case> cases = {
        {"empty", false, {}, damaged},
        {"bank header cut", false, std::vector<uint8_t>(bank.begin(), bank.begin() + 155), damaged},
        {"last value cut", false, std::vector<uint8_t>(bank.begin(), bank.end() - 1), damaged},
        {"more programs than records", false, with(bank, 24, 3), damaged},
        {"negative program count", false, with(bank, 24, -1), damaged},
        {"a value count past the file", true, with(program, 24, 1000), damaged},
        {"negative value count", true, with(program, 24, -2), damaged},
        {"not a program record", true, with(program, 8, 0x46504368), damaged},
        {"another plug-in's bank", false, with(bank, 16, 0x5A5A5A5A), L"This file not compatible\n"},
        {"another plug-in's second program", false, with(bank, 156 + 68 + 16, 0x5A5A5A5A),
         L"This file not compatible\n"},
        {"another plug-in's program", true, with(program, 16, 0x5A5A5A5A), L"This file not compatible\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        FakePlugin target(2, 3);
        // The files hold 0.12 here. The different value makes a partial load visible.
        target.values[1][2] = 0.99f;
        const FakePlugin before = target;
        std::wstring error;
        EXPECT_FALSE(FxParamsFile::Read(target, c.program, c.bytes.data(), c.bytes.size(), error));
        // rfind from position 0 tests for a beginning, so the message may go on after the expected
        // text.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << std::string(error.begin(), error.end());
        EXPECT_EQ(target.values, before.values);
        EXPECT_EQ(target.names, before.names);
        // Catches writes that the comparisons above cannot see because they store an equal value.
        EXPECT_EQ(target.writes, 0);
    }
}

TEST(FxParamsFile, ProgramsAreCopiedInMemoryAndAFailedCopyChangesNothing)
{
    const auto folder = std::filesystem::current_path();
    // Counted before and after the copy, so that a file left behind under another name is noticed
    // too.
    const auto entriesBefore = std::distance(std::filesystem::directory_iterator(folder), {});

    FakePlugin plugin(6, 2);
    plugin.current = 1;
    std::wstring error;
    // Copies the current program, 1, into programs 3 and 4, both ends included.
    ASSERT_TRUE(FxParamsFile::CopyPrograms(plugin, 3, 4, error));
    EXPECT_EQ(plugin.names[3], L"(Copy 1) P1");
    EXPECT_EQ(plugin.names[4], L"(Copy 2) P1");
    EXPECT_EQ(plugin.values[3], plugin.values[1]);
    EXPECT_EQ(plugin.values[4], plugin.values[1]);
    EXPECT_EQ(plugin.names[5], L"P5");
    // The copy has to select its targets to write them, and must return to the program it came
    // from.
    EXPECT_EQ(plugin.current, 1);
    EXPECT_FALSE(std::filesystem::exists(folder / "kv.tmp"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), entriesBefore);

    struct Case
    {
        const char* what;
        int32_t first;
        int32_t last;
        int32_t unselectable;
    };
    // In the last case programs 2 and 3 can be selected and 4 cannot, so the failure lies in the
    // middle of the range. The first two programs must still end up unchanged.
    for (const Case& c :
         {Case{"past the last program", 4, 6, 1 << 30}, Case{"negative", -1, 2, 1 << 30},
          Case{"reversed", 4, 3, 1 << 30}, Case{"a program that cannot be selected", 2, 5, 4}})
    {
        SCOPED_TRACE(c.what);
        FakePlugin target(6, 2);
        target.current = 1;
        target.unselectable = c.unselectable;
        const FakePlugin before = target;
        error.clear();
        EXPECT_FALSE(FxParamsFile::CopyPrograms(target, c.first, c.last, error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(target.values, before.values);
        EXPECT_EQ(target.names, before.names);
        EXPECT_EQ(target.current, 1);
    }
}
