// Architecture file for voice_bench.dsp: the small dsp, UI and Meta interfaces the generated class needs,
// the class, and the render harness declared in FaustVoiceBench.h.

#include "FaustVoiceBench.h"

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#ifndef FAUSTFLOAT
// Render hands compute buffers of plain float, so a definition other than float would no longer
// match them.
#define FAUSTFLOAT float
#endif

class Meta
{
public:
    virtual ~Meta() = default;
    virtual void declare(const char*, const char*) {}
};

// Collects the zones of the controls by label.
class UI
{
public:
    virtual ~UI() = default;
    virtual void openTabBox(const char*) {}
    virtual void openHorizontalBox(const char*) {}
    virtual void openVerticalBox(const char*) {}
    virtual void closeBox() {}
    virtual void addButton(const char* label, FAUSTFLOAT* zone) { Keep(label, zone); }
    virtual void addCheckButton(const char* label, FAUSTFLOAT* zone) { Keep(label, zone); }
    virtual void addVerticalSlider(const char* label, FAUSTFLOAT* zone, FAUSTFLOAT, FAUSTFLOAT, FAUSTFLOAT,
                                   FAUSTFLOAT)
    {
        Keep(label, zone);
    }
    virtual void addHorizontalSlider(const char* label, FAUSTFLOAT* zone, FAUSTFLOAT, FAUSTFLOAT, FAUSTFLOAT,
                                     FAUSTFLOAT)
    {
        Keep(label, zone);
    }
    virtual void addNumEntry(const char* label, FAUSTFLOAT* zone, FAUSTFLOAT, FAUSTFLOAT, FAUSTFLOAT,
                             FAUSTFLOAT)
    {
        Keep(label, zone);
    }
    // Bargraphs are values the patch writes, so their zones are not kept and Find cannot return
    // them.
    virtual void addHorizontalBargraph(const char*, FAUSTFLOAT*, FAUSTFLOAT, FAUSTFLOAT) {}
    virtual void addVerticalBargraph(const char*, FAUSTFLOAT*, FAUSTFLOAT, FAUSTFLOAT) {}
    virtual void declare(FAUSTFLOAT*, const char*, const char*) {}

    // Compares the whole label and ignores the enclosing boxes; the first control added wins when
    // labels repeat, and null means no match.
    FAUSTFLOAT* Find(const std::string& label) const
    {
        for (const auto& [name, zone] : zones)
        {
            if (name == label)
                return zone;
        }
        return nullptr;
    }

private:
    void Keep(const char* label, FAUSTFLOAT* zone) { zones.emplace_back(label, zone); }
    // The zones point into the patch object, so they are valid only while it lives.
    std::vector<std::pair<std::string, FAUSTFLOAT*>> zones;
};

// Render calls init, buildUserInterface and compute on the concrete class, so this base need not
// declare them.
class dsp
{
public:
    virtual ~dsp() = default;
};

<< includeIntrinsic >>

    << includeclass >>

    namespace faust_voice_bench
{
    double Render(int32_t rate, int32_t block, int64_t blocks, const float* frequencies,
                  const GateEdge* edges, size_t edgeCount, double* energy)
    {
        auto patch = std::make_unique<FaustVoiceBench>();
        // init puts the controls back to their defaults, so it must come before the frequencies
        // are written.
        patch->init(rate);
        UI ui;
        patch->buildUserInterface(&ui);
        std::vector<FAUSTFLOAT*> gates;
        for (int32_t v = 0; v < kVoices; ++v)
        {
            FAUSTFLOAT* frequency = ui.Find("freq" + std::to_string(v));
            FAUSTFLOAT* gate = ui.Find("gate" + std::to_string(v));
            // This early return leaves *energy unwritten.
            if (frequency == nullptr || gate == nullptr)
                return -1.0;
            *frequency = frequencies[v];
            gates.push_back(gate);
        }
        std::vector<float> out(static_cast<size_t>(block));
        float* outputs[1] = {out.data()};
        double sum = 0.0;
        // Carried across blocks, so each edge is applied once; this relies on the edges being in
        // frame order.
        size_t next = 0;
        timespec t0{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t0);
        for (int64_t b = 0; b < blocks; ++b)
        {
            const int64_t end = (b + 1) * block;
            // With blocks of 64, an edge at frame 63 is applied before block 0 and one at 64
            // before block 1. If a voice has two edges in one block, compute sees only the later
            // gate value.
            for (; next < edgeCount && edges[next].frame < end; ++next)
                *gates[static_cast<size_t>(edges[next].voice)] = edges[next].gate;
            patch->compute(block, nullptr, outputs);
            // Needs a block of at least one frame.
            const double last = out[static_cast<size_t>(block) - 1];
            sum += last * last;
        }
        timespec t1{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t1);
        *energy = sum;
        // The nanosecond difference may be negative: from 1.9 s to 3.1 s gives 2 - 0.8 = 1.2 s.
        return static_cast<double>(t1.tv_sec - t0.tv_sec) +
               static_cast<double>(t1.tv_nsec - t0.tv_nsec) * 1e-9;
    }
} // namespace faust_voice_bench
