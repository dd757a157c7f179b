#pragma once

#include <cstdint>
#include <vector>

class Notifiable;

// Notification codes exchanged between document objects, plugs and the objects that watch them.
enum NotifyCode : int32_t
{
    kNotifyDestroyed = 8,
    kNotifySelected = 9,
    kNotifyText = 10,
    kNotifyChildAdded = 17,
    kNotifyChildRemoved = 18,
    kNotifyChildPlugsChanged = 25,
    kNotifyAutoEnumList = 27,
    kNotifyProgramsChanged = 28,
    kNotifyPlugsChanged = 29,
    kNotifyRectChanged = 35,
    kNotifyHideUnwiredPins = 44,
    kNotifyGuiPlugLostWire = 54,
    kNotifyPlugDefault = 57,
    kNotifySdkMessage = 60,
};

// The observable side of an observer link. Either side may be destroyed first: both keep the link in
// their own list, and each removes itself from the other when it goes.
class Notifier
{
public:
    Notifier() = default;
    // Tells every watcher code 8, last one first, until none is left; each watcher leaves when told.
    virtual ~Notifier();

    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    void AddWatcher(Notifiable* watcher);
    void RemoveWatcher(Notifiable* watcher);
    // Watchers must not join or leave during this call; NotifySafe allows them to.
    void NotifyAll(int32_t code, intptr_t arg = 0);
    // Calls each watcher of a snapshot only while it is still watching.
    void NotifySafe(int32_t code, intptr_t arg = 0);
    // Tells the last watcher (code, 0) until the list is empty.
    void NotifyAndDetachAll(int32_t code);

    const std::vector<Notifiable*>& Watchers() const { return m_watchers; }

private:
    friend class Notifiable;
    std::vector<Notifiable*> m_watchers;
};

class Notifiable
{
public:
    Notifiable() = default;
    // Leaves every source it still watches, last one first.
    virtual ~Notifiable();

    Notifiable(const Notifiable&) = delete;
    Notifiable& operator=(const Notifiable&) = delete;

    // Code 8 means the source is going away: the base implementation leaves it, and overrides must keep
    // that step (by passing code 8 on).
    virtual void OnNotify(Notifier* source, int32_t code, intptr_t arg);

    const std::vector<Notifier*>& Sources() const { return m_sources; }

private:
    friend class Notifier;
    std::vector<Notifier*> m_sources;
};
