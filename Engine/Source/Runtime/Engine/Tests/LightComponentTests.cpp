/*
 * Checks that light components store what their setters receive and announce render state changes
 * through one delegate shared by all lights. A recorder subscribes to that delegate, keeps the
 * changes of a single light and hands them over in batches, so a test can act, take the batch and
 * compare it with an exact list. Registration decides what is announced: an unregistered light
 * stays silent, registering gives Created, a changed setting gives Dirty and destroying the actor
 * gives Destroyed. The remaining test covers colour storage and intensity units on a light that
 * belongs to no world.
 */
#include "Components/LightComponent.h"
#include "Components/SkyLightComponent.h"

#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "UObject/CoreStructs.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/ReflectedValue.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace
{
// Counts the announcements of one light.
class FLightRecorder
{
public:
    // The subscribed lambda captures this, so a recorder must stay at the address where it was
    // built. A copy would also share the handle, and its destructor would unsubscribe the
    // original.
    explicit FLightRecorder(const ULightComponentBase* InWatched) : Watched(InWatched)
    {
        Handle = FLightRenderStateDelegates::OnRenderStateChanged.AddLambda(
            [this](ULightComponentBase* Light, ERenderStateChange Change)
            {
                // The delegate fires for every light in the process, so changes of other lights
                // are filtered out by address. The pointer is compared but not dereferenced.
                if (Light == Watched)
                {
                    Changes.push_back(Change);
                }
            });
    }
    // Without this the delegate would keep a lambda pointing at a dead recorder and call it on the
    // next light change.
    ~FLightRecorder() { FLightRenderStateDelegates::OnRenderStateChanged.Remove(Handle); }
    // Returns the changes gathered since the previous call and leaves the list empty, so each
    // check sees just what happened after the one before it.
    std::vector<ERenderStateChange> Take() { return std::exchange(Changes, {}); }

private:
    const ULightComponentBase* Watched;
    FDelegateHandle Handle;
    std::vector<ERenderStateChange> Changes;
};

// Spawns an actor whose root is a registered light of class T.
template <class T> T* SpawnLight(UWorld* World)
{
    AActor* Actor = World->SpawnActor<AActor>();
    T* Light = NewObject<T>(Actor);
    // The light becomes the root before it is registered. Registration is what gives it a render
    // state, and the setters announce nothing without one.
    Actor->SetRootComponent(Light);
    Light->RegisterComponent();
    return Light;
}
} // namespace

TEST(LightComponent, SettersStoreAndAnnounceChanges)
{
    UWorld* World = UWorld::CreateWorld(EWorldType::Game, "Lights");
    UPointLightComponent* Point = SpawnLight<UPointLightComponent>(World);
    USpotLightComponent* Spot = SpawnLight<USpotLightComponent>(World);
    URectLightComponent* Rect = SpawnLight<URectLightComponent>(World);
    UDirectionalLightComponent* Sun = SpawnLight<UDirectionalLightComponent>(World);
    USkyLightComponent* Sky = SpawnLight<USkyLightComponent>(World);

    struct FCase
    {
        const char* Name;
        ULightComponentBase* Light;
        std::function<void()> Set;
        std::function<bool()> Stored;
        // False for the rows whose repeated call is not checked for silence, namely visibility and
        // movement.
        bool bRepeatIsSilent = true;
    };
    // Several rows share a light and run in order, so a row sees the values left by earlier ones.
    // Each value must differ from what the light holds at that point, because an equal value is
    // not announced: the 0 for the barn door length works because the light starts with another
    // length. The lambdas capture the local light pointers by reference and must not outlive this
    // function.
    const FCase Cases[] = {
        {"intensity", Point, [&] { Point->SetIntensity(8.f); }, [&] { return Point->Intensity == 8.f; }},
        {"attenuation", Point, [&] { Point->SetAttenuationRadius(250.f); },
         [&] { return Point->AttenuationRadius == 250.f; }},
        {"source radius", Point, [&] { Point->SetSourceRadius(5.f); },
         [&] { return Point->SourceRadius == 5.f; }},
        {"source length", Point, [&] { Point->SetSourceLength(30.f); },
         [&] { return Point->SourceLength == 30.f; }},
        {"inner cone", Spot, [&] { Spot->SetInnerConeAngle(20.f); },
         [&] { return Spot->InnerConeAngle == 20.f; }},
        {"outer cone", Spot, [&] { Spot->SetOuterConeAngle(30.f); },
         [&] { return Spot->OuterConeAngle == 30.f; }},
        {"rect width", Rect, [&] { Rect->SetSourceWidth(120.f); },
         [&] { return Rect->SourceWidth == 120.f; }},
        {"rect height", Rect, [&] { Rect->SetSourceHeight(40.f); },
         [&] { return Rect->SourceHeight == 40.f; }},
        {"barn door angle", Rect, [&] { Rect->SetBarnDoorAngle(45.f); },
         [&] { return Rect->BarnDoorAngle == 45.f; }},
        {"barn door length", Rect, [&] { Rect->SetBarnDoorLength(0.f); },
         [&] { return Rect->BarnDoorLength == 0.f; }},
        {"cast shadows", Sun, [&] { Sun->SetCastShadows(false); }, [&] { return !Sun->CastShadows; }},
        {"affects world", Sun, [&] { Sun->SetAffectsWorld(false); }, [&] { return !Sun->bAffectsWorld; }},
        {"temperature", Sun, [&] { Sun->SetTemperature(3200.f); },
         [&] { return Sun->Temperature == 3200.f; }},
        {"use temperature", Sun, [&] { Sun->SetUseTemperature(true); }, [&] { return Sun->bUseTemperature; }},
        {"source angle", Sun, [&] { Sun->SetLightSourceAngle(2.f); },
         [&] { return Sun->LightSourceAngle == 2.f; }},
        {"sky real time", Sky, [&] { Sky->SetRealTimeCapture(true); }, [&] { return Sky->bRealTimeCapture; }},
        {"hidden", Spot, [&] { Spot->SetVisibility(false); }, [&] { return !Spot->IsVisible(); }, false},
        {"moved", Rect, [&] { Rect->SetWorldLocation(FVector(0, 0, 300)); },
         [&] { return Rect->GetComponentLocation() == FVector(0, 0, 300); }, false},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // Built anew for each row and destroyed at the end of the iteration, so only one recorder
        // is subscribed at a time and no changes carry over to the next row.
        FLightRecorder Recorder(Case.Light);
        // Registration or an earlier row may have left the flag set. Clearing it first makes the
        // later check prove that this row's setter raised it.
        Case.Light->ClearRenderStateDirty();
        Case.Set();
        EXPECT_TRUE(Case.Stored());
        // The whole list is compared, so a setter that announces twice for one change fails just
        // like one that stays silent.
        EXPECT_EQ(Recorder.Take(), std::vector<ERenderStateChange>{ERenderStateChange::Dirty});
        EXPECT_TRUE(Case.Light->IsRenderStateDirty());
        if (Case.bRepeatIsSilent)
        {
            // Setting the same value again changes nothing the renderer shows.
            Case.Set();
            EXPECT_TRUE(Recorder.Take().empty());
        }
    }
    World->CleanupWorld();
}

