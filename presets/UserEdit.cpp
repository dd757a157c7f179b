#include "presets/UserEdit.h"

#include <mutex>
#include <thread>

namespace
{
// One pointer device: at most one control is held at a time in the process, by the thread that took it.
// Plain storage, so that nothing here outlives an unloaded library with a destructor to run.
constexpr int32_t kMaxWatchers = 16;
struct Hold
{
    const void* control = nullptr;
    std::thread::id thread{};
    UserEdit::IHoldWatcher* watchers[kMaxWatchers] = {};
    int32_t count = 0;
};

std::mutex& HoldLock()
{
    static std::mutex lock;
    return lock;
}

Hold& CurrentHold()
{
    static Hold hold;
    return hold;
}

// Takes the hold's watchers out under the lock; they are told after it is released.
int32_t Release(Hold& hold, UserEdit::IHoldWatcher* (&out)[kMaxWatchers])
{
    const int32_t count = hold.count;
    for (int32_t i = 0; i < count; ++i)
    {
        out[i] = hold.watchers[i];
    }
    hold = Hold{};
    return count;
}

void Tell(UserEdit::IHoldWatcher* const (&watchers)[kMaxWatchers], int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
    {
        watchers[i]->OnControlLetGo();
    }
}
} // namespace

int32_t& UserEdit::EditDepth()
{
    thread_local int32_t depth = 0;
    return depth;
}

int32_t& UserEdit::RefreshDepth()
{
    thread_local int32_t depth = 0;
    return depth;
}

UserEdit::Scope::Scope()
{
    ++EditDepth();
}

UserEdit::Scope::~Scope()
{
    --EditDepth();
}

UserEdit::Refresh::Refresh()
{
    ++RefreshDepth();
}

UserEdit::Refresh::~Refresh()
{
    --RefreshDepth();
}

bool UserEdit::Active()
{
    return EditDepth() > 0 && RefreshDepth() == 0;
}

bool UserEdit::Refreshing()
{
    return RefreshDepth() > 0;
}

void UserEdit::Take(const void* control)
{
    IHoldWatcher* watchers[kMaxWatchers] = {};
    int32_t count = 0;
    {
        const std::lock_guard<std::mutex> lock(HoldLock());
        Hold& hold = CurrentHold();
        // A button up that never reached the control held before (its capture taken) ends its gesture now.
        if (hold.control != nullptr)
        {
            count = Release(hold, watchers);
        }
        hold.control = control;
        hold.thread = std::this_thread::get_id();
    }
    Tell(watchers, count);
}

void UserEdit::LetGo(const void* control)
{
    IHoldWatcher* watchers[kMaxWatchers] = {};
    int32_t count = 0;
    {
        const std::lock_guard<std::mutex> lock(HoldLock());
        Hold& hold = CurrentHold();
        if (control == nullptr || hold.control != control)
        {
            return;
        }
        count = Release(hold, watchers);
    }
    Tell(watchers, count);
}

bool UserEdit::JoinHold(IHoldWatcher* watcher)
{
    const std::lock_guard<std::mutex> lock(HoldLock());
    Hold& hold = CurrentHold();
    if (hold.control == nullptr || hold.thread != std::this_thread::get_id() || watcher == nullptr)
    {
        return false;
    }
    for (int32_t i = 0; i < hold.count; ++i)
    {
        if (hold.watchers[i] == watcher)
        {
            return true;
        }
    }
    if (hold.count == kMaxWatchers)
    {
        return false;
    }
    hold.watchers[hold.count++] = watcher;
    return true;
}

void UserEdit::Leave(IHoldWatcher* watcher)
{
    const std::lock_guard<std::mutex> lock(HoldLock());
    Hold& hold = CurrentHold();
    int32_t kept = 0;
    for (int32_t i = 0; i < hold.count; ++i)
    {
        if (hold.watchers[i] != watcher)
        {
            hold.watchers[kept++] = hold.watchers[i];
        }
    }
    for (int32_t i = kept; i < hold.count; ++i)
    {
        hold.watchers[i] = nullptr;
    }
    hold.count = kept;
}
