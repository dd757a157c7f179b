#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class CFile;
class WaveFileData;

// The thread that reads files for the "Wave Player" and "Audio In" modules of one engine: every voice
// clone of every such module is a client of the same loader, so an engine starts one thread however
// many voices play files. The audio thread only wakes it (never blocks); the loader then lets each
// client serve its newest request and fill its stream.
class WaveFileLoader
{
public:
    class Client
    {
    public:
        // Loader thread (or ServeNow), under the loader's lock: frees spent answers, answers a new
        // request, if any, and fills the stream.
        virtual void ServeLoad() = 0;

    protected:
        ~Client() = default;
    };

    // The loader of the engine, made (with its thread) by the first client that asks and shared while
    // any client holds it.
    static std::shared_ptr<WaveFileLoader> ForEngine(const void* engine);

    WaveFileLoader();
    // Stops and joins the thread.
    ~WaveFileLoader();
    WaveFileLoader(const WaveFileLoader&) = delete;
    WaveFileLoader& operator=(const WaveFileLoader&) = delete;

    void Add(Client* client);
    // Once it returns the loader no longer touches the client (it waits for a load in progress).
    void Remove(Client* client);
    // Any thread, without blocking or allocating.
    void Wake() { sem_post(&wake); }
    // Any thread but the audio thread: serves the client at once, as the loader thread would (the
    // engine's start, so that what a player starts with is in memory before the first block).
    void ServeNow(Client* client);

    // Loader threads running in the process.
    static int32_t RunningThreads();

    // While serving: what another client already holds of the file `name` opened as `file`, so that
    // voices playing one file share its heads; null when none holds it.
    std::shared_ptr<WaveFileData> Shared(const std::wstring& name, const CFile& file);
    // The same for a file the project carries, before it is opened (opening copies it).
    std::shared_ptr<WaveFileData> SharedCarried(const std::wstring& name);
    void Share(const std::wstring& name, const std::shared_ptr<WaveFileData>& data);

private:
    void Loop();

    std::mutex lock; // the client list; held while a client is served
    std::vector<Client*> clients;
    sem_t wake;
    std::atomic<bool> stopping{false};
    std::thread thread;
    std::vector<std::pair<std::wstring, std::weak_ptr<WaveFileData>>> shared; // under `lock`
};
