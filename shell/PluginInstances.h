#pragma once

#include <cstddef>

// Counts the plug-in objects alive in the process. When the last one goes, what the instances shared
// and a host's unload would otherwise leave behind is let go: the module libraries the projects
// loaded are unloaded (before the host unloads this library, so that nothing of theirs runs after it)
// and the timer service's thread is joined; the projects' skins are dropped. The next instance loads what it
// needs again. The system libraries the plug-in links are the exception: the first instance marks them to
// stay for the process (KeepLinkedLibrariesLoaded), since they cannot be set up twice.
class PluginInstances
{
public:
    // Held by each plug-in object for its whole life.
    class Token
    {
    public:
        Token() { PluginInstances::Enter(); }
        ~Token() { PluginInstances::Leave(); }
        Token(const Token&) = delete;
        Token& operator=(const Token&) = delete;
    };

    static size_t Count();

private:
    static void Enter();
    static void Leave();
};
