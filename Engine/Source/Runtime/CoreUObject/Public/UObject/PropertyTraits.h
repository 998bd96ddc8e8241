// How each supported C++ type maps to a property: conversion from and to FReflectedValue, text
// import for script defaults, and the object references the collector follows. The builders
// deduce properties from member and parameter types through TValueTraits, so a registration
// always matches the declared type; an unsupported type fails to compile.
#pragma once
#include "UObject/ContainerPropertyTraits.h"
#include "UObject/DelegatePropertyTraits.h"
#include "UObject/ObjectPropertyTraits.h"
#include "UObject/PropertyTraitsCore.h"
#include "UObject/ScalarPropertyTraits.h"
