/*
 * Moves programs and banks between a running plug-in and the bytes of a preset file. Load checks
 * the leading magic and the plug-in id, then follows one of four forms: a chunk goes to the
 * plug-in in one piece, while parameter records are parsed completely before the first value is
 * set. Save chooses chunk or parameters from the plug-in's flags and patches the file size in
 * last. Parameter banks have to select each program in turn, so both directions remember the
 * current program and select it again at the end.
 */
#include "tools/kvhost/FxFile.h"

#include "tools/kvhost/PluginHost.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace
{
// Packs four characters with the first in the highest byte, so "CcnK" becomes 0x43636E4B and
// compares directly with what Word returns. The array of five is four characters plus the
// terminator; text of another length does not compile.
constexpr int32_t Magic(const char (&text)[5])
{
    return int32_t(uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 |
                   uint32_t(uint8_t(text[2])) << 8 | uint32_t(uint8_t(text[3])));
}

constexpr int32_t kCcnK = Magic("CcnK");
constexpr int32_t kFPCh = Magic("FPCh");
constexpr int32_t kFBCh = Magic("FBCh");
constexpr int32_t kFxCk = Magic("FxCk");
constexpr int32_t kFxBk = Magic("FxBk");
// Seven header words take 28 bytes and the name field another 28, which makes 56. The bank header
// is the same seven words followed by 128 bytes that Save leaves zero.
constexpr size_t kProgramHeader = 56;
constexpr size_t kBankHeader = 156;

int32_t Word(const std::vector<uint8_t>& file, size_t at)
{
    // Every word read passes this check, so a truncated file ends in an exception and not in a
    // read past the vector.
    if (at + 4 > file.size())
    {
        throw std::runtime_error("preset file too short");
    }
    return int32_t(uint32_t(file[at]) << 24 | uint32_t(file[at + 1]) << 16 | uint32_t(file[at + 2]) << 8 |
                   uint32_t(file[at + 3]));
}

void Put(std::vector<uint8_t>& out, int32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        out.push_back(uint8_t(uint32_t(value) >> shift));
    }
}

// Overwrites four bytes that must already be in the vector; unlike Put it does not make it longer.
void PutAt(std::vector<uint8_t>& out, size_t at, int32_t value)
{
    for (int i = 0; i < 4; ++i)
    {
        out[at + size_t(i)] = uint8_t(uint32_t(value) >> (24 - 8 * i));
    }
}

