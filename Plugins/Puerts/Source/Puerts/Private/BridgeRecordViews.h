// Mesh records as scripts see them: views on the native record instead of script copies of every
// vertex. A record crosses to script and back without per-element conversion, and scripts still read,
// edit and pass it as before (Vertices[i].X, assignments, whole records as arguments).
#pragma once
#include "CoreTypes.h"

#include <memory>
#include <v8.h>

class FProperty;
class FReflectedValue;
class UScriptStruct;

namespace puerts
{
class FReflectionBridge;

// The views one bridge handed out. Game thread, like the bridge.
class FRecordViews
{
public:
    explicit FRecordViews(FReflectionBridge& InBridge);
    ~FRecordViews();
    FRecordViews(const FRecordViews&) = delete;
    FRecordViews& operator=(const FRecordViews&) = delete;

    // The structs that cross as views: the model loader's records and their containers.
    static bool IsViewedStruct(const UScriptStruct* Struct);

    // A view on a boxed record; Data is shared, and copied only when a script first edits it.
    v8::Local<v8::Value> MakeRecordView(const UScriptStruct* Struct, std::shared_ptr<const void> Data);

    // When Value is one of these views (bOutWasView), Out is the viewed struct or array, shared with
    // the record rather than converted element by element. False, with OutError, for a view of
    // another type or of an element that is gone; true otherwise.
    bool TryStructFromView(const UScriptStruct* Expected, v8::Local<v8::Value> Value, FReflectedValue& Out,
                           FString& OutError, bool& bOutWasView);
    bool TryArrayFromView(const FProperty& ArrayProperty, v8::Local<v8::Value> Value, FReflectedValue& Out,
                          FString& OutError, bool& bOutWasView);

    struct FView;

private:
    class FImpl;
    std::unique_ptr<FImpl> Impl;
};
} // namespace puerts
