/*
 * Wraps a recursive mutex in the Windows critical-section calls, with a scoped holder whose own
 * flag decides whether unlocking reaches the mutex.
 */
#include "platform/win32/CCriticalSection.h"

bool CCriticalSection::Lock()
{
    mutex_.lock();
    return true;
}

bool CCriticalSection::Unlock()
{
    mutex_.unlock();
    return true;
}

bool CCriticalSection::TryLock()
{
    return mutex_.try_lock();
}

CSingleLock::CSingleLock(CCriticalSection* section, bool initialLock) : section_(section)
{
    if (initialLock)
    {
        Lock();
    }
}

CSingleLock::~CSingleLock()
{
    Unlock();
}

bool CSingleLock::Lock()
{
    if (section_ == nullptr)
    {
        return false;
    }
    // The flag adds at most one level of recursion per holder, so a single Unlock undoes repeated
    // Locks.
    if (!locked_)
    {
        section_->Lock();
        locked_ = true;
    }
    return true;
}

bool CSingleLock::Unlock()
{
    if (section_ != nullptr && locked_)
    {
        section_->Unlock();
        locked_ = false;
    }
    return true;
}
