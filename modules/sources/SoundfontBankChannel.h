#pragma once

#include "core/SnapshotExchange.h"
#include "engine/dsp_patch_parameter_values.h"
#include "modules/sources/SoundfontBank.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

// How a SoundFont module's panel side hands its bank to the audio side. The GUI builds a bank of its own
// for every file change (with the zones its selections give) and publishes it; from then on that bank
// belongs to the audio thread alone, which changes its selections and zones without the GUI ever
// reading them. A replaced bank is freed on the GUI thread once the audio thread has let go of it. The
// GUI keeps a separate bank over the same file for its menus and checks.
//
// Selections chosen on the panel while the engine runs travel as packed words, read by the audio side
// when it is notified; the audio side reports a ROM-sample note back through romStatus.
class SoundfontBankChannel
{
public:
    struct Handover
    {
        std::unique_ptr<SoundfontBank> bank; // null: no file loaded
    };

    // GUI: the new bank (null for none) becomes the one the audio side takes next.
    void Publish(std::unique_ptr<SoundfontBank> bank)
    {
        auto handover = std::make_unique<Handover>();
        handover->bank = std::move(bank);
        snapshots.Publish(std::move(handover));
    }
    void CollectRetired() { snapshots.CollectRetired(); }

    // Audio (one reader per channel: the first voice clone): the newest bank, null for none. It stays
    // the caller's until its next Take.
    SoundfontBank* Take()
    {
        const Handover* handover = snapshots.Acquire();
        return handover != nullptr ? handover->bank.get() : nullptr;
    }

    static uint32_t Pack(ChannelSelection s)
    {
        return uint8_t(s.program) | (uint32_t(s.bank) << 8) | (uint32_t(s.enabled) << 16);
    }
    static ChannelSelection Unpack(uint32_t word)
    {
        return {int8_t(uint8_t(word & 0xFF)), uint8_t((word >> 8) & 0xFF), uint8_t((word >> 16) & 0xFF)};
    }

    // Written by the GUI, read by the audio side on notification 1.
    std::atomic<uint32_t> selections[16] = {};
    std::atomic<int32_t> currentChannel{0};
    // Counts the GUI's publications of `selections`, bumped after each: the audio side tells a
    // publication it has not yet taken from the notice of one it has.
    std::atomic<uint32_t> selectionsPublished{0};
    // Written with the words: the stamp of the host value they follow from (a bank's fall-back follows
    // from the bank), or one taken when the panel chose itself.
    std::atomic<uint32_t> selectionsOrigin{0};

    // Audio: the host values' moment when a Bank or Patch pin's choice is applied (never 0).
    static uint32_t PinMoment() { return std::max(SharedProgramValues::Latest(), 1u); }
    // Whether the published selections follow from something later than a pin's choice applied at
    // `moment` (0: none was). Those that follow from an earlier host value would undo a later one.
    bool PublishedAfter(uint32_t moment) const
    {
        return moment == 0 ||
               SharedProgramValues::IsLater(selectionsOrigin.load(std::memory_order_acquire), moment);
    }
    // Written by the audio side: 1 when the last note found only a ROM sample.
    std::atomic<int32_t> romStatus{0};

private:
    PublishedSnapshot<Handover> snapshots;
};

// The channel of each SoundFont module, keyed by its document module, so the panel and every engine built
// from it find the same one.
namespace SoundfontBankChannels
{
std::shared_ptr<SoundfontBankChannel> Obtain(const void* owner);
void Release(const void* owner);
} // namespace SoundfontBankChannels
