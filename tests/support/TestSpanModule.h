/*
 * Turns the engine's calls into lists that a test compares afterwards. The constructor installs
 * Run as the process function, so process calls land in spans, while the two overridden handlers
 * fill changes and handled. Ticks grows when Tick is called, which nothing in the class does by
 * itself. The lists only grow, so a test that wants a fresh start clears them.
 */
#pragma once

#include "catalogue/InterfaceObject.h"
#include "core/Datatype.h"
#include "engine/DspEvent.h"
#include "engine/UPlug.h"
#include "engine/ug_base.h"

#include <vector>

// Records how the engine drives it: every process call (clock, offset, count), every input change it
// hears with both input values as they stand at that moment, and every other event it handles.
class TestSpanModule : public ug_base
{
public:
    struct Span
    {
        int64_t clock;
        int32_t offset;
        int32_t count;
        bool operator==(const Span&) const = default;
    };
    struct Change
    {
        int64_t time;
        int32_t pin;
        int32_t state;
        float a;
        float b;
    };
    struct Handled
    {
        int64_t clock;
        int32_t type;
    };

    TestSpanModule() { SetProcess(&TestSpanModule::Run); }

    ug_base* CreateInstance() override { return new TestSpanModule; }

    void ListInterface(std::vector<InterfaceObject*>& list) override
    {
        list.push_back(new InterfaceObject(&a, 0, L"A", 0, DT_FLOAT, L"0", L"", 0, L"", nullptr));
        list.push_back(new InterfaceObject(&b, 0, L"B", 0, DT_FLOAT, L"0", L"", 0, L"", nullptr));
        list.push_back(new InterfaceObject(nullptr, 0, L"Out", 1, DT_AUDIO, L"0", L"", 0, L"", &out));
    }

    void Run(int32_t offset, int32_t count)
    {
        spans.push_back({clock, offset, count});
        // Several modules can point at one vector: each appends its own tag, so the vector shows
        // the order in which they ran. Null switches this off.
        if (visitLog)
        {
            visitLog->push_back(tag);
        }
    }

    void Tick() { ticks.push_back(clock); }

    // The values come from the members that ListInterface bound to the pins, not from arguments.
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override
    {
        changes.push_back({time, pin->index, state, a, b});
    }

    void HandleEvent(DspEvent* event) override
    {
        // The type is copied before the base class gets the event, so the entry doesn't depend on
        // what handling does to it.
        handled.push_back({clock, event->type});
        ug_base::HandleEvent(event);
    }

    float a = 0.0f;
    float b = 0.0f;
    float* out = nullptr;
    std::vector<Span> spans;
    std::vector<Change> changes;
    std::vector<Handled> handled;
    std::vector<int64_t> ticks;
    std::vector<int>* visitLog = nullptr;
    int tag = 0;
};
