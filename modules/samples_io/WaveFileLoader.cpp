/*
 * Keeps one loader thread per engine and runs its clients' file work on it. ForEngine hands out
 * the live loader through a process-wide table of weak pointers, so the thread ends with the last
 * owner. Each wake makes Loop serve the whole client list under the lock, and while served,
 * clients find or publish file data through Shared, SharedCarried and Share.
 */
#include "modules/samples_io/WaveFileLoader.h"

#include "modules/samples_io/WaveFileData.h"

#include <algorithm>
#include <utility>

namespace
{
std::atomic<int32_t> g_running{0};

struct EngineLoaders
{
    std::mutex lock;
    std::vector<std::pair<const void*, std::weak_ptr<WaveFileLoader>>> loaders;
};

EngineLoaders& Loaders()
{
    static EngineLoaders loaders;
    return loaders;
}
} // namespace

std::shared_ptr<WaveFileLoader> WaveFileLoader::ForEngine(const void* engine)
{
    EngineLoaders& all = Loaders();
    // Held through both the search and the insertion, so two callers for one engine cannot each
    // make a loader.
    std::lock_guard<std::mutex> guard(all.lock);
    // An engine that has gone leaves an expired entry; its address may come back for a new engine.
    std::erase_if(all.loaders, [](const auto& entry) { return entry.second.expired(); });
    for (const auto& [key, loader] : all.loaders)
    {
        // The last owner may have let go since the sweep: then the engine gets a new loader.
        if (auto live = loader.lock(); key == engine && live)
        {
            return live;
        }
    }
    auto loader = std::make_shared<WaveFileLoader>();
    all.loaders.emplace_back(engine, loader);
    return loader;
}

WaveFileLoader::WaveFileLoader()
{
    // The semaphore must exist before the thread starts, since Loop waits on it at once.
    sem_init(&wake, 0, 0);
    g_running.fetch_add(1, std::memory_order_relaxed);
    thread = std::thread([this] { Loop(); });
}

WaveFileLoader::~WaveFileLoader()
{
    // The flag is set before the post, so the woken thread sees it and returns; the join must come
    // before the semaphore is destroyed.
    stopping.store(true, std::memory_order_release);
    sem_post(&wake);
    thread.join();
    sem_destroy(&wake);
    g_running.fetch_sub(1, std::memory_order_relaxed);
}

void WaveFileLoader::Add(Client* client)
{
    std::lock_guard<std::mutex> guard(lock);
    if (std::find(clients.begin(), clients.end(), client) == clients.end())
    {
        clients.push_back(client);
    }
}

void WaveFileLoader::Remove(Client* client)
{
    std::lock_guard<std::mutex> guard(lock);
    std::erase(clients, client);
}

void WaveFileLoader::ServeNow(Client* client)
{
    std::lock_guard<std::mutex> guard(lock);
    client->ServeLoad();
}

int32_t WaveFileLoader::RunningThreads()
{
    return g_running.load(std::memory_order_relaxed);
}

// Takes no lock itself: the caller is being served and the loader's mutex is already held, so
// locking it again here would deadlock.
std::shared_ptr<WaveFileData> WaveFileLoader::Shared(const std::wstring& name, const CFile& file)
{
    std::erase_if(shared, [](const auto& entry) { return entry.second.expired(); });
    for (const auto& [key, data] : shared)
    {
        if (auto live = data.lock(); live && key == name && live->SameFileAs(file))
        {
            return live;
        }
    }
    return nullptr;
}

std::shared_ptr<WaveFileData> WaveFileLoader::SharedCarried(const std::wstring& name)
{
    for (const auto& [key, data] : shared)
    {
        if (auto live = data.lock(); live && key == name && live->Carried())
        {
            return live;
        }
    }
    return nullptr;
}

void WaveFileLoader::Share(const std::wstring& name, const std::shared_ptr<WaveFileData>& data)
{
    // The entry is weak and keeps no data alive; Shared sweeps it out once the last player lets
    // go.
    shared.emplace_back(name, data);
}

void WaveFileLoader::Loop()
{
    for (;;)
    {
        sem_wait(&wake);
        if (stopping.load(std::memory_order_acquire))
        {
            return;
        }
        // Taken anew for each pass, so Add, Remove and ServeNow can get in between passes.
        std::lock_guard<std::mutex> guard(lock);
        for (Client* client : clients)
        {
            client->ServeLoad();
        }
    }
}
