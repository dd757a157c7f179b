/*
 * Picks the template instance of a converter or splitter for a datatype code at run time; both
 * factories pair a code with the same value type and metadata.
 */
#include "gui/GuiAdapters.h"

// The result comes from a bare new and frees itself in RemoveControl, so callers must test for
// nullptr but not delete it once inner controls are attached.
in_gui_converter_base* CreateGuiConverter(int32_t datatype)
{
    switch (datatype)
    {
        case 0:
            return new in_gui_converter<int16_t, MetaData_enum>();
        case 1:
            return new in_gui_converter<std::wstring, MetaData_filename>();
        case 4:
            return new in_gui_converter<bool, MetaData_none>();
        case 6:
            return new in_gui_converter<float, MetaData_ranged<float>>();
        case 8:
            return new in_gui_converter<int32_t, MetaData_none>();
        default:
            return nullptr;
    }
}

in_gui_splitter_base* CreateGuiSplitter(int32_t datatype)
{
    switch (datatype)
    {
        case 0:
            return new in_gui_splitter<int16_t, MetaData_enum>();
        case 1:
            return new in_gui_splitter<std::wstring, MetaData_filename>();
        case 4:
            return new in_gui_splitter<bool, MetaData_none>();
        case 6:
            return new in_gui_splitter<float, MetaData_ranged<float>>();
        case 8:
            return new in_gui_splitter<int32_t, MetaData_none>();
        default:
            return nullptr;
    }
}
