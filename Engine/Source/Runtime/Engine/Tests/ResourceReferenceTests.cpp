/*
 * Checks that the garbage collector follows the references between components, meshes, materials,
 * textures and volumes. Each case roots a holder, attaches a new object to it, collects, then
 * detaches and collects again, watching through a weak pointer. The second collection matters as
 * much as the first, because it proves that the holder's reference alone kept the object alive.
 * The parent of a material instance is tested separately, by unrooting the instance.
 */
#include "Components/StaticMeshComponent.h"
#include "Engine/PostProcessVolume.h"
#include "Engine/StaticMesh.h"
#include "Engine/Texture2D.h"
#include "Materials/Material.h"
#include "Materials/MaterialInstanceDynamic.h"

#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/WeakObjectPtr.h"

#include <gtest/gtest.h>

#include <functional>

// Each holder is rooted; the held object must survive a full collection only through the
// holder's reflected reference, and die once that reference is cleared.
TEST(ResourceReferences, HoldersKeepWhatTheyReferenceAlive)
{
    struct FCase
    {
        const char* Name;
        std::function<UObject*()> MakeHolder;
        // The result is a raw pointer the collector doesn't see, so between creation and the first
        // collection nothing but the holder protects the object.
        std::function<UObject*(UObject*)> Attach; // returns the held object
        std::function<void(UObject*)> Detach;
    };
    const FCase Cases[] = {
        {"component mesh", [] { return NewObject<UStaticMeshComponent>(); },
         [](UObject* Holder)
         {
             UStaticMesh* Mesh = NewObject<UStaticMesh>();
             static_cast<UStaticMeshComponent*>(Holder)->SetStaticMesh(Mesh);
             return Mesh;
         },
         [](UObject* Holder) { static_cast<UStaticMeshComponent*>(Holder)->SetStaticMesh(nullptr); }},
        {"component override material", [] { return NewObject<UStaticMeshComponent>(); },
         [](UObject* Holder)
         {
             UMaterial* Material = NewObject<UMaterial>();
             // This holder has no mesh, so the override at index 2 is kept without any mesh slot
             // to match it.
             static_cast<UStaticMeshComponent*>(Holder)->SetMaterial(2, Material);
             return Material;
         },
         [](UObject* Holder) { static_cast<UStaticMeshComponent*>(Holder)->SetMaterial(2, nullptr); }},
        {"mesh slot material", [] { return NewObject<UStaticMesh>(); },
         [](UObject* Holder)
         {
             UMaterial* Material = NewObject<UMaterial>();
             FStaticMaterial Slot;
             Slot.MaterialInterface = Material;
             // The slot goes straight into the array with no setter involved, so the collector has
             // to find the material inside an array of structs.
             static_cast<UStaticMesh*>(Holder)->GetStaticMaterials().push_back(Slot);
             return Material;
         },
         [](UObject* Holder) { static_cast<UStaticMesh*>(Holder)->GetStaticMaterials().clear(); }},
        {"instance texture parameter", [] { return UMaterialInstanceDynamic::Create(nullptr, nullptr); },
         [](UObject* Holder)
         {
             UTexture2D* Texture = UTexture2D::CreateTransient(1, 1);
             static_cast<UMaterialInstanceDynamic*>(Holder)->SetTextureParameterValue("Mask", Texture);
             return Texture;
         },
         [](UObject* Holder) { static_cast<UMaterialInstanceDynamic*>(Holder)->ClearParameterValues(); }},
        {"volume blendable", [] { return NewObject<APostProcessVolume>(); },
         [](UObject* Holder)
         {
             UMaterial* Material = NewObject<UMaterial>();
             // Here too the reference sits in a struct within an array, nested one level deeper in
             // the volume's settings.
             static_cast<APostProcessVolume*>(Holder)->Settings.WeightedBlendables.Array.push_back(
                 {1.f, Material});
             return Material;
         },
         [](UObject* Holder)
         { static_cast<APostProcessVolume*>(Holder)->Settings.WeightedBlendables.Array.clear(); }},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        UObject* Holder = Case.MakeHolder();
        // Nothing else refers to the holder; unrooted, it would be collected together with the
        // object it should protect.
        Holder->AddToRoot();
        UObject* Held = Case.Attach(Holder);
        // Observes the object without keeping it alive. After the second collection Held is
        // dangling, so just the weak pointer is asked.
        TWeakObjectPtr<UObject> WeakHeld(Held);
        CollectGarbage();
        EXPECT_TRUE(WeakHeld.IsValid());
        Case.Detach(Holder);
        CollectGarbage();
        EXPECT_FALSE(WeakHeld.IsValid());
        // Lets a later collection take the holder, so it doesn't stay rooted into the next case.
        Holder->RemoveFromRoot();
    }
}

TEST(ResourceReferences, InstanceKeepsItsParentAlive)
{
    UMaterial* Base = NewObject<UMaterial>();
    TWeakObjectPtr<UMaterial> WeakBase(Base);
    // Base is never rooted, so from here on the instance's parent reference is all that keeps it.
    UMaterialInstanceDynamic* Instance = UMaterialInstanceDynamic::Create(Base, nullptr);
    Instance->AddToRoot();
    CollectGarbage();
    EXPECT_TRUE(WeakBase.IsValid());
    // The parent isn't detached; dropping the root makes instance and parent unreachable together,
    // and a single collection must take the parent too.
    Instance->RemoveFromRoot();
    CollectGarbage();
    EXPECT_FALSE(WeakBase.IsValid());
}
