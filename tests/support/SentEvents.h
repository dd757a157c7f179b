#pragma once

#include "engine/DspEvent.h"
#include "support/ModuleTestBench.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// One MIDI message a module sent, at its sample time.
struct SentMidi
{
    int64_t time;
    std::vector<uint8_t> bytes;
    bool operator==(const SentMidi&) const = default;
};

inline void PrintTo(const SentMidi& sent, std::ostream* out)
{
    *out << "@" << sent.time << ":" << std::hex;
    for (uint8_t b : sent.bytes)
    {
        *out << " " << int(b);
    }
    *out << std::dec;
}

// The MIDI messages heard on a recorded output pin, in order.
inline std::vector<SentMidi> MidiSent(const ModuleTestBench& bench, ug_base& module, const std::wstring& pin)
{
    std::vector<SentMidi> sent;
    for (const auto& heard : bench.Events(module, pin))
    {
        if (heard.type == UET_EVENT_MIDI)
        {
            sent.push_back({heard.time, heard.bytes});
        }
    }
    return sent;
}

// (time, value) of every value set on a recorded output pin, each read by `read` (AsFloat, AsInt, AsText).
template<class Value>
std::vector<std::pair<int64_t, Value>> ValuesSent(const ModuleTestBench& bench, ug_base& module,
                                                  const std::wstring& pin,
                                                  Value (ModuleTestBench::Heard::*read)() const)
{
    std::vector<std::pair<int64_t, Value>> sent;
    for (const auto& heard : bench.Events(module, pin))
    {
        if (heard.type == UET_EVENT_SETPIN)
        {
            sent.emplace_back(heard.time, (heard.*read)());
        }
    }
    return sent;
}
