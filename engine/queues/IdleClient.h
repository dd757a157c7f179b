#pragma once

// Receives idle time from the application's timer: true keeps the client on the idle list.
class IdleClient
{
public:
    virtual ~IdleClient() = default;
    virtual bool OnIdle() { return false; }
};
