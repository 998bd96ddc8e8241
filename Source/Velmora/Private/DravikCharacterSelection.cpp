// The pawn's gizmo input and selection: the per-frame pointer input, click picking, the selection
// record and its notifications, and the move-collision refresh by reflected name.
#include "DravikCharacter.h"

#include "Light/LightEditorIconWidgetComponent.h"

#include "MultiSelectionBoxActor.h"
#include "RTGizmoSubsystem.h"
#include "RuntimeGizmoTypes.h"

#include "CollisionQueryParams.h"
#include "Components/PrimitiveComponent.h"
#include "Components/StaticMeshComponent.h"
#include "Engine/GameInstance.h"
#include "Engine/GameViewportClient.h"
#include "Engine/HitResult.h"
#include "Engine/LocalPlayer.h"
#include "Engine/World.h"
#include "GameFramework/PlayerController.h"
#include "Kismet/GameplayStatics.h"
#include "SceneView.h"
#include "String/StringUtils.h"
#include "UObject/Class.h"
#include "UObject/ObjectGlobals.h"

#include <algorithm>

namespace
{
// Tag prefixes of the form "Name:value" that FindActorTagValue looks for on an actor. The first
// decides whether the actor can be selected, the other two form the groups that a click selects
// together.
const FString GizmoSelectablePrefix = "GizmoSelectable:";
const FString RoomNamePrefix = "RoomName:";
const FString CabinetNamePrefix = "CabinetName:";

// Accepts null as well as destroyed actors, so callers may pass the result of a weak pointer's
// Get() without a check of their own.
bool Live(const AActor* Actor)
{
    return IsValid(Actor);
}

// Text made up of blanks alone yields an empty string. Otherwise both ends are cut and inner
// blanks stay, so " a b " becomes "a b".
FString TrimBlanks(const FString& Text)
{
    const size_t First = Text.find_first_not_of(" \t\r\n");
    if (First == FString::npos)
    {
        return FString();
    }
    return Text.substr(First, Text.find_last_not_of(" \t\r\n") - First + 1);
}

// Actor must not be null, since it is dereferenced without a check; CollectSearchTypeActors tests
// it beforehand. The class is looked up by path at run time, so this file needs no header from the
// module that defines it.
bool IsQMStaticMeshActor(const AActor* Actor)
{
    static const FString Path = "/Script/WebImportServer.QMStaticMeshActor";
    const UClass* Class = static_cast<const UClass*>(StaticFindObject(UClass::StaticClass(), nullptr, Path));
    if (Class)
    {
        return Actor->GetClass()->IsChildOf(Class);
    }
    // When the lookup by path finds nothing, the actor's class chain is walked and compared by
    // bare name. Subclasses therefore still match, as they do with IsChildOf.
    for (const UClass* Walk = Actor->GetClass(); Walk; Walk = Walk->GetSuperClass())
    {
        if (Walk->GetName() == "QMStaticMeshActor")
        {
            return true;
        }
    }
    return false;
}

void SetIconSelectedOn(AActor* Actor, bool bSelected)
{
    if (!Live(Actor))
    {
        return;
    }
    std::vector<ULightEditorIconWidgetComponent*> Icons;
    Actor->GetComponents(Icons);
    for (ULightEditorIconWidgetComponent* Icon : Icons)
    {
        Icon->SetIconSelected(bSelected);
    }
}
} // namespace

// Null when the pawn has no world or the world has no such subsystem; the callers here check for
// that before using the result.
URTGizmoSubsystem* ADravikCharacter::GetRuntimeGizmoSubsystem() const
{
    const UWorld* World = GetWorld();
    return World ? World->GetSubsystem<URTGizmoSubsystem>() : nullptr;
}

bool ADravikCharacter::IsLightActor(const AActor* Actor)
{
    return Live(Actor) && (Actor->ActorHasTag(RTGizmoNames::PointLightTag) ||
                           Actor->ActorHasTag(RTGizmoNames::SpotLightTag) ||
                           Actor->ActorHasTag(RTGizmoNames::RectAreaLightTag));
}

