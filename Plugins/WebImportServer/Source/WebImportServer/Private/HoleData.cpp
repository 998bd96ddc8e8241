/*
 * Registers the four floats of FHoleData for reflection under their field names, each editable and
 * open to script reads and writes.
 */
#include "HoleData.h"

#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_STRUCT(FHoleData, "WebImportServer")
{
    constexpr EPropertyFlags Flags = EPropertyFlags::Edit | EPropertyFlags::ScriptReadWrite;
    Struct.Property("StartParam", &FHoleData::StartParam, Flags)
        .Property("EndParam", &FHoleData::EndParam, Flags)
        .Property("Bottom", &FHoleData::Bottom, Flags)
        .Property("Top", &FHoleData::Top, Flags);
}
