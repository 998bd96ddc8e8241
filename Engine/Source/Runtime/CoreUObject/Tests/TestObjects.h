// Small reflected types the object-system tests build their scenes from.
#pragma once
#include "UObject/DynamicDelegates.h"
#include "UObject/GarbageCollection.h"
#include "UObject/Object.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/PropertyTraits.h"
#include "UObject/WeakObjectPtr.h"
#include <map>
#include <set>
#include <string>
#include <vector>

enum class ETestColor : uint8
{
    Red = 0,
    Green = 1,
    Blue = 5,
};
VELMORA_DECLARE_ENUM(ETestColor);

struct FTestPoint
{
    int32 X = 0;
    int32 Y = 0;
};
VELMORA_DECLARE_STRUCT(FTestPoint);

struct FTestHolder
{
    UObject* Ref = nullptr;
    FString Label;
};
VELMORA_DECLARE_STRUCT(FTestHolder);

DECLARE_DYNAMIC_DELEGATE_OneParam(FTestValueDelegate, int32, Value);
DECLARE_DYNAMIC_MULTICAST_DELEGATE_TwoParams(FTestEvent, const FString&, Name, bool, bFlag);

// What the destruction hooks saw, in order; tests reset it.
struct FTestLifecycleLog
{
    std::vector<FString> Entries;
};
FTestLifecycleLog& GetTestLifecycleLog();

class UTestBase : public UObject
{
    VELMORA_CLASS(UTestBase, UObject)

    int32 Add(int32 A, int32 B) const { return A + B + Bias; }
    void Increment() { ++Counter; }
    static FString Describe(const FString& Prefix, int32 Number) { return Prefix + std::to_string(Number); }

    int32 Counter = 0;
    int32 Bias = 0;
    bool bLogDestruction = false;

protected:
    void BeginDestroy() override;
    void FinishDestroy() override;
};

class UTestNode : public UTestBase
{
    VELMORA_CLASS(UTestNode, UTestBase)

    bool SplitPoint(const FTestPoint& Point, int32& OutX, int32& OutY) const;
    // An out parameter ahead of an input, which a caller can only skip with a placeholder.
    void DoubleInto(int32& OutDoubled, int32 Value) const;
    FTestPoint MakePoint(int32 X, int32 Y) const { return {X, Y}; }
    ETestColor NextColor(ETestColor Color) const;
    FVector MoveBy(const FTransform& Transform, const FVector& Delta) const;
    void HandleValue(int32 Value) { LastValue = Value; }
    void HandleEvent(const FString& Name, bool bFlag);
    int32 GetSecret() const { return Secret; }
    void AddReferencedObjects(FReferenceCollector& Collector) override;

    UTestNode* Next = nullptr;
    std::vector<UObject*> Children;
    std::map<FString, UObject*> Named;
    std::set<UObject*> Members;
    std::map<UObject*, int32> Scores;
    FTestHolder Holder;
    TWeakObjectPtr<UObject> Weak;
    TSubclassOf<UTestBase> ClassRef;
    UClass* AnyClass = nullptr;
    ETestColor Color = ETestColor::Red;
    FTestPoint Point;
    FLinearColor Tint;
    std::vector<int32> Numbers;
    std::map<int32, FString> Labels;
    uint8 Small = 0;
    float Ratio = 0.f;
    FString Title;
    FTestValueDelegate OnValue;
    FTestEvent OnEvent;

    // Not reflected: reported through AddReferencedObjects.
    UObject* Native = nullptr;

    int32 LastValue = 0;
    std::vector<FString> EventsSeen;

private:
    int32 Secret = 7;
};

class UTestLeaf : public UTestNode
{
    VELMORA_CLASS(UTestLeaf, UTestNode)
};

// Asks for a collection while being destroyed, as an owner that shuts scripts down does.
class UTestCollectOnDestroy : public UObject
{
    VELMORA_CLASS(UTestCollectOnDestroy, UObject)

protected:
    void BeginDestroy() override;
};

class UTestAbstract : public UObject
{
    VELMORA_CLASS(UTestAbstract, UObject)
    virtual void MustOverride() = 0;
};

// A native interface first in the base list: UObject is not at offset 0 of the object.
struct FTestNativeMixin
{
    virtual ~FTestNativeMixin() = default;
    int64 MixinPadding[3] = {1, 2, 3};
};

class UTestMixed : public FTestNativeMixin, public UObject
{
    VELMORA_CLASS(UTestMixed, UObject)

    int32 Scale(int32 Value) const { return Value * Factor; }

    int32 Factor = 3;
    UObject* Ref = nullptr;
};

// Stands in for the engine's world: GetWorld answers itself.
class UWorld : public UObject
{
    VELMORA_CLASS(UWorld, UObject)
    UWorld* GetWorld() const override { return const_cast<UWorld*>(this); }
};