// The prefix matches in any letter case, while the value comes back untouched, with its case and
// blanks: "roomname:Kitchen " gives "Kitchen ". The first matching tag wins. OutValue is emptied
// first, so a failed search never leaves an older value behind.
bool ADravikCharacter::FindActorTagValue(const AActor* Actor, const FString& Prefix, FString& OutValue)
{
    OutValue.clear();
    if (!Live(Actor))
    {
        return false;
    }
    for (const FString& Tag : Actor->Tags)
    {
        if (StringUtils::StartsWith(Tag, Prefix, ESearchCase::IgnoreCase))
        {
            OutValue = Tag.substr(Prefix.size());
            return true;
        }
    }
    return false;
}

// Gatekeeper for picking, grouping and selecting. The pawn itself and actors without a root
// component are refused. An actor with no tag for this is selectable; one that has the tag needs
// "true" or "1" after trimming, so "GizmoSelectable: TRUE" passes while "GizmoSelectable:yes" does
// not.
bool ADravikCharacter::GetIsRuntimeGizmoSelectable(AActor* Actor) const
{
    if (!Live(Actor) || Actor == this || !Actor->GetRootComponent())
    {
        return false;
    }
    FString Value;
    if (FindActorTagValue(Actor, GizmoSelectablePrefix, Value))
    {
        Value = TrimBlanks(Value);
        return StringUtils::Equals(Value, "true", ESearchCase::IgnoreCase) || Value == "1";
    }
    return true;
}

bool ADravikCharacter::IsActorSelectedInRuntimeGizmo(AActor* Actor) const
{
    // Without this test a null Actor would match any recorded entry whose actor has been
    // destroyed, because such a weak pointer also yields null.
    if (!Live(Actor))
    {
        return false;
    }
    return std::any_of(RuntimeGizmoTargets.begin(), RuntimeGizmoTargets.end(),
                       [Actor](const TWeakObjectPtr<AActor>& Entry) { return Entry.Get() == Actor; });
}

// Turns the weak record into a usable list: dead, unselectable and repeated entries drop out and
// the order is kept. If nothing is left, the primary target stands in, provided it is still
// selectable. Commands and notifications work from this list and not from the raw record.
std::vector<AActor*> ADravikCharacter::GetEffectiveRuntimeGizmoTargets() const
{
    std::vector<AActor*> Result;
    for (const TWeakObjectPtr<AActor>& Entry : RuntimeGizmoTargets)
    {
        AActor* Actor = Entry.Get();
        if (GetIsRuntimeGizmoSelectable(Actor) &&
            std::find(Result.begin(), Result.end(), Actor) == Result.end())
        {
            Result.push_back(Actor);
        }
    }
    if (Result.empty())
    {
        AActor* Primary = RuntimeGizmoTarget.Get();
        if (GetIsRuntimeGizmoSelectable(Primary))
        {
            Result.push_back(Primary);
        }
    }
    return Result;
}

int32 ADravikCharacter::GetRuntimeGizmoActiveAxis() const
{
    const URTGizmoSubsystem* Gizmo = GetRuntimeGizmoSubsystem();
    // Without a subsystem the answer is -1, which lies outside the axis range 0 to 2 that the drag
    // reports use.
    return Gizmo ? Gizmo->ActiveAxisIndex : -1;
}

bool ADravikCharacter::IsRuntimeGizmoEnabled() const
{
    const URTGizmoSubsystem* Gizmo = GetRuntimeGizmoSubsystem();
    return Gizmo && Gizmo->IsEnabled();
}

bool ADravikCharacter::IsRuntimeGizmoShown() const
{
    const URTGizmoSubsystem* Gizmo = GetRuntimeGizmoSubsystem();
    return Gizmo && Gizmo->IsEnabled() && Gizmo->HasTargets();
}

bool ADravikCharacter::GetRuntimeGizmoMoveCollisionEnabled() const
{
    const URTGizmoSubsystem* Gizmo = GetRuntimeGizmoSubsystem();
    return Gizmo && Gizmo->GetMoveCollisionEnabled();
}

void ADravikCharacter::SetRuntimeGizmoMoveCollisionEnabled(bool bEnable)
{
    if (URTGizmoSubsystem* Gizmo = GetRuntimeGizmoSubsystem())
    {
        Gizmo->SetMoveCollisionEnabled(bEnable);
    }
}

