#pragma once

class CCriticalSection;

// The two process-wide critical sections: one serialises every call into module libraries, the other
// every call into hosted VST plug-ins. Made by the load-time registrations and released at unload;
// asking for one before then makes it.
CCriticalSection& ModuleDllCriticalSection();
CCriticalSection& HostedPluginCriticalSection();

// Construct both and register their release (called once by the registration list).
void ConstructProcessCriticalSections();
