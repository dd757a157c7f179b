#pragma once

#include <mutex>

// A critical section as Windows has it: one thread at a time, and the owning thread may enter again
// (each Lock needs its Unlock). Also usable with std::lock_guard / std::unique_lock.
class CCriticalSection
{
public:
    CCriticalSection() = default;
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;

    bool Lock();
    bool Unlock();
    bool TryLock();

    void lock() { Lock(); }
    void unlock() { Unlock(); }
    bool try_lock() { return TryLock(); }

private:
    std::recursive_mutex mutex_;
};

// Holds a critical section for its lifetime once locked; unlocks in the destructor when it still holds it.
class CSingleLock
{
public:
    explicit CSingleLock(CCriticalSection* section, bool initialLock = false);
    ~CSingleLock();

    CSingleLock(const CSingleLock&) = delete;
    CSingleLock& operator=(const CSingleLock&) = delete;

    // Locking twice through one CSingleLock locks once; unlocking without holding does nothing.
    bool Lock();
    bool Unlock();
    bool IsLocked() const { return locked_; }

private:
    CCriticalSection* section_;
    bool locked_ = false;
};