// Listeners hear of the end only if a drag was flagged, so repeated calls are harmless. The flag
// drops before the broadcast, so a listener that calls back in here does not trigger a second one.
void ADravikCharacter::EndDrag()
{
    if (bRuntimeGizmoIsDragging)
    {
        bRuntimeGizmoIsDragging = false;
        OnRuntimeGizmoDragEnd.Broadcast(false);
    }
}

void ADravikCharacter::DestroyMultiSelectionBox()
{
    if (MultiSelectionBoxActor)
    {
        // The box may have been destroyed elsewhere, so Destroy is called only on a valid actor.
        // The pointer is cleared in both cases.
        if (IsValid(MultiSelectionBoxActor))
        {
            MultiSelectionBoxActor->Destroy();
        }
        MultiSelectionBoxActor = nullptr;
    }
}

bool ADravikCharacter::SetRuntimeGizmoEnabled(bool bEnable)
{
    URTGizmoSubsystem* Gizmo = GetRuntimeGizmoSubsystem();
    if (!Gizmo)
    {
        return false;
    }
    if (!bEnable && Gizmo->IsEnabled())
    {
        // The selection is cleared while the subsystem is still enabled, which also removes
        // highlights and the selection box. ProcessRuntimeGizmoInput drops the record of a
        // disabled gizmo too, but it does not touch those.
        ClearRuntimeGizmoSelection();
        return Gizmo->SetEnabled(false);
    }
    const bool bResult = Gizmo->SetEnabled(bEnable);
    if (bEnable && bResult)
    {
        // A freshly enabled gizmo starts without an active axis, held button or running drag, so a
        // press made before enabling cannot act on it.
        Gizmo->ResetActiveAxis();
        bLeftMouseDown = false;
        bLeftMousePressed = false;
        EndDrag();
    }
    return bResult;
}

// The type sets how far a click spreads: 0 takes the room, 1 the cabinet within the room, and
// other values just the clicked actor. A real change drops the selection, since it was gathered
// under the old rule.
void ADravikCharacter::SetSearchType(int32 InType)
{
    if (InType != SearchType)
    {
        ClearRuntimeGizmoSelection();
        SearchType = InType;
    }
}

// Discards the current press and swallows the next one. OnLeftMouseButtonPressed resets the flag
// when it uses it, so exactly one press is lost.
void ADravikCharacter::SuppressNextRuntimeGizmoSelection()
{
    bLeftMouseDown = false;
    bLeftMousePressed = false;
    bSuppressNextSelection = true;
}

// Expands a clicked actor into the group that is selected with it. An empty result is possible,
// and ProcessRuntimeGizmoInput answers it by clearing the selection.
std::vector<AActor*> ADravikCharacter::CollectSearchTypeActors(AActor* ClickedActor) const
{
    if (!GetIsRuntimeGizmoSelectable(ClickedActor))
    {
        return {};
    }
    // Lights and these mesh actors are picked singly whatever the search type, so they skip the
    // walk over the world's actors.
    if (IsLightActor(ClickedActor) || IsQMStaticMeshActor(ClickedActor))
    {
        return {ClickedActor};
    }
    if (SearchType != 0 && SearchType != 1)
    {
        return {ClickedActor};
    }
    FString ClickedRoom, ClickedCabinet;
    FindActorTagValue(ClickedActor, RoomNamePrefix, ClickedRoom);
    const bool bClickedHasCabinet = FindActorTagValue(ClickedActor, CabinetNamePrefix, ClickedCabinet);
    const bool bClickedHasRoom = FindActorTagValue(ClickedActor, RoomNamePrefix, ClickedRoom);
    std::vector<AActor*> All;
    UGameplayStatics::GetAllActorsOfClass(this, AActor::StaticClass(), All);
    std::vector<AActor*> Result;
    for (AActor* Actor : All)
    {
        if (!GetIsRuntimeGizmoSelectable(Actor))
        {
            continue;
        }
        FString Room, Cabinet;
        const bool bHasRoom = FindActorTagValue(Actor, RoomNamePrefix, Room);
        if (SearchType == 0)
        {
            // Room values are compared exactly, unlike the tag prefix: "RoomName:Hall" and
            // "RoomName:hall" are two rooms.
            if (bHasRoom && Room == ClickedRoom)
            {
                Result.push_back(Actor);
            }
        }
        else if (bHasRoom && bClickedHasRoom && bClickedHasCabinet &&
                 FindActorTagValue(Actor, CabinetNamePrefix, Cabinet) && Room == ClickedRoom &&
                 Cabinet == ClickedCabinet)
        {
            Result.push_back(Actor);
        }
    }
    return Result;
}

