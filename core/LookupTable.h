#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A named table shared per (name, sample rate) by every module of every engine in the process, filled
// once by its first user.
//
// Filling protocol: the table list hands a table whose initialised flag is clear to one thread only
// (the filler), which sizes it, writes every entry and then sets initialised. Any other thread that
// asks for the table meanwhile waits until it is filled, so nobody reads or resizes a half-filled table.
class LookupTable
{
public:
    LookupTable() = default;
    virtual ~LookupTable() = default;

    LookupTable(const LookupTable&) = delete;
    LookupTable& operator=(const LookupTable&) = delete;

    // Set by the filler once every entry is written.
    void MarkInitialised() { initialised.store(true, std::memory_order_release); }
    bool IsInitialised() const { return initialised.load(std::memory_order_acquire); }

    // Handed to the module registry at unload instead of being deleted.
    bool keep = false;
    int32_t size = 0;
    std::atomic<bool> initialised{false};

private:
    friend class SharedLookupTables;
    std::thread::id filler; // the thread allowed to fill; guarded by the list's lock
};

class ULookup : public LookupTable
{
public:
    ULookup() = default;

    // Drops the old values and allocates n new ones (contents undefined).
    void SetSize(int32_t n);
    // A non-zero value of magnitude below 1e-20 is stored as 0.
    void SetValue(int32_t index, float x)
    {
        values[index] = (x != 0.0f && x < 1e-20f && x > -1e-20f) ? 0.0f : x;
    }
    float GetValue(int32_t index) const { return values[index]; }
    float* GetValues() { return values.get(); }
    const float* GetValues() const { return values.get(); }

private:
    std::unique_ptr<float[]> values;
};

class ULookup_Integer : public LookupTable
{
public:
    ULookup_Integer() = default;

    void SetSize(int32_t n);
    void SetValue(int32_t index, int32_t v) { values[index] = v; }
    int32_t GetValue(int32_t index) const { return values[index]; }
    int32_t* GetValues() { return values.get(); }

private:
    std::unique_ptr<int32_t[]> values;
};

// The process-wide list of shared tables; every lookup and insertion holds one lock.
class SharedLookupTables
{
public:
    static SharedLookupTables& Instance();

    // The table for (name, rate): name compared exactly, rate -1 for rate-independent tables. With
    // create, a missing table is made empty (integer or float). Returns null when there is none.
    // A table not yet initialised is returned to one thread at a time: a second thread waits until the
    // first has filled it.
    LookupTable* Find(const std::wstring& name, int32_t rate, bool integer, bool create);

    // At unload: tables with keep set go to retain (the module registry), the others are deleted.
    void Release(void (*retain)(LookupTable* table) = nullptr);

    size_t Count();

    // How long a second thread waits for another thread's fill before it goes on without it.
    static constexpr int kFillWaitMilliseconds = 5000;

private:
    SharedLookupTables() = default;
    // Tables nobody handed back (a program that never runs the exit routines) go with the list.
    ~SharedLookupTables();

    struct Entry
    {
        LookupTable* table;
        int32_t rate;
        std::wstring name;
    };

    std::mutex lock;
    std::vector<Entry> entries;
};
