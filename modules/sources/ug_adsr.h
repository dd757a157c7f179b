#pragma once

#include "modules/ModuleFrame.h"
#include "modules/sources/ug_envelope.h"

#include <vector>

// "ADSR": attack to 10 V, decay to the sustain level where it holds while the gate is high, release
// to 0. Every rate and the sustain level are voltage-controlled.
class ug_adsr : public ug_envelope
{
public:
    enum Pin
    {
        kGate,
        kAttack,
        kDecay,
        kSustain,
        kRelease,
        kOverallLevel,
        kSignalOut,
        kPinCount,
    };

    static const LibraryModuleRecord kRegistration;

    ug_adsr();

    ug_base* CreateInstance() override { return new ug_adsr; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
};
