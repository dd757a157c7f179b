#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The thread that reads files for the "Wave Player" and "Audio In" modules of one engine: every voice
// clone of every such module is a client of the same loader, so an engine starts one thread however
// many voices play files. The audio thread only wakes it (never blocks); the loader then lets each
// client serve its newest request.
class WaveFileLoader
{
public:
    class Client
    {
    public:
        // Loader thread: frees spent answers and answers a new request, if any.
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

    // Loader threads running in the process.
    static int32_t RunningThreads();

private:
    void Loop();

    std::mutex lock; // the client list; held while clients are served
    std::vector<Client*> clients;
    sem_t wake;
    std::atomic<bool> stopping{false};
    std::thread thread;
};
