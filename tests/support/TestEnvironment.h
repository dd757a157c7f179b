#pragma once
// The environment of the tests' own, which every program they start (the file dialog program, window
// managers, tools) inherits, on a developer's desktop as on a bare machine.

#include <cstdlib>

namespace test_environment
{
// A session bus address that leads nowhere (nothing can be made under /dev/null). Set, it keeps GLib
// from starting a bus of its own for the tests' display through dbus-launch, whose daemons (the bus, the
// accessibility bus, dconf) would outlive the tests and show up on later tests' displays; and no program
// of the tests talks to the developer's session.
inline constexpr const char* kNoSessionBus = "unix:path=/dev/null/no-session-bus";

// Set once at the start of a test program, before any thread runs.
inline void Apply()
{
    ::setenv("DBUS_SESSION_BUS_ADDRESS", kNoSessionBus, 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);           // GTK programs look for no accessibility bus
    ::setenv("GSETTINGS_BACKEND", "memory", 1); // nor for dconf
    // GTK programs open their windows on the tests' X display, not on a Wayland desktop's.
    ::unsetenv("WAYLAND_DISPLAY");
}
} // namespace test_environment
