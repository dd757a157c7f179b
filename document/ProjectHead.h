#pragma once

#include <cstdint>
#include <string>

// What the head of a project archive says about the patch and the plug-in it makes. The project reader
// fills the document's; the project writer writes its own.
struct ProjectHead
{
    std::wstring title;
    // Options of the editing environment, kept from the archive; not used by the plug-in.
    bool documentOption1 = false;
    bool documentOption2 = false;
    // The plug-in's four-character VST id as text.
    std::wstring uniqueIdText;
    // Kept from the archive; not used by the plug-in.
    std::wstring projectText1;
    bool projectFlag1 = false;
    std::wstring projectText2;
    // The plug-in may run with fewer channels.
    bool monoFlag = false;
    // Never stored: handed out empty beside the vendor text.
    std::wstring projectText3;
    std::wstring productText;
    // An empty text stands for the default vendor text.
    std::wstring vendorText;
    std::wstring projectText4;
    // Bit 0: a synth; bit 1: audio pins are stereo pairs; bit 3: the plug-in sends time information.
    int32_t pluginFlags = 0;
    int32_t programCount = 64;
    int32_t editorWidth = 0;
    int32_t editorHeight = 0;
};

// The first file version that holds a field of the archive's head, and the version from which it is
// gone again. The head grew and shrank one field at a time; this is the whole ladder, read and written.
struct HeadVersionGate
{
    int32_t first;
    int32_t end = INT32_MAX;

    constexpr bool Holds(int32_t version) const { return version >= first && version < end; }
};

namespace HeadGate
{
constexpr HeadVersionGate kEmbeddedFiles{83};
constexpr HeadVersionGate kEmbeddedFileCount{119080}; // a count and objects instead of an object list
constexpr HeadVersionGate kOldHeadText{16, 49};
constexpr HeadVersionGate kOldHeadBlock{21, 48};
constexpr HeadVersionGate kDocumentOption1{9};
constexpr HeadVersionGate kDocumentOption2{111000};
constexpr HeadVersionGate kOldHeadInt1{20, 95000};
constexpr HeadVersionGate kOldHeadInt2{45};
constexpr HeadVersionGate kPluginIdentity{56}; // the id text and everything the plug-in tells its host
constexpr HeadVersionGate kEditorSize{57};
constexpr HeadVersionGate kProjectFlag1{58};
constexpr HeadVersionGate kProjectText1{62};
constexpr HeadVersionGate kMonoFlag{64};
constexpr HeadVersionGate kPluginFlags{69}; // flags, program count, product text
constexpr HeadVersionGate kVendorText{71};
constexpr HeadVersionGate kProjectText4{86};
constexpr HeadVersionGate kOldPluginText{69, 95000};
constexpr HeadVersionGate kPatchFlagByte{95273};
constexpr HeadVersionGate kOldPatchText{11, 16};
constexpr HeadVersionGate kModuleRegistry{110001}; // the module descriptions follow the patch
} // namespace HeadGate
