/*
 * Stores one pin description field by field from the catalogue's object, with a host control field
 * whose form depends on the file version.
 */
#include "document/writer/PinDescriptionRecordWriter.h"

#include "catalogue/InterfaceObject.h"
#include "core/HostControls.h"

namespace project_writer
{
void PinDescriptionRecordWriter::Body(CArchive& ar, int32_t version)
{
    Out(ar) << description->GetDirection();
    WriteText(ar, description->GetName());
    WriteText(ar, description->GetDefault());
    WriteText(ar, description->GetListText());
    Out(ar) << description->GetFlags() << description->GetDatatype() << description->GetPinId()
            << description->GetParameterId() << description->GetParameterField();
    if (version >= 120260)
    {
        Out(ar) << description->GetHostControlId();
    }
    else
    {
        // Layouts before 120260 hold the host control's name instead of its number; a negative id
        // has no name to look up and becomes an empty text.
        const int32_t id = description->GetHostControlId();
        WriteText(ar, id >= 0 ? HostControlName(id) : std::wstring());
    }
}
} // namespace project_writer
