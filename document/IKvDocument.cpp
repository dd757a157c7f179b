/*
 * Splits an int32 into four payload bytes, lowest first, and forwards them to SendToDsp.
 */
#include "document/IKvDocument.h"

void IDocumentHost::SendIntToDsp(int32_t handle, int32_t messageId, int32_t value)
{
    std::vector<uint8_t> payload(4);
    for (int i = 0; i < 4; ++i)
    {
        payload[size_t(i)] = uint8_t(uint32_t(value) >> (8 * i));
    }
    SendToDsp(handle, messageId, payload);
}
