/*
 * Binds and calls handlers, either by object and function name or through a native callable. Each
 * bind clears the other form, because the other methods test Native first. A named function is
 * looked up again at each check or call, so a binding lapses by itself once its object is gone.
 * The multicast list builds on this: it prunes lapsed entries when one is added and skips them
 * when broadcasting.
 */
#include "UObject/ScriptDelegates.h"

#include "CoreUObjectLog.h"
#include "UObject/Class.h"
#include "UObject/ReflectedValue.h"

void FScriptDelegate::BindUFunction(UObject* InObject, const FString& InFunctionName)
{
    Object = InObject;
    FunctionName = InFunctionName;
    Native.reset();
    NativeIsAlive = nullptr;
}

void FScriptDelegate::BindNative(FNativeCallable Callable, std::function<bool()> IsAlive)
{
    Object.Reset();
    FunctionName.clear();
    // An empty callable leaves the delegate unbound. Copies of the delegate share this one
    // allocation, and operator== compares its address.
    Native = Callable ? std::make_shared<const FNativeCallable>(std::move(Callable)) : nullptr;
    NativeIsAlive = Native ? std::move(IsAlive) : nullptr;
}

void FScriptDelegate::Unbind()
{
    Object.Reset();
    FunctionName.clear();
    Native.reset();
    NativeIsAlive = nullptr;
}

UFunction* FScriptDelegate::FindBoundFunction() const
{
    UObject* Target = Object.Get();
    return Target && !FunctionName.empty() ? Target->FindFunction(FunctionName) : nullptr;
}

bool FScriptDelegate::IsNativeAlive() const
{
    // Without an IsAlive check the callable counts as alive for as long as it is bound.
    return Native && (!NativeIsAlive || NativeIsAlive());
}

bool FScriptDelegate::IsBound() const
{
    return Native ? IsNativeAlive() : FindBoundFunction() != nullptr;
}

bool FScriptDelegate::IsBoundToObject(const UObject* InObject) const
{
    // The null test matters: a native delegate or one whose object is gone also yields null from
    // Get, and would match a null argument.
    return InObject && Object.Get() == InObject;
}

bool FScriptDelegate::ProcessDelegate(std::vector<FReflectedValue>& InOutArgs, FReflectedValue* OutReturn,
                                      FString* OutError) const
{
    FString Error;
    bool bOk = false;
    bool bCalled = false;
    if (Native && !IsNativeAlive())
    {
        Error = "delegate is not bound: the owner of its callable is gone";
    }
    else if (Native)
    {
        bCalled = true;
        bOk = (*Native)(InOutArgs, OutReturn, Error);
    }
    else if (const UFunction* Function = FindBoundFunction())
    {
        bCalled = true;
        bOk = Function->Invoke(Object.Get(), InOutArgs, OutReturn, &Error);
    }
    else
    {
        Error = "delegate is not bound";
    }
    // The error goes to the caller or to the log, not both. Calling an unbound delegate without
    // OutError just returns false.
    if (!bOk && OutError)
    {
        *OutError = Error;
    }
    else if (!bOk && bCalled)
    {
        // A handler whose parameters do not fit the signature would otherwise fail unnoticed.
        UE_LOG(LogUObject, Warning, "Call through %s failed: %s", ToString(), Error);
    }
    return bOk;
}

bool FScriptDelegate::operator==(const FScriptDelegate& Other) const
{
    // Two separate BindNative calls with the same lambda are unequal. A native and a named
    // delegate differ too, as one pointer is null.
    if (Native || Other.Native)
    {
        return Native == Other.Native;
    }
    return Object == Other.Object && FunctionName == Other.FunctionName;
}

FString FScriptDelegate::ToString() const
{
    if (Native)
    {
        return "delegate(native)";
    }
    const UObject* Target = Object.Get();
    return "delegate(" + (Target ? Target->GetPathName() : FString("null")) + "." + FunctionName + ")";
}

void FMulticastScriptDelegate::AddUnique(const FScriptDelegate& Delegate)
{
    // Drop bindings whose object is gone so long-lived lists do not grow without bound.
    std::erase_if(InvocationList, [](const FScriptDelegate& Entry) { return !Entry.IsBound(); });
    if (Delegate.IsBound() && !Contains(Delegate))
    {
        InvocationList.push_back(Delegate);
    }
}

void FMulticastScriptDelegate::Remove(const FScriptDelegate& Delegate)
{
    std::erase(InvocationList, Delegate);
}

void FMulticastScriptDelegate::Remove(const UObject* Object, const FString& FunctionName)
{
    std::erase_if(InvocationList, [&](const FScriptDelegate& Entry)
                  { return Entry.IsBoundToObject(Object) && Entry.GetFunctionName() == FunctionName; });
}

void FMulticastScriptDelegate::RemoveAll(const UObject* Object)
{
    // Native entries stay, since they hold no object to match.
    std::erase_if(InvocationList,
                  [&](const FScriptDelegate& Entry) { return Entry.IsBoundToObject(Object); });
}

bool FMulticastScriptDelegate::IsBound() const
{
    for (const FScriptDelegate& Entry : InvocationList)
    {
        if (Entry.IsBound())
        {
            return true;
        }
    }
    return false;
}

bool FMulticastScriptDelegate::Contains(const FScriptDelegate& Delegate) const
{
    for (const FScriptDelegate& Entry : InvocationList)
    {
        if (Entry == Delegate)
        {
            return true;
        }
    }
    return false;
}

void FMulticastScriptDelegate::ProcessMulticastDelegate(const std::vector<FReflectedValue>& Args) const
{
    // A handler may change this list (or destroy its owner); walk a copy.
    const std::vector<FScriptDelegate> Snapshot = InvocationList;
    for (const FScriptDelegate& Entry : Snapshot)
    {
        // Tested right before each call, because an earlier handler may have destroyed this one's
        // object. An entry merely removed from the list meanwhile is still called from the
        // snapshot.
        if (Entry.IsBound())
        {
            // Each handler gets fresh arguments, so what one writes to them does not reach the
            // next.
            std::vector<FReflectedValue> CallArgs = Args;
            FString Error;
            // Passing Error keeps ProcessDelegate from logging the failure as well. The loop goes
            // on to the remaining handlers.
            if (!Entry.ProcessDelegate(CallArgs, nullptr, &Error))
            {
                UE_LOG(LogUObject, Warning, "Broadcast to %s failed: %s", Entry.ToString(), Error);
            }
        }
    }
}
