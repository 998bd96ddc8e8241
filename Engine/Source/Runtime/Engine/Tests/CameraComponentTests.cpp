/*
 * Checks that a camera's view can be set through functions called by name, and that the garbage
 * collector reaches materials held in its post-process settings. The first test runs a table that
 * pairs each call with a lambda reading the field back. The second roots a camera, collects
 * garbage and compares a material the camera refers to with one nobody refers to.
 */
#include "Camera/CameraComponent.h"

#include "Materials/Material.h"
#include "UObject/CoreStructs.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/ReflectedValue.h"
#include "UObject/WeakObjectPtr.h"

#include <gtest/gtest.h>

TEST(CameraComponent, ScriptsSetTheViewByName)
{
    UCameraComponent* Camera = NewObject<UCameraComponent>();
    struct FCase
    {
        const char* Function;
        FReflectedValue Argument;
        std::function<bool()> Stored;
    };
    // Numbers are passed as doubles and stored as floats; 60, 1.5 and 2048 are exact in both, so
    // == is enough. The enum is passed by its name.
    const FCase Cases[] = {
        {"SetFieldOfView", FReflectedValue(60.0), [&] { return Camera->FieldOfView == 60.f; }},
        {"SetAspectRatio", FReflectedValue(1.5), [&] { return Camera->AspectRatio == 1.5f; }},
        {"SetProjectionMode", FReflectedValue(FString("Orthographic")),
         [&] { return Camera->ProjectionMode == ECameraProjectionMode::Orthographic; }},
        {"SetOrthoWidth", FReflectedValue(2048.0), [&] { return Camera->OrthoWidth == 2048.f; }},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Function);
        std::vector<FReflectedValue> Args = {Case.Argument};
        FString Error;
        ASSERT_TRUE(Camera->CallFunctionByName(Case.Function, Args, nullptr, &Error)) << Error;
        EXPECT_TRUE(Case.Stored());
    }
}

TEST(CameraComponent, BlendablesKeepTheirMaterialsAlive)
{
    UCameraComponent* Camera = NewObject<UCameraComponent>();
    // The camera itself must survive the collection, or Blur would lose its only holder. The weak
    // pointers observe without keeping anything alive.
    Camera->AddToRoot();
    UMaterial* Blur = NewObject<UMaterial>();
    Camera->PostProcessSettings.WeightedBlendables.Array.push_back({1.f, Blur});
    TWeakObjectPtr<UMaterial> WeakBlur(Blur);
    UMaterial* Loose = NewObject<UMaterial>();
    TWeakObjectPtr<UMaterial> WeakLoose(Loose);
    CollectGarbage();
    EXPECT_TRUE(WeakBlur.IsValid()) << "reached through the camera's post-process settings";
    EXPECT_FALSE(WeakLoose.IsValid());
    Camera->RemoveFromRoot();
}
