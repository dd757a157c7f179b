#pragma once

// The binary interface between the plug-in and module libraries of both generations, in our own LP64
// form: natural alignment, and every 32-bit word of the original records that carries an address (or
// may) widened to a pointer-sized slot. Module libraries are built against this folder only; it needs
// nothing but the C++ standard headers.

#include <cstddef>
#include <cstdint>

namespace gmpi
{
// Result codes of every interface operation.
constexpr int32_t kResultOk = 0;
constexpr int32_t kResultFail = -1;
constexpr int32_t kResultNoInterface = -2;

// A 16-byte interface id: the first group a 32-bit little-endian number, the next two 16-bit numbers,
// then eight bytes in order.
struct InterfaceId
{
    uint32_t group1;
    uint16_t group2;
    uint16_t group3;
    uint8_t last[8];
};
static_assert(sizeof(InterfaceId) == 16);

// Ids compare group by group; only equality matters to QueryInterface.
constexpr bool operator==(const InterfaceId& a, const InterfaceId& b)
{
    if (a.group1 != b.group1 || a.group2 != b.group2 || a.group3 != b.group3)
    {
        return false;
    }
    for (int i = 0; i < 8; ++i)
    {
        if (a.last[i] != b.last[i])
        {
            return false;
        }
    }
    return true;
}

// The C000 sits in the third group: this is deliberately not the COM IUnknown id.
constexpr InterfaceId kIidUnknown = {
    0x00000000, 0x0000, 0xC000, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr InterfaceId kIidModuleFactory = {
    0x9A7904B7, 0x7F7F, 0x4D61, {0xB5, 0x58, 0xC1, 0xA6, 0x69, 0x5B, 0xB6, 0x38}};
constexpr InterfaceId kIidPlugin = {
    0x2B0DFC7E, 0xA539, 0x49CD, {0xB7, 0x2D, 0x32, 0xFF, 0x9D, 0xF0, 0xD9, 0xE4}};
constexpr InterfaceId kIidHost = {
    0x4F1B532F, 0x3C46, 0x4927, {0xA4, 0x98, 0x61, 0x48, 0x67, 0x42, 0x5B, 0xE7}};
constexpr InterfaceId kIidUserInterface = {
    0xCACB3203, 0x4A57, 0x4209, {0x9E, 0x00, 0x0C, 0x4B, 0x95, 0x04, 0x57, 0xF6}};
constexpr InterfaceId kIidUserInterfaceHost = {
    0x174F9DDC, 0x1850, 0x40DB, {0xBA, 0xF0, 0xE0, 0xB4, 0x1D, 0x07, 0x96, 0x45}};
constexpr InterfaceId kIidCloneIterator = {
    0xD880BA72, 0x8C7E, 0x4D9E, {0x92, 0xBA, 0x64, 0x42, 0x31, 0xE3, 0x73, 0xC1}};
constexpr InterfaceId kIidGraphicsWinGdi = {
    0x76FAC807, 0x0C89, 0x465D, {0x9F, 0xAF, 0x49, 0xB1, 0x2D, 0x96, 0x41, 0x18}};
constexpr InterfaceId kIidGraphicsHostWinGdi = {
    0xE52FAA41, 0x42C3, 0x40A6, {0xA1, 0x1A, 0xE6, 0x9D, 0xB3, 0x35, 0xCE, 0x50}};
constexpr InterfaceId kIidKvGraphicsHostWinGdi = {
    0xB1EFF8C9, 0x9ADC, 0x450B, {0xBC, 0xD6, 0xD3, 0x59, 0xCF, 0xDC, 0x82, 0x75}};
constexpr InterfaceId kIidKvGraphicsComposited = {
    0x0157347B, 0x3FD3, 0x4CEE, {0x94, 0x7E, 0x88, 0xF6, 0x94, 0x34, 0x92, 0x54}};
constexpr InterfaceId kIidKvGraphicsHostComposited = {
    0x2A3F4D28, 0x52C5, 0x4A31, {0xBF, 0x85, 0xB7, 0x98, 0x53, 0x26, 0x5F, 0x65}};

// Texts are zero-terminated UTF-16; buffer sizes count characters, terminator included.
using MpChar = char16_t;

// Event types a module receives (the engine's own codes).
constexpr int32_t UET_SUSPEND = 1;
constexpr int32_t UET_UI_NOTIFY = 5;
constexpr int32_t UET_DEACTIVATE_VOICE = 23;
constexpr int32_t UET_EVENT_SETPIN = 100;
constexpr int32_t UET_EVENT_STREAMING_START = 101;
constexpr int32_t UET_EVENT_STREAMING_STOP = 102;
constexpr int32_t UET_EVENT_MIDI = 103;
constexpr int32_t UET_GRAPH_START = 104;

// One event of a Process call; a singly linked chain in time order.
struct ModuleEvent
{
    int32_t time; // samples from the first sample of the Process call
    int32_t eventType;
    int32_t parm1; // pin id of pin and MIDI events
    int32_t parm2; // payload size in bytes of pin and MIDI events
    int32_t parm3; // the payload itself when it is 1 to 4 bytes long
    int32_t parm4;
    char* extraData; // the payload when it is 5 bytes or longer
    ModuleEvent* next;
};
static_assert(offsetof(ModuleEvent, time) == 0);
static_assert(offsetof(ModuleEvent, eventType) == 4);
static_assert(offsetof(ModuleEvent, parm1) == 8);
static_assert(offsetof(ModuleEvent, parm2) == 12);
static_assert(offsetof(ModuleEvent, parm3) == 16);
static_assert(offsetof(ModuleEvent, parm4) == 20);
static_assert(offsetof(ModuleEvent, extraData) == 24);
static_assert(offsetof(ModuleEvent, next) == 32);
static_assert(sizeof(ModuleEvent) == 40);

// Every interface: a pointer to a table of operations, each taking the object first and answering a
// 32-bit result. Interfaces have no virtual destructor, so the table holds exactly these slots.
class IMpUnknown
{
public:
    virtual int32_t QueryInterface(const InterfaceId* iid, void** returnInterface) = 0;
    virtual int32_t AddRef() = 0;
    virtual int32_t Release() = 0;
};

class IMpPlugin : public IMpUnknown
{
public:
    virtual int32_t Open() = 0;
    virtual int32_t SetPinBuffer(int32_t pinId, float* samples) = 0;
    virtual int32_t Process(int32_t sampleCount, const ModuleEvent* events) = 0;
    virtual int32_t ReceiveGuiMessage(int32_t messageId, int32_t size, const void* bytes) = 0;
};

// A read-only file the host opened for a module; no IMpUnknown operations.
class IProtectedFile
{
public:
    virtual int32_t Close() = 0;
    virtual int32_t GetSize(int32_t* returnSize) = 0;
    virtual int32_t Read(void* buffer, int32_t count) = 0;
};

class IMpCloneIterator : public IMpUnknown
{
public:
    virtual int32_t First() = 0;
    virtual int32_t Next(IMpPlugin** returnClone) = 0;
};

class IMpHost : public IMpUnknown
{
public:
    virtual int32_t SetOutputValue(int32_t time, int32_t pinId, int32_t size, const void* value) = 0;
    virtual int32_t SetOutputStreaming(int32_t time, int32_t pinId, int32_t streaming) = 0;
    virtual int32_t Sleep() = 0;
    virtual int32_t SendGuiMessage(int32_t messageId, int32_t size, const void* bytes) = 0;
    virtual int32_t GetBlockSize(int32_t* returnValue) = 0;
    virtual int32_t GetSampleRate(float* returnValue) = 0;
    virtual int32_t GetHandle(int32_t* returnValue) = 0;
    virtual int32_t GetHostName(int32_t bufferSize, MpChar* buffer) = 0;
    virtual int32_t GetHostVersion(int32_t* returnValue) = 0;
    virtual int32_t GetHostInfoText(int32_t bufferSize, MpChar* buffer) = 0;
    virtual int32_t GetZero(int32_t* returnValue) = 0;
    virtual int32_t IsPolyphonic(int32_t* returnValue) = 0;
    virtual int32_t CreateCloneIterator(void** returnIterator) = 0;
    virtual int32_t GetSharedTable(const MpChar* tableName, void** returnData, float sampleRate, int32_t size,
                                   int32_t* returnMustFill) = 0;
    virtual int32_t FindFile(const MpChar* fileName, int32_t bufferSize, MpChar* buffer) = 0;
    virtual int32_t OpenDataFile(const MpChar* fileName, IProtectedFile** returnFile) = 0;
};

constexpr int32_t kModuleKindAudio = 0;
constexpr int32_t kModuleKindGui = 1;

class IModuleFactory : public IMpUnknown
{
public:
    virtual int32_t CreateInstance(const MpChar* moduleId, int32_t kind, IMpUnknown* host,
                                   void** returnModule) = 0;
    virtual int32_t DescribeSdk(int32_t* returnSdkVersion, int32_t bufferSize, MpChar* buffer) = 0;
};

class IMpUserInterface : public IMpUnknown
{
public:
    virtual int32_t Activate() = 0;
    virtual int32_t ReceivePinValue(int32_t pinId, int32_t voice, int32_t size, const void* value) = 0;
    virtual int32_t ReceivePinNotify(int32_t pinId, int32_t voice) = 0;
    virtual int32_t ReceiveAudioMessage(int32_t messageId, int32_t size, const void* bytes) = 0;
    virtual int32_t BuildContextMenu() = 0;
    virtual int32_t ContextMenuCommand(int32_t index) = 0;
};

class IMpUserInterfaceHost : public IMpUnknown
{
public:
    // The voice comes last here, second in ReceivePinValue.
    virtual int32_t SetPinValue(int32_t pinId, int32_t size, const void* value, int32_t voice) = 0;
    virtual int32_t SendAudioMessage(int32_t messageId, int32_t size, const void* bytes) = 0;
    virtual int32_t Unused5(int32_t a, int32_t b) = 0;
    virtual int32_t GetHandle(int32_t* returnValue) = 0;
    virtual int32_t GetHostName(int32_t bufferSize, MpChar* buffer) = 0;
    virtual int32_t GetHostVersion(int32_t* returnValue) = 0;
    virtual int32_t GetZero(int32_t* returnValue) = 0;
    virtual int32_t FindFile(const MpChar* fileName, int32_t bufferSize, MpChar* buffer) = 0;
    virtual int32_t AddContextMenuItem(const MpChar* text, int32_t index) = 0;
    virtual int32_t GetPinCount(int32_t* returnCount) = 0;
    virtual int32_t OpenDataFile(const MpChar* fileName, IProtectedFile** returnFile) = 0;
};

struct MpSize
{
    int32_t width;
    int32_t height;
};

struct MpPoint
{
    int32_t x;
    int32_t y;
};

struct MpRect
{
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};
static_assert(sizeof(MpRect) == 16);
static_assert(sizeof(MpSize) == 8 && sizeof(MpPoint) == 8);

// Size, text colour, background colour, flags, average character height.
struct MpFontInfo
{
    int32_t size;
    int32_t colour;
    int32_t backgroundColour;
    int32_t flags;
    int32_t averageCharacterHeight;
};
static_assert(sizeof(MpFontInfo) == 20);

// Drawing goes through an opaque device-context handle; windows are X11 window ids.
using MpDeviceContext = void*;
using MpWindow = uintptr_t;

// What a device-context handle points at: the host's drawing operations, so that a module library
// draws without linking the host's drawing code. Coordinates are the painted object's own (0, 0 at
// its top left); colours are 0x00BBGGRR; every operation keeps to the clip the host set and answers
// kResultOk, or kResultFail for arguments it cannot draw (null pointers, a bad length).
struct MpDrawingApi
{
    int32_t version; // kMpDrawingApiVersion
    int32_t reserved;
    int32_t (*fillRect)(MpDeviceContext deviceContext, const MpRect* rect, uint32_t colour);
    // A one-pixel frame just inside the rectangle.
    int32_t (*frameRect)(MpDeviceContext deviceContext, const MpRect* rect, uint32_t colour);
    // A one-pixel line from the first point up to, not including, the second.
    int32_t (*line)(MpDeviceContext deviceContext, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                    uint32_t colour);
    // length characters of text (no terminator needed) left-aligned at the rectangle's top left,
    // cut to the rectangle, in the host's default font.
    int32_t (*drawText)(MpDeviceContext deviceContext, const MpChar* text, int32_t length, const MpRect* rect,
                        uint32_t colour);
    // A cairo context on the painted area (origin and clip applied), or null; give it back with
    // releaseCairo before Paint returns.
    void* (*createCairo)(MpDeviceContext deviceContext);
    void (*releaseCairo)(void* cairoContext);
};
static_assert(offsetof(MpDrawingApi, fillRect) == 8);
static_assert(offsetof(MpDrawingApi, frameRect) == 16);
static_assert(offsetof(MpDrawingApi, line) == 24);
static_assert(offsetof(MpDrawingApi, drawText) == 32);
static_assert(offsetof(MpDrawingApi, createCairo) == 40);
static_assert(offsetof(MpDrawingApi, releaseCairo) == 48);
static_assert(sizeof(MpDrawingApi) == 56);

constexpr int32_t kMpDrawingApiVersion = 1;

// The head of every device context the host passes to Paint; the host's own state follows it.
struct MpDrawingContext
{
    const MpDrawingApi* api;
};
static_assert(sizeof(MpDrawingContext) == 8);

class IMpGraphicsWinGdi : public IMpUnknown
{
public:
    virtual int32_t Measure(int32_t availableWidth, int32_t availableHeight, MpSize* returnSize) = 0;
    virtual int32_t Arrange(int32_t top, int32_t bottom, int32_t left, int32_t right) = 0;
    virtual int32_t OpenWindow(MpWindow parent, MpWindow* returnWindow) = 0;
    virtual int32_t CloseWindow() = 0;
};

class IMpGraphicsHostWinGdi : public IMpUnknown
{
public:
    virtual int32_t GetFontInfo(const MpChar* category, MpFontInfo* returnInfo, void** returnFont) = 0;
};

class IKvGraphicsComposited : public IMpUnknown
{
public:
    virtual int32_t Paint(MpDeviceContext deviceContext) = 0;
    virtual int32_t Measure(int32_t availableWidth, int32_t availableHeight, MpSize* returnSize) = 0;
    virtual int32_t Arrange(int32_t top, int32_t bottom, int32_t left, int32_t right) = 0;
    virtual int32_t Shown() = 0;
    virtual int32_t Hidden() = 0;
    virtual int32_t PointerDown(int32_t flags, int32_t x, int32_t y) = 0;
    virtual int32_t PointerMove(int32_t flags, int32_t x, int32_t y) = 0;
    virtual int32_t PointerUp(int32_t flags, int32_t x, int32_t y) = 0;
};

class IKvGraphicsHostComposited : public IMpUnknown
{
public:
    virtual int32_t SetCapture() = 0;
    virtual int32_t GetCapture(int32_t* returnValue) = 0;
    virtual int32_t ReleaseCapture() = 0;
    virtual int32_t InvalidateRect(const MpRect* rect) = 0;
    virtual int32_t ToScreen(MpPoint* point) = 0;
    virtual int32_t GetFontInfo(const MpChar* category, MpFontInfo* returnInfo, void** returnFont) = 0;
};
} // namespace gmpi

// "MP_GetFactory"(out pointer): the library's factory as an IMpUnknown.
using MpGetFactoryFunction = int32_t (*)(void** returnFactory);

// --- The older callback interface ---------------------------------------------------------------
//
// Every function has the shape (record, opcode, index, value, pointer, float). Index, value and the
// result are pointer-sized, since several opcodes pass addresses through them.
using Sdk2Dispatcher = intptr_t (*)(void* record, int32_t opcode, intptr_t index, intptr_t value,
                                    void* pointer, float opt);
using Sdk2SubProcess = void (*)(void* instance, int32_t bufferOffset, int32_t sampleFrames);
struct Sdk2Event;
using Sdk2EventFunction = void (*)(void* instance, Sdk2Event* event);
using Sdk2OldProcess = void (*)(void* record, int32_t bufferOffset, int32_t sampleFrames);

// "getModuleProperties"(module index, properties): 0 past the last module of the library.
struct Sdk2ModuleProperties;
using Sdk2GetPropertiesFunction = int32_t (*)(int32_t moduleIndex, Sdk2ModuleProperties* properties);
// "makeModule"(module index, kind, host callback, host pointer): kind 1 audio, 2 GUI.
using Sdk2MakeModuleFunction = void* (*)(int32_t moduleIndex, int32_t kind, Sdk2Dispatcher hostCallback,
                                         void* hostPointer);
// "main"(host callback): older libraries with an audio half only.
using Sdk2MainFunction = void* (*)(Sdk2Dispatcher hostCallback);

// 'KVP{' and 'KVPM', K in the high byte.
constexpr int32_t kSdk2DspMagic = 0x4B56507B;
constexpr int32_t kSdk2GuiMagic = 0x4B56504D;

// Dispatcher opcodes, host to the audio half.
enum Sdk2DspOpcode : int32_t
{
    kSdk2DspOpen = 0, // value 1, after the sample rate and block size
    kSdk2DspClose = 1,
    kSdk2DspSetSampleRate = 2,    // float: the rate
    kSdk2DspSetBlockSize = 3,     // value: the internal block size
    kSdk2DspGetId = 4,            // pointer: 256-byte narrow buffer
    kSdk2DspGetName = 5,          // pointer: 256-byte narrow buffer
    kSdk2DspGetPinProperties = 6, // index: pin, pointer: Sdk2PinProperties; 0 past the last pin
    kSdk2DspEvent = 7,            // pointer: Sdk2Event ("main" modules)
    kSdk2DspWake = 8,             // index 0 woken from sleep, 1 resumed after a suspension
    kSdk2DspGetProperties = 9,    // pointer: Sdk2ModuleProperties
    kSdk2DspCanSleep = 10,        // never sent by this host
    kSdk2DspGetExtraNumber = 11,
    kSdk2DspGuiMessage = 12, // index: size, value: message id, pointer: bytes
};

// Host callback opcodes, audio half to host.
enum Sdk2DspHostOpcode : int32_t
{
    kSdk2CbSetOutput = 0,      // index: pin, value: streaming state, pointer: offset in the host block
    kSdk2CbIsPinConnected = 1, // index: pin
    kSdk2CbRefreshText = 2,    // index: text input pin
    kSdk2CbModuleClock = 3,
    kSdk2CbSendMidi = 4, // index: pin, value: packed bytes, pointer: offset in the host block
    kSdk2CbInputCount = 5,
    kSdk2CbOutputCount = 6,
    kSdk2CbPinSamples = 7, // index: pin
    kSdk2CbBlockStartClock = 8,
    kSdk2CbHostTime = 9, // pointer: Sdk2TimeInfo
    kSdk2CbSleep = 10,
    kSdk2CbHostText = 11,   // pointer: narrow buffer
    kSdk2CbFirstClone = 12, // pointer: where the record goes
    kSdk2CbNextClone = 13,  // pointer: where the record goes
    kSdk2CbPinCount = 14,
    kSdk2CbCallVstHost = 15,  // pointer: Sdk2HostCall
    kSdk2CbPinFilePath = 16,  // index: text pin, value: buffer size, pointer: narrow buffer
    kSdk2CbMessageToGui = 17, // index: size, value: message id, pointer: bytes
    kSdk2CbHandle = 18,
    kSdk2CbQueueEvent = 19,    // pointer: Sdk2QueuedEvent
    kSdk2CbSharedTable = 20,   // index: data pointer's address, value: size, pointer: name, float: rate
    kSdk2CbSetTextOutput = 21, // index: text output pin, pointer: narrow text
    kSdk2CbReloadSubProcess = 22,
    kSdk2CbFilePath = 23,    // index: wide name, value: buffer characters, pointer: wide buffer
    kSdk2CbHostVersion = 24, // answered before the record is known
};

// GUI dispatcher opcodes, host to the GUI half.
enum Sdk2GuiOpcode : int32_t
{
    kSdk2GuiOpen = 0, // index 1 when the document was loaded from a file
    kSdk2GuiClose = 1,
    kSdk2GuiPaint = 2,       // index: device context, pointer: the area
    kSdk2GuiLButtonDown = 3, // index: x, value: y, pointer: the area, float: the mouse flags' bits
    kSdk2GuiLButtonUp = 4,
    kSdk2GuiMouseMove = 5,
    kSdk2GuiMessage = 6,     // index: size, value: message id, pointer: bytes
    kSdk2GuiPinChanged = 7,  // index: pin
    kSdk2GuiShown = 8,       // pointer: the area
    kSdk2GuiHidden = 9,      // pointer: the area
    kSdk2GuiIdle = 10,       // answer 0 ends the idle calls
    kSdk2GuiConnection = 12, // never sent by this host
};

// GUI host callback opcodes, GUI half to host.
enum Sdk2GuiHostOpcode : int32_t
{
    kSdk2GuiCbRedraw = 0,
    kSdk2GuiCbHandle = 1,
    kSdk2GuiCbMessageToDsp = 2,   // index: size, value: message id, pointer: bytes
    kSdk2GuiCbSetDefaultSize = 3, // index: width, value: height
    kSdk2GuiCbSetPanelFlag = 4,   // index: bit 0 of the panel flags
    kSdk2GuiCbPinCount = 5,
    kSdk2GuiCbSetPinText = 6, // index: pin, pointer: narrow text
    kSdk2GuiCbGetPinText = 7, // index: pin
    kSdk2GuiCbAddPin = 8,     // index: datatype, value: direction, pointer: name
    kSdk2GuiCbNothing = 9,
    kSdk2GuiCbFontInfo = 10,      // index: panel object, value: style name, pointer: font record
    kSdk2GuiCbOwnWindow = 11,     // index nonzero: an own child window
    kSdk2GuiCbWindowHandle = 12,  // index: panel object
    kSdk2GuiCbSetPanelFlags = 13, // index: the panel flags word
    kSdk2GuiCbGetPinValue = 14,   // index: pin, pointer: where the value goes
    kSdk2GuiCbSetPinValue = 15,   // index: pin, value and float: the value
    kSdk2GuiCbSetPinList = 16,    // index: pin, pointer: narrow list text
    kSdk2GuiCbGetPinName =
        17, // index: pin, value: buffer characters (0 asks the length), pointer: wide buffer
    kSdk2GuiCbSetCapture = 18,     // pointer: the area
    kSdk2GuiCbReleaseCapture = 19, // pointer: the area
    kSdk2GuiCbHasCapture = 20,     // pointer: the area
    kSdk2GuiCbCallVstHost = 21,    // pointer: Sdk2HostCall
    kSdk2GuiCbSetIdle = 22,        // index nonzero starts idle calls, zero stops them
    kSdk2GuiCbFileName = 23,       // value: buffer characters, pointer: wide buffer
    kSdk2GuiCbFilePath = 24,       // value: buffer characters, pointer: wide name in, path out
    kSdk2GuiCbVersion = 25,
    kSdk2GuiCbRemovePin = 26,      // index: pin
    kSdk2GuiCbPanelObjectId = 27,  // index: panel object
    kSdk2GuiCbMapPoint = 28,       // index: from, value: to, pointer: the point
    kSdk2GuiCbToScreen = 29,       // index: panel object, pointer: the point
    kSdk2GuiCbInvalidateRect = 30, // index: panel object, pointer: the rectangle
    kSdk2GuiCbIsLoaded = 31,
    kSdk2GuiCbIsPinWired = 32, // index: pin
};

struct Sdk2ModuleProperties
{
    const char* name;
    const char* id;
    const char* fileText;
    int32_t flags;        // ORed into the type's audio flags
    int32_t replaceFlags; // nonzero: the type's flags become this, bit 0x1000 kept
    int32_t extraNumber;
};
static_assert(offsetof(Sdk2ModuleProperties, id) == 8);
static_assert(offsetof(Sdk2ModuleProperties, fileText) == 16);
static_assert(offsetof(Sdk2ModuleProperties, flags) == 24);
static_assert(offsetof(Sdk2ModuleProperties, replaceFlags) == 28);
static_assert(offsetof(Sdk2ModuleProperties, extraNumber) == 32);
static_assert(sizeof(Sdk2ModuleProperties) == 40);

struct Sdk2PinProperties
{
    void* variableAddress; // audio pins: the float* variable; text pins: the char* variable
    int32_t direction;     // 0 input, 1 output, 3 input set only from the panel
    int32_t datatype;
    const char* name;
    const char* defaultValue;
    const char* listText;
    int32_t flags;
    int32_t unused;
};
static_assert(offsetof(Sdk2PinProperties, direction) == 8);
static_assert(offsetof(Sdk2PinProperties, datatype) == 12);
static_assert(offsetof(Sdk2PinProperties, name) == 16);
static_assert(offsetof(Sdk2PinProperties, defaultValue) == 24);
static_assert(offsetof(Sdk2PinProperties, listText) == 32);
static_assert(offsetof(Sdk2PinProperties, flags) == 40);
static_assert(sizeof(Sdk2PinProperties) == 48);

// The record "makeModule" answers for kind 1. Each 32-bit slot after the magic is a pointer-sized
// slot here, the unused ones kept so that the fields stay in their order.
struct Sdk2DspRecord
{
    int32_t magic;
    int32_t reserved0;
    void* hostPointer;
    void* instance;
    void* reserved1;
    Sdk2Dispatcher dispatcher;
    Sdk2SubProcess subProcess;
    Sdk2EventFunction event;
};
static_assert(offsetof(Sdk2DspRecord, hostPointer) == 8);
static_assert(offsetof(Sdk2DspRecord, instance) == 16);
static_assert(offsetof(Sdk2DspRecord, dispatcher) == 32);
static_assert(offsetof(Sdk2DspRecord, subProcess) == 40);
static_assert(offsetof(Sdk2DspRecord, event) == 48);
static_assert(sizeof(Sdk2DspRecord) == 56);

// The record "main" answers: the 32-bit word at offset 4n sits at 8n here.
struct Sdk2OldDspRecord
{
    int32_t magic;
    int32_t reserved0;
    Sdk2Dispatcher dispatcher;
    void* reserved1[4];
    void* hostObject; // written by the host
    void* reserved2[4];
    Sdk2OldProcess process;
};
static_assert(offsetof(Sdk2OldDspRecord, dispatcher) == 8);
static_assert(offsetof(Sdk2OldDspRecord, hostObject) == 48);
static_assert(offsetof(Sdk2OldDspRecord, process) == 88);
static_assert(sizeof(Sdk2OldDspRecord) == 96);

// The record "makeModule" answers for kind 2.
struct Sdk2GuiRecord
{
    int32_t magic;
    int32_t reserved0;
    void* reserved1;
    Sdk2Dispatcher dispatcher;
    void* hostPointer;
};
static_assert(offsetof(Sdk2GuiRecord, dispatcher) == 16);
static_assert(offsetof(Sdk2GuiRecord, hostPointer) == 24);
static_assert(sizeof(Sdk2GuiRecord) == 32);

// The time is the low 32 bits of the engine's sample clock.
struct Sdk2Event
{
    int32_t timeStamp;
    int32_t eventType;
    int32_t parm1;
    int32_t parm2;
    int32_t parm3;
    int32_t parm4;
};
static_assert(sizeof(Sdk2Event) == 24);

// What callback opcode 15 passes on to the plug-in's own host: opcode, index, value, pointer, float.
struct Sdk2HostCall
{
    int32_t opcode;
    int32_t reserved;
    intptr_t index;
    intptr_t value;
    void* pointer;
    float option;
};
static_assert(offsetof(Sdk2HostCall, index) == 8);
static_assert(offsetof(Sdk2HostCall, pointer) == 24);
static_assert(offsetof(Sdk2HostCall, option) == 32);

// What callback opcode 19 passes: an event the module queues to itself.
struct Sdk2QueuedEvent
{
    int32_t sampleOffset;
    int32_t eventType;
    int32_t parm1;
    int32_t parm2;
    int32_t parm3;
};
static_assert(sizeof(Sdk2QueuedEvent) == 20);

// What callback opcode 9 fills: the plug-in host's time record, moved to the current internal
// block. Same fields and widths on every platform.
struct Sdk2TimeInfo
{
    double samplePos;
    double sampleRate;
    double nanoSeconds;
    double ppqPos;
    double tempo;
    double barStartPos;
    double cycleStartPos;
    double cycleEndPos;
    int32_t timeSigNumerator;
    int32_t timeSigDenominator;
    int32_t smpteOffset;
    int32_t smpteFrameRate;
    int32_t samplesToNextClock;
    int32_t flags;
};
static_assert(offsetof(Sdk2TimeInfo, ppqPos) == 24);
static_assert(offsetof(Sdk2TimeInfo, timeSigNumerator) == 64);
static_assert(offsetof(Sdk2TimeInfo, samplesToNextClock) == 80);
static_assert(offsetof(Sdk2TimeInfo, flags) == 84);
static_assert(sizeof(Sdk2TimeInfo) == 88);

// Host identity told to module libraries of both generations.
constexpr int32_t kModuleHostVersion = 120540;
