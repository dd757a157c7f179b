#pragma once

class CObject;

// True while the object's record is being read by an archive on this thread. An object is mapped
// before its body is read, so records inside it may name it; but nothing read inside it may take it
// over as a part: it would then have two owners, the taker and the archive that deletes it when its
// own record fails.
bool IsArchiveRecordOpen(const CObject* object);
