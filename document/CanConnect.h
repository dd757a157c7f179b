#pragma once

#include <cstdint>
#include <string>

class IPlug;

// What the connection test needs to know of one end of a proposed wire. The editor fills it from a
// document plug; the project writer from the plugs it is about to write.
struct ConnectionEnd
{
    const void* plug = nullptr;  // identity of the plug
    const void* owner = nullptr; // identity of its module
    int32_t direction = 0;       // 0 input, 1 output
    int32_t datatype = 0;
    bool gui = false;
    // A container IO plug without wires whose partner, if any, has none either: it adapts itself to
    // whatever it is wired to.
    bool spareIo = false;
    bool acceptsAnotherWire = true;
    bool wired = false;
    bool lacksFlag4000 = true;
    std::wstring effectiveList; // looked at for enum plugs only
};

// The refusals of the connection test, as the editor shows them.
namespace connect_message
{
inline const wchar_t* const kToItself = L"Can't connect module to itself.";
inline const wchar_t* const kSameDirection =
    L"Can't connect. An output must go to an input (plugs on the left = Inputs, right = Outputs";
inline const wchar_t* const kDifferentTypes =
    L"Can't connect different plug types (eg you can't connect a voltage p_to a filename)";
inline const wchar_t* const kGuiToDsp = L"Can't connect different plug types (GUI->DSP)";
inline const wchar_t* const kOneOutput = L"This type of plug accepts only one output";
inline const wchar_t* const kOneInput = L"This type of plug accepts only one input";
inline const wchar_t* const kListsDiffer = L"These plug's lists are not compatible";
inline const wchar_t* const kAlreadyConnected = L"These two plugs are already connected";
} // namespace connect_message

// Whether the editor lets a wire join a and b; when not, message says why (empty when a and b are the
// same plug). alreadyConnected: some wire of a already has b at one end.
bool CanConnect(const ConnectionEnd& a, const ConnectionEnd& b, bool alreadyConnected, std::wstring& message);

// The same test on two document plugs.
bool CanConnect(IPlug* a, IPlug* b, std::wstring& message);
// A document plug as one end of a proposed wire.
ConnectionEnd DescribeConnectionEnd(IPlug* plug);
