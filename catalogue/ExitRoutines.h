#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

// Routines that release process-wide state when the plug-in is unloaded, run in reverse order of
// registration. Load-time registrations and singletons made on first use enter theirs here.
class ExitRoutines
{
public:
    // The process-wide list; its destructor (at unload) runs what is still registered.
    static ExitRoutines& Process();

    ExitRoutines() = default;
    ~ExitRoutines();
    ExitRoutines(const ExitRoutines&) = delete;
    ExitRoutines& operator=(const ExitRoutines&) = delete;

    void Register(std::wstring name, std::function<void()> routine);
    // Runs every registered routine, last registered first, and empties the list. A routine that
    // registers another one while running has it run in the same pass.
    void RunAll();
    std::vector<std::wstring> Names() const;
    size_t Count() const;

private:
    struct Entry
    {
        std::wstring name;
        std::function<void()> routine;
    };
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};
