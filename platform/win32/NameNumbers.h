#pragma once

#include <functional>
#include <string>

// The number that tells an instance from the others of its name ("Strings", "Strings (2)"), counted
// over every instance on the user's display: of every plug-in file in the process (each has a library
// of its own) and of every other process. A number is held by a lock on a file in the user's own
// folder ($XDG_RUNTIME_DIR/korvane-names, else /tmp/kv-UID, mode 0700): the lock goes with the
// holder, also when its process is killed, so a number is never lost, and a file nobody holds is
// removed at the next claim. Where no such folder can be made or written, numbers are counted in this
// library only.
class NameNumber
{
public:
    NameNumber() = default;
    ~NameNumber() { Release(); }
    NameNumber(NameNumber&& other) noexcept;
    NameNumber& operator=(NameNumber&& other) noexcept;
    NameNumber(const NameNumber&) = delete;
    NameNumber& operator=(const NameNumber&) = delete;

    // The lowest number free for `name`; `takenHere` tells the numbers this library holds already
    // (they count also where no file can be locked).
    static NameNumber Claim(const std::wstring& name, const std::function<bool(int)>& takenHere);

    // 0 for none claimed.
    int Number() const { return m_number; }
    // Given back: the next instance of the name may take it.
    void Release();

    // The folder the numbers are held in; empty where none can be made or written.
    static std::string Folder();

private:
    int m_number = 0;
    int m_fd = -1;
    std::string m_path;
};
