#pragma once

#include "catalogue/InterfaceObject.h"
#include "catalogue/ModuleRegistry.h"
#include "catalogue/Module_Info.h"
#include "core/Datatype.h"
#include "engine/UPlug.h"
#include "engine/ug_base.h"
#include "shell/LoadTimeRegistrations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

// Helpers for modules whose pins duplicate themselves (several inputs or outputs under one name),
// which the bench's by-name access cannot tell apart.

// An audio source: sample t is generator(t). Streaming, or static with a one-shot announced at every
// sample where the value changes (so receivers see sample-accurate steps and may sleep between them).
class SignalSource : public ug_base
{
public:
    SignalSource(std::function<float(int64_t)> g, bool streams) : generator(std::move(g)), streaming(streams)
    {
        SetProcess(&SignalSource::Run);
    }

    ug_base* CreateInstance() override { return new SignalSource(generator, streaming); }
    void ListInterface(std::vector<InterfaceObject*>& list) override
    {
        list.push_back(new InterfaceObject(nullptr, 0, L"Out", 1, DT_AUDIO, L"0", L"", 0, L"", &out));
    }
    void OpenModule() override
    {
        ug_base::OpenModule();
        if (streaming)
        {
            pins[0]->TransmitStreamingState(clock, UPlug::kStreaming);
        }
    }
    void Run(int32_t offset, int32_t count)
    {
        for (int32_t k = 0; k < count; ++k)
        {
            const int64_t t = clock + k;
            const float v = generator(t);
            if (!streaming && !(v == last))
            {
                pins[0]->TransmitStreamingState(t, UPlug::kOneShot);
                last = v;
            }
            out[offset + k] = v;
        }
    }

    std::function<float(int64_t)> generator;
    bool streaming;
    float last = std::numeric_limits<float>::quiet_NaN();
    float* out = nullptr;
};

// Records every sample of its input and every state change it hears.
class SignalTap : public ug_base
{
public:
    struct Change
    {
        int64_t time;
        int32_t state;
    };

    SignalTap() { SetProcess(&SignalTap::Run); }

    ug_base* CreateInstance() override { return new SignalTap; }
    void ListInterface(std::vector<InterfaceObject*>& list) override
    {
        list.push_back(new InterfaceObject(nullptr, 0, L"In", 0, DT_AUDIO, L"0", L"", 0, L"", &in));
    }
    void OnPlugStateChange(int64_t time, UPlug* /*pin*/, int32_t state) override
    {
        changes.push_back({time, state});
    }
    void Run(int32_t offset, int32_t count)
    {
        const float* source = pins[0]->GetSamplePtr();
        samples.insert(samples.end(), source + offset, source + offset + count);
    }
    int32_t Count(int32_t state) const
    {
        int32_t n = 0;
        for (const Change& c : changes)
        {
            n += c.state == state ? 1 : 0;
        }
        return n;
    }

    float* in = nullptr;
    std::vector<float> samples;
    std::vector<Change> changes;
};

// Appends a plain audio pin, as the graph build makes one for each copy of a duplicating pin.
inline UPlug* AddDuplicatePin(ug_base& module, int32_t direction, int32_t pinId)
{
    auto* plug = new UPlug(&module, direction, DT_AUDIO);
    plug->pinId = pinId;
    module.AddPlug(plug);
    return plug;
}

struct ExpectedPin
{
    const wchar_t* name;
    int32_t direction;
    int32_t datatype;
    const wchar_t* defaultText;
    const wchar_t* listText;
    int32_t flags; // as the catalogue keeps them: audio inputs without 0x200 carry 0x1
    const wchar_t* help = L"";
};

// The registered type's id, flags and pin table, in pin order (stored projects address pins by index).
inline void ExpectRegisteredPins(const wchar_t* id, uint32_t flags, const std::vector<ExpectedPin>& pins)
{
    RunLoadTimeRegistrations();
    Module_Info* type = ModuleRegistry::Instance().Find(id);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->GetFlags(), flags);
    ASSERT_EQ(type->DspPins().size(), pins.size());
    int32_t index = 0;
    for (const auto& [pinId, pin] : type->DspPins())
    {
        const ExpectedPin& row = pins[static_cast<size_t>(index)];
        SCOPED_TRACE(index);
        EXPECT_EQ(pinId, index);
        EXPECT_EQ(pin->GetName(), row.name);
        EXPECT_EQ(pin->GetDirection(), row.direction);
        EXPECT_EQ(pin->GetDatatype(), row.datatype);
        EXPECT_EQ(pin->GetDefault(), row.defaultText);
        EXPECT_EQ(pin->GetListText(), row.listText);
        EXPECT_EQ(pin->GetNotes(), row.help);
        EXPECT_EQ(pin->GetFlags(), row.flags);
        ++index;
    }
}
