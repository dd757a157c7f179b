/*
 * Runs a publishing thread against a playing thread over one SoundfontBankChannel, so the
 * sanitizers can watch the hand-over. The test thread builds banks and publishes them, while the
 * audio thread takes the current one, selects a program and plays a short note. Apart from the
 * channel, they share two atomics, and a table filled before the audio thread starts.
 */
#include "modules/sources/SoundfontBankChannel.h"
#include "modules/sources/ug_soundfont_user.h"

#include "core/RiffChunkReader.h"
#include "support/SoundfontWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace sf2_writer;

// The GUI thread loads and publishes banks while the audio thread takes them, changes their
// selections and plays from them; the thread sanitizer checks that nothing is shared unguarded and
// ASan that no bank is freed while the audio side still reads it.
TEST(SoundfontBankThreads, BanksHandedToTheAudioThreadAreNeverChangedOrFreedUnderIt)
{
    Font font;
    for (int i = 0; i < 4; ++i)
    {
        Sample s;
        s.data = std::vector<int16_t>(64, int16_t(1000 * (i + 1)));
        s.loopEnd = 64;
        font.samples.push_back(s);
        font.instruments.push_back({"i", {SampleZone(uint16_t(i), {{54, 1}})}});
        font.presets.push_back({"p", uint16_t(i), 0, {InstrumentZone(uint16_t(i))}});
    }
    const Bytes bytes = Build(font);
    MemoryByteSource source(bytes.data(), bytes.size());
    std::shared_ptr<const SoundfontFile> file;
    std::string error;
    ASSERT_EQ(SoundfontFile::Read(source, file, error), 0);

    SoundfontBankChannel channel;
    std::atomic<bool> done{false};
    std::atomic<int> notes{0};
    std::vector<float> table(33 * 8, 0.0f);
    for (int r = 0; r <= 32; ++r)
        table[size_t(r * 8 + (r == 32 ? 4 : 3))] = 1.0f;

    std::thread audio(
        [&]
        {
            ug_soundfont_user player;
            player.interpolationTable = table.data();
            int program = 0;
            while (!done.load())
            {
                // The bank is taken afresh each round, since the one from the last round may have
                // been replaced. Null means unloaded.
                player.bank = channel.Take();
                if (player.bank == nullptr)
                    continue;
                const ChannelSelection wanted = SoundfontBankChannel::Unpack(channel.selections[0].load());
                player.bank->SetChannelBank(0, wanted.bank);
                player.bank->SetChannelProgram(0, (program++ & 3));
                if (player.StartZone(0, 60, 100))
                {
                    player.step = 1 << 24;
                    for (int i = 0; i < 32 && player.Advance(false); ++i)
                        ASSERT_GT(player.InterpolateSample(player.position, player.phase), 0.0f);
                    notes.fetch_add(1);
                }
            }
        });

    for (int i = 0; i < 120; ++i)
    {
        auto bank = std::make_unique<SoundfontBank>(file);
        bank->SetChannelBank(0, 0);
        bank->SetChannelProgram(0, i & 3);
        // The selection is stored before the bank is published, so whoever takes the bank finds a
        // selection at least as new.
        channel.selections[0].store(SoundfontBankChannel::Pack(bank->Selection(0)));
        channel.Publish(std::move(bank));
        // This happens at 0, 40 and 80; the final publish is a real bank, so notes can still be
        // reached below.
        if (i % 40 == 0)
            channel.Publish(nullptr); // an unload
    }
    while (notes.load() < 20)
        std::this_thread::yield();
    done.store(true);
    // Joining comes before the retired banks are collected, when the audio thread can no longer
    // read them.
    audio.join();
    channel.CollectRetired();
}
