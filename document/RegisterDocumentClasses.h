#pragma once

// Registers the run-time classes of the document layer (document objects, plugs, pin-description
// decorators, embedded files) under their stored names. Called once from the catalogue's ordered
// registration list; registering again does nothing.
void RegisterDocumentClasses();