// Takes the first thing that blocks the visibility channel. If that hit is not selectable the
// result is null; the trace does not go on to look for something behind it.
AActor* ADravikCharacter::PickRuntimeGizmoActorUnderCursor(const FVector& RayOrigin,
                                                           const FVector& RayDirection) const
{
    UWorld* World = GetWorld();
    if (!World)
    {
        return nullptr;
    }
    FCollisionQueryParams Params;
    Params.TraceTag = "RuntimeGizmoSelect";
    Params.bTraceComplex = true;
    // The ray starts at the view, where the pawn's own collision could otherwise be the first hit.
    Params.AddIgnoredActor(this);
    FHitResult Hit;
    if (!World->LineTraceSingleByChannel(Hit, RayOrigin, RayOrigin + RayDirection * 1000000.0, ECC_Visibility,
                                         Params))
    {
        return nullptr;
    }
    AActor* Actor = Hit.GetActor();
    return GetIsRuntimeGizmoSelectable(Actor) ? Actor : nullptr;
}

// Hands the gizmo the current view before it is hit-tested. False means some link from controller
// to viewport is missing or no view could be computed, and the caller then skips pointer work for
// the frame.
bool ADravikCharacter::UpdateRuntimeGizmoView(APlayerController* Controller) const
{
    URTGizmoSubsystem* Gizmo = GetRuntimeGizmoSubsystem();
    ULocalPlayer* Player = Controller ? Controller->GetLocalPlayer() : nullptr;
    const UGameInstance* Instance = Player ? Player->GetGameInstance() : nullptr;
    UGameViewportClient* Client = Instance ? Instance->GetGameViewportClient() : nullptr;
    FViewport* Viewport = Client ? Client->GetViewport() : nullptr;
    if (!Gizmo || !Viewport || !GetWorld())
    {
        return false;
    }
    FSceneViewFamily Family;
    FSceneView View;
    if (!Player->CalcSceneView(View, &Family, Viewport))
    {
        return false;
    }
    Family.TargetSize = FIntPoint(View.UnscaledViewRect.Width(), View.UnscaledViewRect.Height());
    // The family holds a pointer to a local view, so both are good only until this function
    // returns.
    Family.Views = {&View};
    URTGizmoSubsystem::ComputeGizmoViewFOVDegrees(Gizmo, View);
    return true;
}

