// Small reflected types the script-driven bridge tests work on, and the host that runs them.
#pragma once
#include "ArrayBuffer.h"
#include "CoreTypes.h"
#include "UObject/DynamicDelegates.h"
#include "UObject/Object.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/PropertyTraits.h"
#include "UObject/WeakObjectPtr.h"
#include <map>
#include <set>
#include <vector>

class FScopedLogCapture;

enum class EBridgeMode : uint8
{
    Off = 0,
    Low = 1,
    High = 7,
};
VELMORA_DECLARE_ENUM(EBridgeMode);

struct FBridgePoint
{
    int32 X = 0;
    int32 Y = 0;
    FString Label;
};
VELMORA_DECLARE_STRUCT(FBridgePoint);

struct FBridgeRect
{
    FBridgePoint Min;
    FBridgePoint Max;
    EBridgeMode Mode = EBridgeMode::Off;
};
VELMORA_DECLARE_STRUCT(FBridgeRect);

DECLARE_DYNAMIC_DELEGATE_OneParam(FBridgeValueDelegate, int32, Value);
DECLARE_DYNAMIC_MULTICAST_DELEGATE_TwoParams(FBridgeEvent, const FString&, Name, int32, Count);
DECLARE_DYNAMIC_MULTICAST_DELEGATE(FBridgeFixedEvent);

class UBridgeTestNode : public UObject
{
    VELMORA_CLASS(UBridgeTestNode, UObject)

    int32 Add(int32 A, int32 B) const { return A + B; }
    FString Greet(const FString& Name, int32 Times, bool bShout) const;
    bool Split(const FBridgePoint& Point, int32& OutX, int32& OutY) const;
    void Scale(int32& Value, int32 Factor) const { Value *= Factor; }
    void Describe(const FBridgeRect& Rect, FString& OutText, FBridgePoint& OutCentre) const;
    FBridgePoint MakePoint(int32 X, int32 Y, const FString& Label) const { return {X, Y, Label}; }
    FBridgeRect MakeRect(const FBridgePoint& Min, const FBridgePoint& Max) const
    {
        return {Min, Max, EBridgeMode::High};
    }
    EBridgeMode NextMode(EBridgeMode Mode) const;
    std::vector<int32> Doubled(const std::vector<int32>& Values) const;
    std::vector<uint8> Reversed(const std::vector<uint8>& Bytes) const;
    int32 SumScores(const std::map<FString, int32>& Map) const;
    int64 Echo64(int64 Value) const { return Value; }
    uint8 EchoByte(uint8 Value) const { return Value; }
    UBridgeTestNode* GetSelf() { return this; }
    UObject* Pick(UObject* Object) const { return Object; }
    UClass* ClassOf(UObject* Object) const { return Object ? Object->GetClass() : nullptr; }
    void FireValue(int32 Value) const { OnValue.ExecuteIfBound(Value); }
    void FireEvent(const FString& Name, int32 Count) const { OnEvent.Broadcast(Name, Count); }
    int32 CountEventHandlers() const { return static_cast<int32>(OnEvent.GetInvocationList().size()); }
    void MarkDead() { MarkAsGarbage(); }
    void ThrowNative() const;
    static int32 Twice(int32 Value) { return Value * 2; }
    static FString Join(const FString& A, const FString& B) { return A + "+" + B; }
    // A native text of Count letters, for strings longer than script allows.
    static FString Letters(int64 Count) { return FString(static_cast<size_t>(Count), 'x'); }

    bool bFlag = false;
    int8 Tiny = 0;
    int32 Count = 0;
    int64 Wide = 0;
    uint8 Byte = 0;
    uint32 Unsigned = 0;
    float Ratio = 0.f;
    double Precise = 0.0;
    FString Title;
    EBridgeMode Mode = EBridgeMode::Off;
    FBridgePoint Point;
    FBridgeRect Rect;
    UBridgeTestNode* Next = nullptr;
    TWeakObjectPtr<UObject> Weak;
    TSubclassOf<UBridgeTestNode> NodeClass;
    std::vector<int32> Numbers;
    std::vector<uint8> Bytes;
    std::vector<FBridgePoint> Points;
    std::vector<UBridgeTestNode*> Children;
    std::set<FString> Tags;
    std::map<FString, int32> Scores;
    std::map<int32, FString> Names;
    FBridgeValueDelegate OnValue;
    FBridgeEvent OnEvent;
    FBridgeFixedEvent OnFixed;
    int32 Fixed = 5;

private:
    int32 Secret = 42;
};

class UBridgeTestLeaf : public UBridgeTestNode
{
    VELMORA_CLASS(UBridgeTestLeaf, UBridgeTestNode)

    int32 LeafDepth() const { return 2; }
    static int32 Twice(int32 Value) { return Value * 20; }
};

class UBridgeTestAbstract : public UObject
{
    VELMORA_CLASS(UBridgeTestAbstract, UObject)
    virtual void MustOverride() = 0;
};

// Script buffers in and out: views read in place, bytes handed back.
class UBridgeBufferNode : public UObject
{
    VELMORA_CLASS(UBridgeBufferNode, UObject)

    static int64 LengthOf(const FArrayBuffer& Buffer) { return Buffer.Data ? Buffer.Length : -1; }
    static int64 SumOf(const FArrayBuffer& Buffer);
    // The address the view points at, as a number, to show that no copy was made.
    static uint64 AddressOf(const FArrayBuffer& Buffer) { return reinterpret_cast<uint64>(Buffer.Data); }
    // Remembers where a view pointed; IsRemembered then tells whether a later view points there too.
    void Remember(const FArrayBuffer& Buffer) { Remembered = Buffer.Data; }
    bool IsRemembered(const FArrayBuffer& Buffer) const { return Buffer.Data && Buffer.Data == Remembered; }
    // Count bytes 0, 1, 2, ... (mod 256).
    static FArrayBufferValue Counting(int32 Count);
    static int64 ValueLength(const FArrayBufferValue& Value) { return Value.Num(); }

    FArrayBufferValue Stored;

private:
    const void* Remembered = nullptr;
};

// The named object "Host" of a script test run: which test to run, how it ended, and native
// services the scripts need (made objects, a tracked weak reference, the captured log).
class UBridgeTestHost : public UObject
{
    VELMORA_CLASS(UBridgeTestHost, UObject)

    void SetTestNames(const std::vector<FString>& Names) { TestNames = Names; }
    void Finish(const FString& InError);
    bool LogContains(const FString& Fragment) const;
    UBridgeTestNode* MakeNode() const { return NewObject<UBridgeTestNode>(); }
    void Track(UObject* Object) { Tracked = Object; }
    bool IsTrackedAlive() const { return Tracked.IsValid(); }
    void Collect() const;

    FString ModulePath;
    FString TestName;
    std::vector<FString> TestNames;
    FString Error;
    bool bFinished = false;
    // Not reflected: set by the fixture for LogContains.
    const FScopedLogCapture* Capture = nullptr;
    TWeakObjectPtr<UObject> Tracked;
};
