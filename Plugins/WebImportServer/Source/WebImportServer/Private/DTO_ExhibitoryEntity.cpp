/*
 * Registers FDTO_ExhibitoryEntity with reflection for WebImportServer, exposing five of its fields
 * under the same names they have in C++.
 */
#include "DTO_ExhibitoryEntity.h"

#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_STRUCT(FDTO_ExhibitoryEntity, "WebImportServer")
{
    Struct.Property("Id", &FDTO_ExhibitoryEntity::Id)
        .Property("Name", &FDTO_ExhibitoryEntity::Name)
        .Property("Type", &FDTO_ExhibitoryEntity::Type)
        .Property("CabinetName", &FDTO_ExhibitoryEntity::CabinetName)
        .Property("RoomName", &FDTO_ExhibitoryEntity::RoomName);
}