TEST(LightComponent, ColourAndUnits)
{
    UPointLightComponent* Point = NewObject<UPointLightComponent>();
    Point->SetLightColor(FLinearColor(0.5f, 0.f, 1.f, 1.f));
    // The sRGB curve takes linear 0.5 to about 0.7354, and 0.7354 * 255 = 187.5 rounds to 188. The
    // end points 0 and 1 are unchanged by the curve and give 0 and 255.
    EXPECT_EQ(Point->LightColor, FColor(188, 0, 255, 255)) << "stored as sRGB bytes";
    // Reading back does not return 0.5 exactly because the colour is held in bytes: 188 / 255 =
    // 0.7373, which decodes to 0.5029.
    EXPECT_NEAR(Point->GetLightColor().R, 0.5029f, 1e-4f);
    Point->SetLightColor(FLinearColor(0.5f, 0.f, 1.f, 1.f), false);
    // With the curve switched off, 0.5 * 255 = 127.5 and the fraction is dropped, giving 127.
    EXPECT_EQ(Point->LightColor, FColor(127, 0, 255, 255));

    Point->SetIntensity(1700.f);
    Point->SetIntensityUnits(ELightUnits::Lumens);
    EXPECT_EQ(Point->IntensityUnits, ELightUnits::Lumens);
    EXPECT_EQ(Point->Intensity, 1700.f) << "changing the unit keeps the number";

    // Scripts pass the unit as the enumerator's name, and the reflected call turns that text into
    // the enum value.
    std::vector<FReflectedValue> Args = {FReflectedValue(FString("Candelas"))};
    FString Error;
    ASSERT_TRUE(Point->CallFunctionByName("SetIntensityUnits", Args, nullptr, &Error)) << Error;
    EXPECT_EQ(Point->IntensityUnits, ELightUnits::Candelas);
    std::vector<FReflectedValue> Bad = {FReflectedValue(FString("Lux"))};
    // A name the setter cannot take makes the call fail before anything is stored, so the unit
    // from the previous call remains.
    EXPECT_FALSE(Point->CallFunctionByName("SetIntensityUnits", Bad, nullptr, &Error));
    EXPECT_EQ(Point->IntensityUnits, ELightUnits::Candelas);
}

TEST(LightComponent, RenderStateFollowsRegistration)
{
    UWorld* World = UWorld::CreateWorld(EWorldType::Game, "LightRegistration");
    AActor* Actor = World->SpawnActor<AActor>();
    USpotLightComponent* Spot = NewObject<USpotLightComponent>(Actor);
    Actor->SetRootComponent(Spot);
    // Subscribed before the light is registered, since the Created announcement would otherwise be
    // missed.
    FLightRecorder Recorder(Spot);
    Spot->SetOuterConeAngle(10.f);
    EXPECT_TRUE(Recorder.Take().empty()) << "an unregistered light has nothing to update";
    Spot->RegisterComponent();
    // Exactly one entry is expected: the angle set before registration is part of the new state
    // and does not add a Dirty.
    EXPECT_EQ(Recorder.Take(), std::vector<ERenderStateChange>{ERenderStateChange::Created});
    World->DestroyActor(Actor);
    EXPECT_EQ(Recorder.Take(), std::vector<ERenderStateChange>{ERenderStateChange::Destroyed});
    World->CleanupWorld();
}
