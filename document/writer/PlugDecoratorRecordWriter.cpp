/*
 * Stores one link of a plug's decorator chain. The kind picks the class name the record is stored
 * under and the data that follows the reference to the next link, so both switches have to agree
 * on each kind.
 */
#include "document/writer/PlugDecoratorRecordWriter.h"

namespace project_writer
{
const CRuntimeClass* PlugDecoratorRecordWriter::GetRuntimeClass() const
{
    static constexpr CRuntimeClass namable{"Plug_decorator_namable", 1, nullptr, &CObject::classInfo};
    static constexpr CRuntimeClass deflt{"Plug_decorator_default", 1, nullptr, &CObject::classInfo};
    static constexpr CRuntimeClass sdk2{"Plug_decorator_sdk2", 1, nullptr, &CObject::classInfo};
    static constexpr CRuntimeClass autodup{"Plug_decorator_autoduplicate", 1, nullptr, &CObject::classInfo};
    static constexpr CRuntimeClass vst{"Plug_decorator_vst", 1, nullptr, &CObject::classInfo};
    switch (kind)
    {
        case Namable:
            return &namable;
        case Default:
            return &deflt;
        case Sdk2:
            return &sdk2;
        case Vst:
            return &vst;
        // AutoDuplicate is handled as the default, so that every path returns a class.
        default:
            return &autodup;
    }
}

void PlugDecoratorRecordWriter::Body(CArchive& ar, int32_t version)
{
    WriteRef(ar, inner);
    switch (kind)
    {
        case Namable:
        case Default:
            WriteText(ar, text);
            break;
        case Sdk2:
            // Before 111380 this kind is stored with the link alone and its number is dropped.
            if (version >= 111380)
            {
                Out(ar) << number;
            }
            break;
        case AutoDuplicate:
            Out(ar) << number;
            break;
        case Vst:
            break;
    }
}
} // namespace project_writer
