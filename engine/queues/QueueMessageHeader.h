#pragma once

#include "core/StringHelpers.h"

#include <cstdint>

// Every message between the threads: target handle, id, payload length (int32 each,
// little-endian, no padding), then the payload.
struct QueueMessageHeader
{
    static constexpr int32_t Size = 12;

    int32_t handle = 0;
    int32_t id = 0;
    int32_t length = 0;
};

// A message id from its text: up to four ASCII characters, the first in the high byte; a shorter
// id takes zero bytes, so "ppc" is 0x70706300 (not space-padded as WStringToFourCC pads).
template<size_t N>
constexpr int32_t QueueMessageIdOf(const char (&text)[N])
{
    static_assert(N >= 2 && N <= 5, "a message id has one to four characters");
    return MakeFourCC(text[0], N > 2 ? text[1] : '\0', N > 3 ? text[2] : '\0', N > 4 ? text[3] : '\0');
}

// The ids in use, named by their text.
struct QueueMessageId
{
    static constexpr int32_t setp = QueueMessageIdOf("setp");
    static constexpr int32_t setc = QueueMessageIdOf("setc");
    static constexpr int32_t ppc = QueueMessageIdOf("ppc");
    static constexpr int32_t ppca = QueueMessageIdOf("ppca");
    static constexpr int32_t CCID = QueueMessageIdOf("CCID");
    static constexpr int32_t CCSX = QueueMessageIdOf("CCSX");
    static constexpr int32_t meta = QueueMessageIdOf("meta");
    static constexpr int32_t lern = QueueMessageIdOf("lern");
    static constexpr int32_t pat2 = QueueMessageIdOf("pat2");
    static constexpr int32_t noti = QueueMessageIdOf("noti");
    static constexpr int32_t refr = QueueMessageIdOf("refr");
    static constexpr int32_t mbox = QueueMessageIdOf("mbox");
    static constexpr int32_t fade = QueueMessageIdOf("fade");
    static constexpr int32_t rest = QueueMessageIdOf("rest");
    static constexpr int32_t idle = QueueMessageIdOf("idle");
    static constexpr int32_t sdk = QueueMessageIdOf("sdk");
    static constexpr int32_t prnt = QueueMessageIdOf("prnt");
    static constexpr int32_t srte = QueueMessageIdOf("srte");
};

static_assert(QueueMessageId::setp == 0x73657470);
static_assert(QueueMessageId::ppc == 0x70706300);
static_assert(QueueMessageId::sdk == 0x73646B00);
