/*
 * Turns a target's programs into preset or bank bytes, reads such bytes back, and copies the
 * current program over a range of others. The helpers that append, capture and apply a program
 * work on whichever program the target has selected, so the callers select first and return to the
 * original program at the end. Reading parses every record into memory before the first change to
 * the target, so a refused file leaves it untouched. Copying keeps the earlier contents of each
 * program it overwrites and puts them back if a selection fails.
 */
#include "presets/FxParamsFile.h"

#include "core/FourCC.h"
#include "platform/win32/CodePages.h"

#include <algorithm>
#include <cstring>

namespace
{
// Stores the most significant byte first, whatever the machine's byte order: 156 (0x9C) becomes 00
// 00 00 9C. The vector must already reach at + 4, since nothing grows here.
void PutWord(std::vector<uint8_t>& out, size_t at, int32_t value)
{
    const auto v = uint32_t(value);
    out[at] = uint8_t(v >> 24);
    out[at + 1] = uint8_t(v >> 16);
    out[at + 2] = uint8_t(v >> 8);
    out[at + 3] = uint8_t(v);
}

int32_t GetWord(const uint8_t* bytes)
{
    // Each byte is widened to unsigned before the shift; as a plain int, a first byte of 0x80 or
    // more would be shifted into the sign bit.
    return int32_t(uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 |
                   uint32_t(bytes[3]));
}

// Copies the bit pattern rather than converting the number: 1.0f gives 0x3F800000, which PutWord
// stores as 3F 80 00 00. BitsFloat is the exact reverse.
int32_t FloatBits(float value)
{
    int32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

float BitsFloat(int32_t bits)
{
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// Fills the first 28 bytes, which presets and banks share. The count means parameters in a program
// record and programs in a bank header. Of these words, reading looks at the two magics, the fx id
// and the count; the others are not checked.
void PutHeader(std::vector<uint8_t>& out, size_t at, int32_t fxMagic, IFxParamsTarget& target, int32_t count)
{
    PutWord(out, at, FxParamsFile::kChunkMagic);
    PutWord(out, at + 4, 0);
    PutWord(out, at + 8, fxMagic);
    PutWord(out, at + 12, 1);
    PutWord(out, at + 16, target.FxUniqueId());
    PutWord(out, at + 20, target.FxVersion());
    PutWord(out, at + 24, count);
}

void AppendProgram(std::vector<uint8_t>& out, IFxParamsTarget& target)
{
    const int32_t parameters = std::max(0, target.FxParameterCount());
    const size_t at = out.size();
    // Grows the buffer by the whole record at once, so 10 parameters add 56 + 40 = 96 bytes. The
    // data pointer for the name is taken only afterwards, because growing may move the buffer. The
    // zero fill also covers header bytes that are not written later.
    out.resize(at + FxParamsFile::kProgramHeaderSize + 4 * size_t(parameters), 0);
    PutHeader(out, at, FxParamsFile::kProgramMagic, target, parameters);
    WStringToAnsiBuffer(target.FxProgramName(),
                        reinterpret_cast<char*>(out.data() + at + FxParamsFile::kNameOffset),
                        int(FxParamsFile::kNameSize));
    for (int32_t i = 0; i < parameters; ++i)
    {
        PutWord(out, at + FxParamsFile::kProgramHeaderSize + 4 * size_t(i),
                FloatBits(target.FxGetParameter(i)));
    }
}

bool Accepts(IFxParamsTarget& target, int32_t fxId)
{
    // Only the fx id decides; a file saved with another plug-in version is still accepted.
    return fxId == target.FxUniqueId();
}

// One program record as read from the file.
struct ProgramRecord
{
    std::wstring name;
    std::vector<float> values;
};

// Reads one program record at `at`; false (with a text in error) when it is short or not a record.
bool ParseProgram(IFxParamsTarget& target, const uint8_t* data, size_t size, size_t& at,
                  ProgramRecord& record, std::wstring& error)
{
    // Needs at <= size, or the unsigned subtraction would wrap to a huge number. That holds
    // because at starts at 0 or just past a checked bank header and moves on only by lengths that
    // were checked to fit.
    if (size - at < FxParamsFile::kProgramHeaderSize)
    {
        error = L"The file is damaged or incomplete: a program record is short.";
        return false;
    }
    const uint8_t* header = data + at;
    if (GetWord(header) != FxParamsFile::kChunkMagic || GetWord(header + 8) != FxParamsFile::kProgramMagic)
    {
        error = L"The file is damaged or incomplete: not a program record.";
        return false;
    }
    if (!Accepts(target, GetWord(header + 16)))
    {
        error = L"This file not compatible\n";
        return false;
    }
    const int32_t count = GetWord(header + 24);
    // Dividing the remaining bytes avoids multiplying an unchecked count, which could overflow.
    // With 96 bytes left, (96 - 56) / 4 = 10, so a count of 10 passes and 11 is refused.
    if (count < 0 || size_t(count) > (size - at - FxParamsFile::kProgramHeaderSize) / 4)
    {
        error = L"The file is damaged or incomplete: a program holds more values than the file.";
        return false;
    }
    // The extra zero byte ends a name that fills all 28 bytes without a terminator of its own.
    char name[FxParamsFile::kNameSize + 1] = {};
    std::memcpy(name, header + FxParamsFile::kNameOffset, FxParamsFile::kNameSize);
    record.name = AnsiToWString(name);
    // Values past the target's parameters are read over, never applied.
    const int32_t applied = std::min(count, std::max(0, target.FxParameterCount()));
    record.values.resize(size_t(applied));
    for (int32_t i = 0; i < applied; ++i)
    {
        record.values[size_t(i)] =
            BitsFloat(GetWord(header + FxParamsFile::kProgramHeaderSize + 4 * size_t(i)));
    }
    // Steps by the count in the file, not by the number of values kept, so the next record is
    // found even when this one holds more values than the target has parameters.
    at += FxParamsFile::kProgramHeaderSize + 4 * size_t(count);
    return true;
}

// Writes into the currently selected program. Parameters beyond the record's values keep what they
// had.
void Apply(IFxParamsTarget& target, const ProgramRecord& record)
{
    target.FxSetProgramName(record.name);
    for (size_t i = 0; i < record.values.size(); ++i)
    {
        target.FxSetParameter(int32_t(i), record.values[i]);
    }
}

// Takes a copy of the selected program that stays valid after another program is selected or this
// one is overwritten.
ProgramRecord Capture(IFxParamsTarget& target)
{
    ProgramRecord record;
    record.name = target.FxProgramName();
    const int32_t parameters = std::max(0, target.FxParameterCount());
    record.values.resize(size_t(parameters));
    for (int32_t i = 0; i < parameters; ++i)
    {
        record.values[size_t(i)] = target.FxGetParameter(i);
    }
    return record;
}
} // namespace

namespace FxParamsFile
{
std::vector<uint8_t> Write(IFxParamsTarget& target, bool program)
{
    std::vector<uint8_t> out;
    // Remembered before the loop below moves the selection from program to program.
    const int32_t current = target.FxCurrentProgram();
    if (program)
    {
        AppendProgram(out, target);
        return out;
    }
    const int32_t programs = std::max(0, target.FxProgramCount());
    out.resize(kBankHeaderSize, 0);
    PutHeader(out, 0, kBankMagic, target, programs);
    for (int32_t p = 0; p < programs; ++p)
    {
        target.FxSelectProgram(p);
        AppendProgram(out, target);
    }
    target.FxSelectProgram(current);
    return out;
}

bool Read(IFxParamsTarget& target, bool program, const uint8_t* data, size_t size, std::wstring& error)
{
    if (data == nullptr)
    {
        // Null data counts as an empty file, so the length checks refuse it before any byte is
        // read.
        size = 0;
    }
    size_t at = 0;
    int32_t fileCount = 1;
    if (!program)
    {
        if (size < kBankHeaderSize)
        {
            error = L"The file is damaged or incomplete: the bank header is short.";
            return false;
        }
        if (GetWord(data) != kChunkMagic || GetWord(data + 8) != kBankMagic)
        {
            error = L"The file is damaged or incomplete: not a bank file.";
            return false;
        }
        if (!Accepts(target, GetWord(data + 16)))
        {
            error = L"This file not compatible\n";
            return false;
        }
        fileCount = GetWord(data + 24);
        if (fileCount < 0)
        {
            error = L"The file is damaged or incomplete: a negative program count.";
            return false;
        }
        at = kBankHeaderSize;
    }
    // The number of records to keep, which may be lower than the number to parse: a bank of 128
    // read into a target with 64 programs has all 128 parsed and the first 64 kept. It also stops
    // a huge count in the file from sizing the vector.
    const int32_t programs = program ? 1 : std::min(fileCount, std::max(0, target.FxProgramCount()));
    std::vector<ProgramRecord> records(static_cast<size_t>(programs));
    // Surplus records are parsed as well, so damage in a record that would not be used still
    // refuses the file.
    for (int32_t p = 0; p < fileCount; ++p)
    {
        ProgramRecord record;
        if (!ParseProgram(target, data, size, at, record, error))
        {
            return false;
        }
        if (p < programs)
        {
            records[size_t(p)] = std::move(record);
        }
    }
    if (program)
    {
        // A preset goes into the program that is selected now, so no selection is changed.
        Apply(target, records[0]);
        return true;
    }
    const int32_t current = target.FxCurrentProgram();
    for (int32_t p = 0; p < programs; ++p)
    {
        // Without this test, a failed selection would let the record overwrite whichever program
        // was still selected.
        if (target.FxSelectProgram(p))
        {
            Apply(target, records[size_t(p)]);
        }
    }
    target.FxSelectProgram(current);
    return true;
}

bool CopyPrograms(IFxParamsTarget& target, int32_t first, int32_t last, std::wstring& error)
{
    const int32_t count = target.FxProgramCount();
    const int32_t current = target.FxCurrentProgram();
    // The current program must be valid too, as it is both the source and the one selected again
    // at the end. Indices start at 0, while the messages count from 1.
    if (first < 0 || last < first || last >= count || current < 0 || current >= count)
    {
        error = L"Programs " + std::to_wstring(first + 1) + L" to " + std::to_wstring(last + 1) +
                L" are not among the " + std::to_wstring(count) + L" programs: nothing was copied.";
        return false;
    }
    // Captured once before the loop, because the range may include the current program itself.
    // That program then gets a copy name as well, but the later copies still use the original name
    // and values.
    const ProgramRecord source = Capture(target);
    // What each target held, so that a copy cut short can be undone.
    std::vector<ProgramRecord> before;
    before.reserve(size_t(last - first + 1));
    bool failed = false;
    for (int32_t t = first; t <= last && !failed; ++t)
    {
        if (!target.FxSelectProgram(t))
        {
            failed = true;
            break;
        }
        // Saved before the overwrite, so before[i] always belongs to program first + i; the undo
        // below relies on this.
        before.push_back(Capture(target));
        ProgramRecord copy = source;
        // Numbered by place in the range: copying "Lead" to indices 2 ... 4 gives "(Copy 1) Lead",
        // "(Copy 2) Lead" and "(Copy 3) Lead".
        copy.name = L"(Copy " + std::to_wstring(t - first + 1) + L") " + source.name;
        Apply(target, copy);
    }
    if (failed)
    {
        for (size_t i = 0; i < before.size(); ++i)
        {
            if (target.FxSelectProgram(first + int32_t(i)))
            {
                Apply(target, before[i]);
            }
        }
        // The saved count equals the programs finished before the failure, so first plus that
        // count is the one that failed. With first = 2 and two finished, index 4 failed and the
        // text says 5.
        error = L"Program " + std::to_wstring(first + int32_t(before.size()) + 1) +
                L" could not be selected: nothing was copied.";
    }
    target.FxSelectProgram(current);
    return !failed;
}
} // namespace FxParamsFile