float FloatAt(const std::vector<uint8_t>& file, size_t at)
{
    const int32_t bits = Word(file, at);
    float value = 0;
    // Copies the bit pattern, since a cast would convert the integer's value to a float.
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// Has no bounds check of its own: the caller must already know that 28 bytes follow at. A name
// that fills the field without a zero byte is taken at its full 28 characters.
std::string NameAt(const std::vector<uint8_t>& file, size_t at)
{
    std::string name(reinterpret_cast<const char*>(file.data() + at), 28);
    return name.substr(0, name.find('\0'));
}

// The seven header words; size 0 is filled in once the file is whole.
void PutHeader(std::vector<uint8_t>& out, int32_t fxMagic, const AEffect* effect, int32_t count)
{
    Put(out, kCcnK);
    Put(out, 0);
    Put(out, fxMagic);
    Put(out, 1);
    Put(out, effect->uniqueID);
    Put(out, effect->version);
    Put(out, count);
}

void PutName(std::vector<uint8_t>& out, const std::string& name)
{
    char field[28] = {};
    // Copying at most 27 bytes into the zeroed field leaves a terminator even for a longer name.
    std::memcpy(field, name.data(), std::min<size_t>(name.size(), 27));
    out.insert(out.end(), field, field + 28);
}

std::string CurrentProgramName(PluginHost& host)
{
    return host.Text(effGetProgramName, 0, kVstMaxProgNameLen + 39);
}

void PutParameterProgram(std::vector<uint8_t>& out, PluginHost& host)
{
    AEffect* e = host.Effect();
    PutHeader(out, kFxCk, e, e->numParams);
    PutName(out, CurrentProgramName(host));
    for (VstInt32 i = 0; i < e->numParams; ++i)
    {
        const float value = e->getParameter(e, i);
        int32_t bits = 0;
        std::memcpy(&bits, &value, sizeof(bits));
        Put(out, bits);
    }
}

void SetName(PluginHost& host, const std::string& name)
{
    char text[kVstMaxProgNameLen + 40] = {};
    // The zeroed buffer is longer than the largest copy, so the text handed to the plug-in is
    // terminated.
    std::memcpy(text, name.data(), std::min<size_t>(name.size(), kVstMaxProgNameLen));
    host.Dispatch(effSetProgramName, 0, 0, text);
}

struct ParameterProgram
{
    std::string name;
    std::vector<float> values;
};

// A program record at `at`, checked whole; values past the plug-in's parameters are skipped.
ParameterProgram ReadParameterProgram(const std::vector<uint8_t>& file, size_t& at, const AEffect* e)
{
    if (at + kProgramHeader > file.size())
    {
        throw std::runtime_error("preset file too short");
    }
    if (Word(file, at) != kCcnK || Word(file, at + 8) != kFxCk)
    {
        throw std::runtime_error("not a program record");
    }
    if (Word(file, at + 16) != e->uniqueID)
    {
        throw std::runtime_error("the file belongs to another plug-in");
    }
    const int32_t count = Word(file, at + 24);
    // Dividing the bytes left by four, instead of multiplying the count, keeps a huge count from
    // overflowing. The header check above already ensures that the subtraction cannot wrap.
    if (count < 0 || (file.size() - at - kProgramHeader) / 4 < size_t(count))
    {
        throw std::runtime_error("preset file too short");
    }
    ParameterProgram program;
    program.name = NameAt(file, at + 28);
    for (int32_t i = 0; i < std::min(count, e->numParams); ++i)
    {
        program.values.push_back(FloatAt(file, at + kProgramHeader + 4 * size_t(i)));
    }
    // Moves past all values in the record, including those not kept, so that at lands on the next
    // record of a bank. With 3 values it advances by 56 + 12 = 68.
    at += kProgramHeader + 4 * size_t(count);
    return program;
}

void ApplyParameterProgram(PluginHost& host, const ParameterProgram& program)
{
    AEffect* e = host.Effect();
    SetName(host, program.name);
    for (size_t i = 0; i < program.values.size(); ++i)
    {
        e->setParameter(e, VstInt32(i), program.values[i]);
    }
}
} // namespace

