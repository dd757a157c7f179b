#pragma once

// The shared libraries this code was linked with (Pango, fontconfig, cairo, HarfBuzz, FreeType, X11, the
// C++ library, ...) set up process-wide state at load that they never free at unload, and some register
// with GLib's type system, which never unloads. Reloaded with each load of the plug-in, they would leave
// a new copy of that state behind every time, or find their types taken. So they are loaded once per
// process and kept, while the plug-in itself still unloads at the host's dlclose.
//
// Marks every library this binary names as needed as never to be unloaded. Cheap after the first call;
// a program linked with the runtime itself has nothing to mark (its libraries never unload).
void KeepLinkedLibrariesLoaded();
