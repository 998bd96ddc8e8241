/*
 * Registers two properties of UAppCoreSubSys for reflection; both are instanced references, and
 * only OnStart is also assignable.
 */
#include "AppCoreSubSys.h"

#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_CLASS(UAppCoreSubSys, "PuertsExtra")
{
    Class
        .Property("OnHasNewVersion", &UAppCoreSubSys::OnHasNewVersion,
                  EPropertyFlags::Public | EPropertyFlags::InstancedReference)
        .Property("OnStart", &UAppCoreSubSys::OnStart,
                  EPropertyFlags::Public | EPropertyFlags::InstancedReference | EPropertyFlags::Assignable);
}
