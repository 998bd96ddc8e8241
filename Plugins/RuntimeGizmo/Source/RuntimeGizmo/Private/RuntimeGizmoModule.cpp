// The run-time gizmo module: its log categories and the class-name tests.
#include "RuntimeGizmoTypes.h"

#include "Modules/ModuleManager.h"
#include "String/StringUtils.h"
#include "UObject/Class.h"
#include "UObject/Object.h"

DEFINE_LOG_CATEGORY(LogRTGizmo);
DEFINE_LOG_CATEGORY(LogRTGizmoMoveCollision);

IMPLEMENT_MODULE(FDefaultModuleImpl, RuntimeGizmo);

// Starts at the object's own class and climbs through the super classes, so a class derived from a
// matching one matches as well. The climb ends when GetSuperStruct returns null, and only then is
// the answer false for a live object.
bool ClassNameChainContains(const UObject* Object, const char* Fragment)
{
    if (!Object)
    {
        return false;
    }
    for (const UStruct* Class = Object->GetClass(); Class; Class = Class->GetSuperStruct())
    {
        if (StringUtils::Contains(Class->GetName(), Fragment, ESearchCase::IgnoreCase))
        {
            return true;
        }
    }
    return false;
}

bool IsDynamicStaticActorClass(const UObject* Object)
{
    return ClassNameChainContains(Object, "DynamicStaticActor");
}