// Per-frame step that consumes what the mouse handlers recorded. The gizmo gets the press first;
// only a press it does not take goes on to actor picking. The early exits differ: leaving editor
// mode resets the selection, blocked input keeps it, and a disabled or absent gizmo drops the
// record.
void ADravikCharacter::ProcessRuntimeGizmoInput()
{
    if (!IsEditorModeActive())
    {
        ResetRuntimeGizmoSelection();
        return;
    }
    URTGizmoSubsystem* Gizmo = GetRuntimeGizmoSubsystem();
    if (bBlockInput || IsSettingMaterialActive())
    {
        if (Gizmo)
        {
            Gizmo->ResetActiveAxis();
        }
        bLeftMouseDown = false;
        bLeftMousePressed = false;
        return;
    }
    if (!GetWorld() || !Gizmo || !Gizmo->IsEnabled())
    {
        // The last notified list counts as well, because a selected actor may have died while
        // listeners still believe it is selected. The state is read before it is wiped.
        const bool bHadSelection =
            RuntimeGizmoTarget.IsValid() || !RuntimeGizmoTargets.empty() || !LastNotifiedSelection.empty();
        RuntimeGizmoTarget.Reset();
        RuntimeGizmoTargets.clear();
        bLeftMouseDown = false;
        bLeftMousePressed = false;
        if (bHadSelection)
        {
            NotifyRuntimeGizmoSelectionChanged();
        }
        return;
    }
    APlayerController* Controller = GetController();
    float MouseX = 0, MouseY = 0;
    FVector Origin, Direction;
    // The order matters, as each step runs only if the one before succeeded: the view is
    // refreshed, then the cursor read, then turned into a world ray. If any fails, a pending press
    // is dropped at the end.
    if (Controller && UpdateRuntimeGizmoView(Controller) && Controller->GetMousePosition(MouseX, MouseY) &&
        Controller->DeprojectMousePositionToWorld(Origin, Direction))
    {
        const double LengthSquared = Direction.SizeSquared();
        if (LengthSquared != 1.0)
        {
            // Scales the ray to unit length, so (0,3,4) with squared length 25 becomes
            // (0,0.6,0.8). A direction too short to divide by becomes zero.
            Direction = LengthSquared >= 1e-8 ? Direction / std::sqrt(LengthSquared) : FVector::ZeroVector;
        }
        // Read before the hit test, which may start an interaction. Comparing the two states
        // reports the drag's begin once and not on every frame of it.
        const bool bWasInteracting = Gizmo->IsGizmoInteracting();
        const auto Down = [Controller](const char* A, const char* B)
        { return Controller->IsInputKeyDown(FKey(A)) || Controller->IsInputKeyDown(FKey(B)); };
        const bool bShift = Down("LeftShift", "RightShift");
        const bool bControl = Down("LeftControl", "RightControl");
        const bool bAlt = Down("LeftAlt", "RightAlt");
        const bool bCommand = Down("LeftCommand", "RightCommand");
        // A press released within the same frame selects; handing it to the gizmo would start a drag
        // whose release has already gone by.
        const bool bGizmoPress = bLeftMousePressed && bLeftMouseDown;
        const bool bTook = Gizmo->HitTestAxis(Origin, Direction, FVector2D(MouseX, MouseY), bGizmoPress,
                                              bLeftMouseDown, false, bShift, bControl, bAlt, bCommand);
        if (bTook && !bWasInteracting)
        {
            ReportRuntimeGizmoDragBegin();
        }
        if (bRuntimeGizmoIsDragging && Gizmo->IsGizmoInteracting() && RuntimeGizmoTarget.IsValid())
        {
            ReportRuntimeGizmoDragDelta();
            if (RuntimeGizmoTargets.size() > 1)
            {
                // The box follows the group while it is dragged. Lights are left out, so they do
                // not stretch it.
                std::vector<TWeakObjectPtr<AActor>> Boxed;
                for (const TWeakObjectPtr<AActor>& Entry : RuntimeGizmoTargets)
                {
                    if (Entry.IsValid() && !IsLightActor(Entry.Get()))
                    {
                        Boxed.push_back(Entry);
                    }
                }
                AMultiSelectionBoxActor::UpdateMultiSelectionBox(GetWorld(), Boxed, MultiSelectionBoxActor);
            }
        }
        // Picking happens only for a fresh press that the gizmo neither took nor is busy with.
        // Control toggles the hit group, a plain click replaces the selection, and a plain click
        // on nothing clears it. Control over nothing leaves everything as it is.
        if (bLeftMousePressed && !bTook && !Gizmo->IsGizmoInteracting())
        {
            const bool bControlNow = Down("LeftControl", "RightControl");
            AActor* Actor = PickRuntimeGizmoActorUnderCursor(Origin, Direction);
            if (Actor && bControlNow)
            {
                ToggleRuntimeGizmoSelection(Actor);
            }
            else if (Actor)
            {
                const std::vector<AActor*> List = CollectSearchTypeActors(Actor);
                if (!List.empty())
                {
                    ShowRuntimeGizmoForActors(List);
                }
                else
                {
                    ClearRuntimeGizmoSelection();
                }
            }
            else if (!bControlNow)
            {
                ClearRuntimeGizmoSelection();
            }
        }
    }
    // A press is offered for one frame only; left set, it would pick again on the next.
    bLeftMousePressed = false;
}

// Records the press for ProcessRuntimeGizmoInput and selects nothing itself. A suppressed press is
// used up first, even while input is blocked.
void ADravikCharacter::OnLeftMouseButtonPressed()
{
    if (bSuppressNextSelection)
    {
        bLeftMouseDown = false;
        bLeftMousePressed = false;
        bSuppressNextSelection = false;
        return;
    }
    if (IsSettingMaterialActive() || bBlockInput)
    {
        if (URTGizmoSubsystem* Gizmo = GetRuntimeGizmoSubsystem())
        {
            Gizmo->ResetActiveAxis();
        }
        bLeftMouseDown = false;
        bLeftMousePressed = false;
        return;
    }
    // Collision is refreshed before the press is recorded, so the later hit test and picking work
    // against up-to-date actors.
    RefreshWorldGizmoMoveCollision();
    bLeftMouseDown = true;
    bLeftMousePressed = true;
}