namespace FxFile
{
std::string Load(PluginHost& host, const std::vector<uint8_t>& file)
{
    AEffect* e = host.Effect();
    // 28 bytes are the seven header words, so the later reads of the form, the id and the count
    // are within the file.
    if (file.size() < 28 || Word(file, 0) != kCcnK)
    {
        throw std::runtime_error("not a VST preset or bank file");
    }
    const int32_t fxMagic = Word(file, 8);
    const int32_t fxId = Word(file, 16);
    if (fxId != e->uniqueID)
    {
        throw std::runtime_error("the file belongs to another plug-in");
    }
    if (fxMagic == kFPCh || fxMagic == kFBCh)
    {
        const bool program = fxMagic == kFPCh;
        const size_t sizeAt = program ? kProgramHeader : kBankHeader;
        const int32_t size = Word(file, sizeAt);
        // Word has just read four bytes at sizeAt, so the subtraction cannot go below zero.
        if (size <= 0 || size_t(size) > file.size() - sizeAt - 4)
        {
            throw std::runtime_error("preset file too short");
        }
        std::vector<uint8_t> chunk(file.begin() + std::ptrdiff_t(sizeAt + 4),
                                   file.begin() + std::ptrdiff_t(sizeAt + 4) + size);
        if (program)
        {
            // The program's name is in the header, outside the chunk, so it has to be set
            // separately. A bank chunk has no such name field.
            SetName(host, NameAt(file, 28));
        }
        // Index 1 addresses the current program and 0 the whole bank, the same convention Save
        // uses with effGetChunk.
        const VstIntPtr taken = host.Dispatch(effSetChunk, program ? 1 : 0, size, chunk.data());
        if (taken == 0)
        {
            throw std::runtime_error("the plug-in refused the chunk");
        }
        return std::string(program ? "program" : "bank") + " chunk of " + std::to_string(size) + " bytes";
    }
    if (fxMagic == kFxCk)
    {
        size_t at = 0;
        const ParameterProgram program = ReadParameterProgram(file, at, e);
        ApplyParameterProgram(host, program);
        return "program of " + std::to_string(program.values.size()) + " parameters";
    }
    if (fxMagic == kFxBk)
    {
        const int32_t count = Word(file, 24);
        if (count < 0 || file.size() < kBankHeader)
        {
            throw std::runtime_error("preset file too short");
        }
        size_t at = kBankHeader;
        std::vector<ParameterProgram> programs;
        // Nothing is applied in this loop, so a damaged record late in the bank throws while the
        // plug-in is still untouched. Records beyond the plug-in's own number of programs are
        // checked but not kept.
        for (int32_t p = 0; p < count; ++p)
        {
            ParameterProgram program = ReadParameterProgram(file, at, e);
            if (p < e->numPrograms)
            {
                programs.push_back(std::move(program));
            }
        }
        const VstIntPtr current = host.Dispatch(effGetProgram);
        for (size_t p = 0; p < programs.size(); ++p)
        {
            // Names and parameters go to whichever program is selected, so the selection must come
            // before the values.
            host.Dispatch(effSetProgram, 0, VstIntPtr(p));
            ApplyParameterProgram(host, programs[p]);
        }
        host.Dispatch(effSetProgram, 0, current);
        return "bank of " + std::to_string(programs.size()) + " programs";
    }
    throw std::runtime_error("not a VST preset or bank file");
}

std::vector<uint8_t> Save(PluginHost& host, bool bank)
{
    AEffect* e = host.Effect();
    std::vector<uint8_t> out;
    if (e->flags & effFlagsProgramChunks)
    {
        void* data = nullptr;
        // The plug-in points data at its own memory and returns the length. The bytes are copied
        // into the result below, and the host does not free them.
        const VstIntPtr size = host.Dispatch(effGetChunk, bank ? 0 : 1, 0, &data);
        if (data == nullptr || size <= 0)
        {
            throw std::runtime_error("the plug-in gave no state chunk");
        }
        PutHeader(out, bank ? kFBCh : kFPCh, e, bank ? e->numPrograms : 1);
        if (bank)
        {
            // Pads the 28 bytes written so far to 156, which puts the chunk's size word where Load
            // looks for it. In the program form the 28-byte name brings it to 56 in the same way.
            out.resize(kBankHeader, 0);
        }
        else
        {
            PutName(out, CurrentProgramName(host));
        }
        Put(out, int32_t(size));
        const auto* bytes = static_cast<const uint8_t*>(data);
        out.insert(out.end(), bytes, bytes + size);
    }
    else if (bank)
    {
        PutHeader(out, kFxBk, e, e->numPrograms);
        out.resize(kBankHeader, 0);
        const VstIntPtr current = host.Dispatch(effGetProgram);
        for (VstInt32 p = 0; p < e->numPrograms; ++p)
        {
            host.Dispatch(effSetProgram, 0, p);
            PutParameterProgram(out, host);
        }
        host.Dispatch(effSetProgram, 0, current);
    }
    else
    {
        PutParameterProgram(out, host);
    }
    // The stored size leaves out the magic and the size word itself. A program of 3 parameters is
    // 56 + 12 = 68 bytes long and stores 60.
    PutAt(out, 4, int32_t(out.size() - 8));
    return out;
}
} // namespace FxFile
