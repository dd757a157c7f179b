#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Preset (fxp) and bank (fxb) files in the parameter form: big-endian words, floats as big-endian
// IEEE singles. A bank is a 156-byte header followed by one program record per program; a program
// record is a 56-byte header (with the name at 28) followed by one float per parameter.

// What the parameter form needs of a module with programs and parameters (the hosted plug-in module).
class IFxParamsTarget
{
public:
    virtual ~IFxParamsTarget() = default;
    virtual int32_t FxUniqueId() = 0;
    virtual int32_t FxVersion() = 0;
    virtual int32_t FxProgramCount() = 0;
    virtual int32_t FxParameterCount() = 0;
    virtual int32_t FxCurrentProgram() = 0;
    // False when the program could not be selected.
    virtual bool FxSelectProgram(int32_t program) = 0;
    virtual std::wstring FxProgramName() = 0;
    virtual void FxSetProgramName(const std::wstring& name) = 0;
    virtual float FxGetParameter(int32_t index) = 0;
    virtual void FxSetParameter(int32_t index, float value) = 0;
};

namespace FxParamsFile
{
constexpr int32_t kChunkMagic = 0x43636E4B;   // "CcnK"
constexpr int32_t kProgramMagic = 0x4678436B; // "FxCk"
constexpr int32_t kBankMagic = 0x4678426B;    // "FxBk"
constexpr size_t kBankHeaderSize = 156;
constexpr size_t kProgramHeaderSize = 56;
constexpr size_t kNameOffset = 28;
constexpr size_t kNameSize = 28;

// The current program (program true) or every program; the current program is selected again after.
std::vector<uint8_t> Write(IFxParamsTarget& target, bool program);

// Checks the whole file before anything changes: a short or damaged file, or one of another plug-in's
// fx id, is refused with a text in error and changes nothing. Only programs below the target's program
// count are touched, and each takes at most as many values as the target has parameters. The current
// program is selected again after.
bool Read(IFxParamsTarget& target, bool program, const uint8_t* data, size_t size, std::wstring& error);

// Copies the current program into programs first ... last (names "(Copy n) " + the current name) in
// memory. A range outside the program list, or a program that cannot be selected, leaves every name and
// value as it was and answers false with a text in error.
bool CopyPrograms(IFxParamsTarget& target, int32_t first, int32_t last, std::wstring& error);
} // namespace FxParamsFile
