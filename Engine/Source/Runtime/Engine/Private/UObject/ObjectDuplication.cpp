/*
 * Duplicates an object by constructing another of the same class and copying its reflected
 * properties one by one; state outside reflection keeps what construction gave it.
 */
#include "UObject/ObjectDuplication.h"

#include "EngineLog.h"
#include "UObject/Class.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/Property.h"
#include "UObject/ReflectedValue.h"

UObject* StaticDuplicateObject(const UObject* Source, UObject* Outer, const FString& Name)
{
    if (!Source)
    {
        return nullptr;
    }
    UClass* Class = Source->GetClass();
    UObject* Copy = StaticConstructObject(Class, Outer, Name, RF_NoFlags);
    if (!Copy)
    {
        return nullptr;
    }
    for (const FProperty* Property : Class->GetAllProperties())
    {
        FString Error;
        // A property that cannot be copied is logged and skipped, so the returned copy may be
        // partial.
        if (!Property->SetValueInContainer(Copy, Property->GetValueInContainer(Source), &Error))
        {
            UE_LOG(LogEngine, Warning, "Duplicate of %s: property %s not copied: %s", Source->GetName(),
                   Property->GetName(), Error);
        }
    }
    return Copy;
}