void ADravikCharacter::OnLeftMouseButtonReleased()
{
    if (URTGizmoSubsystem* Gizmo = GetRuntimeGizmoSubsystem())
    {
        Gizmo->IsCollisionProxyActive();
        Gizmo->ResetActiveAxis();
    }
    // A press not yet processed stays pending, so a click inside one frame still selects.
    bLeftMouseDown = false;
}

void ADravikCharacter::OnEscapePressed()
{
    ClearRuntimeGizmoSelection();
}

// Core of a single selection, without highlight or drag handling, which SelectRuntimeGizmoActor
// adds. The record changes only after the subsystem accepts the actor, so a refusal leaves the old
// one standing. Null is allowed and returns false.
bool ADravikCharacter::SelectRuntimeGizmoActorInternal(AActor* Actor)
{
    URTGizmoSubsystem* Gizmo = GetRuntimeGizmoSubsystem();
    if (!IsEditorModeActive() || !Gizmo || !Gizmo->IsEnabled() || !GetIsRuntimeGizmoSelectable(Actor))
    {
        return false;
    }
    RefreshWorldGizmoMoveCollision();
    RefreshGizmoMoveCollisionFor(Actor);
    if (!Gizmo->SelectActor(Actor))
    {
        return false;
    }
    RuntimeGizmoTarget = Actor;
    RuntimeGizmoTargets = {Actor};
    const uint8 Mode = Gizmo->GetTransformMode();
    // A single light in move or rotate mode (1 or 2) is switched to pivot mode 0; the scale mode
    // leaves the pivot mode alone.
    if (IsLightActor(Actor) && (Mode == 1 || Mode == 2))
    {
        Gizmo->SetTargetPivotMode(0);
    }
    NotifyRuntimeGizmoSelectionChanged();
    return true;
}

bool ADravikCharacter::SelectRuntimeGizmoActor(AActor* Actor)
{
    if (!IsEditorModeActive() || !GetIsRuntimeGizmoSelectable(Actor))
    {
        return false;
    }
    for (const TWeakObjectPtr<AActor>& Entry : RuntimeGizmoTargets)
    {
        SetRuntimeGizmoHighlight(Entry.Get(), false);
    }
    if (!SelectRuntimeGizmoActorInternal(Actor))
    {
        return false;
    }
    SetRuntimeGizmoHighlight(Actor, true);
    EndDrag();
    return true;
}

// Replaces the selection with the selectable actors of the list, without repeats and in the given
// order. The first becomes the primary target, which drag reports measure. It does not change
// highlights; ToggleRuntimeGizmoSelection sets those itself.
bool ADravikCharacter::ShowRuntimeGizmoForActors(const std::vector<AActor*>& Actors)
{
    URTGizmoSubsystem* Gizmo = GetRuntimeGizmoSubsystem();
    if (!IsEditorModeActive() || !Gizmo || !Gizmo->IsEnabled())
    {
        return false;
    }
    RefreshWorldGizmoMoveCollision();
    std::vector<AActor*> List;
    for (AActor* Actor : Actors)
    {
        if (!GetIsRuntimeGizmoSelectable(Actor))
        {
            continue;
        }
        EndDrag();
        RefreshGizmoMoveCollisionFor(Actor);
        if (std::find(List.begin(), List.end(), Actor) == List.end())
        {
            List.push_back(Actor);
        }
    }
    if (List.empty() || !Gizmo->SetTargetActors(List))
    {
        return false;
    }
    RuntimeGizmoTarget = List.front();
    RuntimeGizmoTargets.assign(List.begin(), List.end());
    const uint8 Mode = Gizmo->GetTransformMode();
    if (List.size() == 1 && IsLightActor(List.front()) && (Mode == 1 || Mode == 2))
    {
        Gizmo->SetTargetPivotMode(0);
    }
    if (List.size() == 1)
    {
        DestroyMultiSelectionBox();
    }
    else
    {
        UpdateRTGizmoMultiSelectionBox();
    }
    NotifyRuntimeGizmoSelectionChanged();
    return true;
}

