#pragma once

#include "document/CanConnect.h"
#include "document/writer/ProjectWriterParts.h"

namespace project_writer
{
// The end of the wire w that is not p.
const ProjectWriter::Plug* OtherEnd(const ProjectWriter::Plug* p, const CObject* w);
// A written plug as the editor's connection test sees it: direction, datatype, GUI side, wiring and,
// for a list, the items it shows.
ConnectionEnd WrittenConnectionEnd(const ProjectWriter::Plug* p);
} // namespace project_writer
