#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

class CArchive;
class CContainer;
class CUG;
class HandleRegistry;
class IPlug;
class PatchParameter_base;
class ug_base;
struct ParameterDescription;

// What the editor gives a module's parameter: every entry that is set replaces the parameter's own; an
// entry the parameter's kind has no use for (a range for a text) is left out.
struct ParameterConfiguration
{
    std::optional<std::wstring> name;
    std::optional<std::wstring> defaultText;
    std::optional<std::wstring> enumList;
    std::optional<std::pair<double, double>> range; // low, high
};

// What document objects ask of a container's preset manager (the presets layer implements it). The
// container owns its manager; parameters are handed back only as opaque pointers.
class IPatchManager
{
public:
    static constexpr int32_t kProgramCount = 128;
    // The class name under which a container's manager is stored and made.
    static constexpr const char* kClassName = "CPatchManager";

    virtual ~IPatchManager() = default;

    virtual void SetOwnerContainer(CContainer* container) = 0;
    virtual CContainer* GetOwnerContainer() const = 0;

    // --- Programs ---------------------------------------------------------------------------------------
    virtual int32_t GetCurrentProgram() const = 0;
    virtual void SetProgram(int32_t program) = 0;
    // A program the audio side took (a MIDI program change, or the host's choice made on another
    // thread), reported some blocks later.
    virtual void SetProgramFromAudio(int32_t program) { SetProgram(program); }
    virtual std::wstring GetProgramName(int32_t program) const = 0;
    virtual void SetProgramName(const std::wstring& name, int32_t program) = 0;
    virtual void CopyCurrentProgramTo(int32_t first, int32_t last) = 0;
    virtual void WriteChunk(CArchive& ar, bool currentProgramOnly) = 0;
    virtual bool ReadChunk(CArchive& ar, bool currentProgramOnly) = 0;
    // True while a program change or a chunk is being applied to the parameters.
    virtual bool IsRestoring() const { return false; }

    // --- Parameters -------------------------------------------------------------------------------------
    virtual PatchParameter_base* FindOrCreateParameter(CUG* owner,
                                                       const ParameterDescription& description) = 0;
    virtual PatchParameter_base* FindOrCreateHostControlParameter(int32_t hostControlId, bool create,
                                                                  CUG* module) = 0;
    // The int32 value (field 0, voice 0, current program) of the module's host-control parameter; false
    // when there is none or its value is shorter than four bytes.
    virtual bool ReadHostControlValue(int32_t hostControlId, CUG* module, int32_t& value) = 0;
    // Gives the module's parameter of that id a new enum list (every program); nothing when absent.
    virtual void SetParameterEnumList(CUG* owner, int32_t parameterId, const std::wstring& list) = 0;
    // Field 7 of the module's parameter of that id: an enum's list, a file name's extension; empty when
    // absent or of another kind.
    virtual std::wstring GetParameterEnumList(CUG* owner, int32_t parameterId) = 0;
    // Gives the module's parameter of that id what the configuration sets; nothing when absent.
    virtual void ConfigureParameter(CUG* owner, int32_t parameterId,
                                    const ParameterConfiguration& configuration) = 0;
    virtual void DeleteModuleParameters(CUG* module, int32_t parameterId) = 0;
    virtual void RegisterParameterHandles(HandleRegistry& registry) = 0;
    virtual void MapSdk2PinToParameter(IPlug* plug) = 0;
    // Creates the container's audio-side manager with every parameter's twin.
    virtual void BuildDspPatchManager(ug_base* dspContainer) = 0;
};
