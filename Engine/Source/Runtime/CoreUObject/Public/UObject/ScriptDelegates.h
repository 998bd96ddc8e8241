// Dynamic delegates without their signature types: a binding to (object, function name) or to a
// native callable, and the multicast list of such bindings. Calls go through reflection.
// Game thread.
#pragma once
#include "CoreTypes.h"
#include "UObject/WeakObjectPtr.h"
#include <functional>
#include <memory>
#include <string>
#include <vector>

class FReflectedValue;
class UFunction;

class FScriptDelegate
{
public:
    using FNativeCallable = std::function<bool(std::vector<FReflectedValue>& InOutArgs,
                                               FReflectedValue* OutReturn, FString& OutError)>;

    // The object is held weakly: the binding ends with the object.
    void BindUFunction(UObject* Object, const FString& FunctionName);
    // IsAlive, when given, is asked before every use: once it says false the binding counts as
    // unbound, so a callable whose owner is gone (a stopped script environment) is never run.
    void BindNative(FNativeCallable Callable, std::function<bool()> IsAlive = {});
    void Unbind();

    // True while the bound object is alive and its class has the function, or a callable is set
    // and its liveness test (if any) passes.
    bool IsBound() const;
    bool IsBoundToObject(const UObject* Object) const;
    UObject* GetUObject() const { return Object.Get(); }
    const FString& GetFunctionName() const { return FunctionName; }
    UFunction* FindBoundFunction() const;

    // Calls the binding; false (with OutError) when unbound or when the arguments do not fit.
    bool ProcessDelegate(std::vector<FReflectedValue>& InOutArgs, FReflectedValue* OutReturn = nullptr,
                         FString* OutError = nullptr) const;

    // Same object and function, or the same callable instance.
    bool operator==(const FScriptDelegate& Other) const;
    FString ToString() const;

private:
    bool IsNativeAlive() const;

    TWeakObjectPtr<UObject> Object;
    FString FunctionName;
    std::shared_ptr<const FNativeCallable> Native;
    std::function<bool()> NativeIsAlive;
};

class FMulticastScriptDelegate
{
public:
    // Adds unless an equal binding is already there.
    void AddUnique(const FScriptDelegate& Delegate);
    void Remove(const FScriptDelegate& Delegate);
    void Remove(const UObject* Object, const FString& FunctionName);
    void RemoveAll(const UObject* Object);
    void Clear() { InvocationList.clear(); }
    bool IsBound() const;
    bool Contains(const FScriptDelegate& Delegate) const;
    const std::vector<FScriptDelegate>& GetInvocationList() const { return InvocationList; }

    // Calls every live binding with its own copy of Args. Bindings added or removed by a handler
    // take effect from the next broadcast.
    void ProcessMulticastDelegate(const std::vector<FReflectedValue>& Args) const;

private:
    std::vector<FScriptDelegate> InvocationList;
};
