/*
 * Maps each owner's address to one shared channel under a mutex, so callers on different threads
 * passing the same owner get the same object.
 */
#include "modules/sources/SoundfontBankChannel.h"

#include <map>
#include <mutex>

namespace
{
struct ChannelTable
{
    std::mutex lock;
    std::map<const void*, std::shared_ptr<SoundfontBankChannel>> channels;
};

ChannelTable& Channels()
{
    static ChannelTable table;
    return table;
}
} // namespace

std::shared_ptr<SoundfontBankChannel> SoundfontBankChannels::Obtain(const void* owner)
{
    ChannelTable& table = Channels();
    std::lock_guard<std::mutex> guard(table.lock);
    // A new owner gets a null entry here, filled below under the same lock.
    std::shared_ptr<SoundfontBankChannel>& channel = table.channels[owner];
    if (!channel)
        channel = std::make_shared<SoundfontBankChannel>();
    return channel;
}

void SoundfontBankChannels::Release(const void* owner)
{
    ChannelTable& table = Channels();
    std::lock_guard<std::mutex> guard(table.lock);
    // Drops only the table's reference: holders keep their channel, but a later Obtain makes a new
    // one.
    table.channels.erase(owner);
}