// The group's first member decides for the whole group. With A and B selected and the group B, C,
// B is found selected, so the group is removed and A remains. Were the group C, B instead, C would
// be added to give A, B, C.
bool ADravikCharacter::ToggleRuntimeGizmoSelection(AActor* Actor)
{
    if (!GetIsRuntimeGizmoSelectable(Actor) || Actor->ActorHasTag("Board"))
    {
        return false;
    }
    const std::vector<AActor*> Group = CollectSearchTypeActors(Actor);
    if (Group.empty())
    {
        return false;
    }
    std::vector<AActor*> Current = GetEffectiveRuntimeGizmoTargets();
    const bool bSelected = IsActorSelectedInRuntimeGizmo(Group.front());
    // Highlights go off for the old list and come back on below for whatever remains, so removed
    // actors do not keep theirs.
    for (AActor* Entry : Current)
    {
        SetRuntimeGizmoHighlight(Entry, false);
    }
    if (bSelected)
    {
        std::erase_if(Current, [&Group](AActor* Entry)
                      { return std::find(Group.begin(), Group.end(), Entry) != Group.end(); });
    }
    else
    {
        for (AActor* Entry : Group)
        {
            if (GetIsRuntimeGizmoSelectable(Entry) &&
                std::find(Current.begin(), Current.end(), Entry) == Current.end())
            {
                Current.push_back(Entry);
            }
        }
    }
    if (!Current.empty())
    {
        ShowRuntimeGizmoForActors(Current);
        for (AActor* Entry : Current)
        {
            SetRuntimeGizmoHighlight(Entry, true);
        }
    }
    else
    {
        ResetRuntimeGizmoSelection();
    }
    bRuntimeGizmoIsDragging = false;
    OnRuntimeGizmoDragEnd.Broadcast(false);
    return true;
}

// Takes highlights off before the reset, because afterwards the record no longer says which actors
// carried them.
void ADravikCharacter::ClearRuntimeGizmoSelection()
{
    for (const TWeakObjectPtr<AActor>& Entry : RuntimeGizmoTargets)
    {
        SetRuntimeGizmoHighlight(Entry.Get(), false);
    }
    DestroyMultiSelectionBox();
    ResetRuntimeGizmoSelection();
}

// Empties the subsystem's targets, the record and the mouse state, but leaves highlights and the
// selection box alone. It may run every frame outside editor mode, so listeners are notified only
// if there was something to lose.
void ADravikCharacter::ResetRuntimeGizmoSelection()
{
    const bool bHadSelection =
        RuntimeGizmoTarget.IsValid() || !RuntimeGizmoTargets.empty() || !LastNotifiedSelection.empty();
    if (URTGizmoSubsystem* Gizmo = GetRuntimeGizmoSubsystem())
    {
        Gizmo->ResetTargets();
    }
    RuntimeGizmoTarget.Reset();
    RuntimeGizmoTargets.clear();
    bLeftMouseDown = false;
    bLeftMousePressed = false;
    EndDrag();
    if (bHadSelection)
    {
        NotifyRuntimeGizmoSelectionChanged();
    }
}

// Broadcasts only when the effective list differs from the last one sent. Order counts, so A, B
// and B, A are different selections. A destroyed actor in the old list reads as null and also
// counts as a change.
void ADravikCharacter::NotifyRuntimeGizmoSelectionChanged()
{
    const std::vector<AActor*> Current = GetEffectiveRuntimeGizmoTargets();
    bool bSame = Current.size() == LastNotifiedSelection.size();
    for (size_t Index = 0; bSame && Index < Current.size(); ++Index)
    {
        bSame = LastNotifiedSelection[Index].Get() == Current[Index];
    }
    if (bSame)
    {
        return;
    }
    // Old icons are switched off before new ones go on; in the reverse order, an actor present in
    // both lists would end up unselected.
    for (const TWeakObjectPtr<AActor>& Entry : LastNotifiedSelection)
    {
        SetIconSelectedOn(Entry.Get(), false);
    }
    for (AActor* Actor : Current)
    {
        SetIconSelectedOn(Actor, true);
    }
    // Saved before the broadcast, so a listener that causes another notification is compared with
    // the new list.
    LastNotifiedSelection.assign(Current.begin(), Current.end());
    OnRuntimeGizmoSelectionChanged.Broadcast(Current);
}

