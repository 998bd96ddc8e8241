// Copying an object: a new object of the source's class whose reflected properties hold the
// source's values (object references are shared, not copied). Game thread.
#pragma once
#include "UObject/Object.h"

// Null for a null source. Outer null means the transient package; an empty name lets the engine
// choose a unique one.
UObject* StaticDuplicateObject(const UObject* Source, UObject* Outer, const FString& Name = FString());

template <class T> T* DuplicateObject(const T* Source, UObject* Outer, const FString& Name = FString())
{
    return static_cast<T*>(StaticDuplicateObject(Source, Outer, Name));
}
