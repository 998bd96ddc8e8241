// UTransformProxy: one shared transform standing for a set of scene components. Setting it moves
// every component rigidly (or, in pivot mode, only re-derives their offsets from it). Game thread.
#pragma once
#include "CoreTypes.h"
#include "Delegates/DelegateCombinations.h"
#include "Math/Transform.h"
#include "UObject/Object.h"
#include "UObject/WeakObjectPtr.h"
#include <vector>

class USceneComponent;
class UTransformProxy;

DECLARE_MULTICAST_DELEGATE_TwoParams(FOnTransformChanged, UTransformProxy*, FTransform);
DECLARE_MULTICAST_DELEGATE_OneParam(FOnTransformEditSequence, UTransformProxy*);

class UTransformProxy : public UObject
{
    VELMORA_CLASS(UTransformProxy, UObject)

    // Adds the component; the shared transform becomes its transform (one object) or the
    // centroid of the objects' locations with identity rotation and unit scale.
    virtual void AddComponent(USceneComponent* Component, bool bModifyComponentOnTransform = true);
    virtual FTransform GetTransform() const { return SharedTransform; }
    // Moves the objects (or, in pivot mode, keeps them where they are) and notifies.
    virtual void SetTransform(const FTransform& Transform);
    // The same without the change notification.
    void SetTransformNoNotify(const FTransform& Transform);
    virtual void BeginTransformEditSequence();
    virtual void EndTransformEditSequence();
    virtual void BeginPivotEditSequence();
    virtual void EndPivotEditSequence();
    int32 GetNumObjects() const { return static_cast<int32>(Objects.size()); }
    // The components added, in order; dead ones read null.
    std::vector<USceneComponent*> GetComponents() const;

    // Rotate and scale each object about its own origin.
    bool bRotatePerObject = false;
    // Setting the transform moves the pivot only.
    bool bSetPivotMode = false;

    FOnTransformChanged OnTransformChanged;
    FOnTransformEditSequence OnBeginTransformEdit;
    FOnTransformEditSequence OnEndTransformEdit;
    FOnTransformEditSequence OnBeginPivotEdit;
    FOnTransformEditSequence OnEndPivotEdit;

protected:
    struct FRelativeObject
    {
        TWeakObjectPtr<USceneComponent> Component;
        bool bModifyComponentOnTransform = true;
        // The object's transform when the offsets were last derived.
        FTransform StartTransform;
        // StartTransform relative to InitialSharedTransform.
        FTransform RelativeTransform;
    };

    // Places every object from SharedTransform: rigidly by default.
    virtual void UpdateObjects();
    // Re-derives each object's start and relative transform from where it is now.
    void UpdateObjectTransforms();
    void UpdateSharedTransform();
    static void SetObjectTransform(FRelativeObject& Object, const FTransform& Transform);

    std::vector<FRelativeObject> Objects;
    FTransform SharedTransform;
    FTransform InitialSharedTransform;
};