// Brings box and listeners back in step after the gizmo has reread its proxy. Without an enabled
// gizmo that has targets it does nothing.
void ADravikCharacter::RefreshRuntimeGizmoTargets()
{
    URTGizmoSubsystem* Gizmo = GetRuntimeGizmoSubsystem();
    if (!Gizmo || !Gizmo->IsEnabled() || !Gizmo->HasTargets())
    {
        return;
    }
    Gizmo->RefreshFromProxy();
    if (RuntimeGizmoTargets.size() > 1)
    {
        UpdateRTGizmoMultiSelectionBox();
    }
    else
    {
        DestroyMultiSelectionBox();
    }
    NotifyRuntimeGizmoSelectionChanged();
}

void ADravikCharacter::UpdateRTGizmoMultiSelectionBox()
{
    // The count includes lights, which are filtered out afterwards, so a selection of two lights
    // still reaches the update with an empty list.
    if (RuntimeGizmoTargets.size() <= 1)
    {
        DestroyMultiSelectionBox();
        return;
    }
    std::vector<TWeakObjectPtr<AActor>> Boxed;
    for (const TWeakObjectPtr<AActor>& Entry : RuntimeGizmoTargets)
    {
        if (Entry.IsValid() && !IsLightActor(Entry.Get()))
        {
            Boxed.push_back(Entry);
        }
    }
    AMultiSelectionBoxActor::UpdateMultiSelectionBox(GetWorld(), Boxed, MultiSelectionBoxActor);
}

void ADravikCharacter::SetRuntimeGizmoHighlight(AActor* Actor, bool bOn)
{
    if (!Live(Actor))
    {
        return;
    }
    std::vector<UPrimitiveComponent*> Primitives;
    Actor->GetComponents(Primitives);
    for (UPrimitiveComponent* Primitive : Primitives)
    {
        // The highlight is drawn through the custom depth pass: 1 is the stencil value of a
        // highlighted component, 0 that of a plain one.
        Primitive->SetRenderCustomDepth(bOn);
        Primitive->SetCustomDepthStencilValue(bOn ? 1 : 0);
    }
}

// An actor with its own refresh function is asked directly. Otherwise a library class is found, or
// loaded if not yet in memory, and called with the actor as argument. If class or function is
// absent, nothing happens, so the module that holds them stays optional.
void ADravikCharacter::RefreshGizmoMoveCollisionFor(AActor* Actor)
{
    if (!Live(Actor))
    {
        return;
    }
    if (Actor->FindFunction("RefreshGizmoMoveCollision"))
    {
        std::vector<FReflectedValue> NoArgs;
        Actor->CallFunctionByName("RefreshGizmoMoveCollision", NoArgs);
        return;
    }
    static const FString LibraryPath = "/Script/WebImportServer.GizmoMoveCollisionProxyLibrary";
    UClass* Library = static_cast<UClass*>(StaticFindObject(UClass::StaticClass(), nullptr, LibraryPath));
    if (!Library)
    {
        Library = static_cast<UClass*>(StaticLoadObject(UClass::StaticClass(), nullptr, LibraryPath));
    }
    if (!Library || !Library->FindFunctionByName("RefreshActor"))
    {
        return;
    }
    // The library function is called on the class default object, as no instance of the library is
    // created.
    UObject* Default = Library->GetDefaultObject();
    if (!Default)
    {
        return;
    }
    std::vector<FReflectedValue> Args{FReflectedValue(static_cast<UObject*>(Actor))};
    Default->CallFunctionByName("RefreshActor", Args);
}

// Visits all actors in the world, so its cost grows with the level. Hidden actors, those being
// destroyed and those without a static mesh component are passed over.
void ADravikCharacter::RefreshWorldGizmoMoveCollision() const
{
    const UWorld* World = GetWorld();
    if (!World)
    {
        return;
    }
    for (AActor* Actor : World->GetActors())
    {
        if (!Live(Actor) || Actor->IsActorBeingDestroyed() || Actor->IsHidden() ||
            !Actor->FindComponentByClass<UStaticMeshComponent>())
        {
            continue;
        }
        RefreshGizmoMoveCollisionFor(Actor);
    }
}
