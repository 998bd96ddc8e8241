/*
 * Tests for viewport resizing, redraw notifications and reading back the last frame. The first two
 * drive a rooted client object and record events in local vectors through delegates; the third
 * uses a viewport on the stack and feeds frames to it directly. Handlers on the shared delegates
 * are removed before each test ends, since they refer to that test's locals.
 */
#include "Engine/GameViewportClient.h"
#include "Engine/Viewport.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"
#include <gtest/gtest.h>

TEST(Viewport, ResizeFiresTheResizedEventOnlyOnChange)
{
    auto* Client = NewObject<UGameViewportClient>(nullptr, "ResizeClient");
    // Rooting keeps the client alive through garbage collection; the matching RemoveFromRoot at
    // the end lets CollectGarbage reclaim it.
    Client->AddToRoot();
    Client->Init(nullptr, FIntPoint(800, 600));
    FViewport* Viewport = Client->GetViewport();
    std::vector<FIntPoint> Seen;
    const FDelegateHandle Handle = FViewport::ViewportResizedEvent.AddLambda(
        [&Seen, Viewport](FViewport* Resized, uint32)
        {
            // The event is shared by all viewports, so resizes of others are filtered out.
            if (Resized == Viewport)
            {
                Seen.push_back(Resized->GetSizeXY());
            }
        });

    struct FCase
    {
        FIntPoint Request;
        FIntPoint Size;
        size_t EventsSoFar;
    };
    // The cases build on each other, as each starts from the size the previous one left. -5 is
    // clamped to 0, which changes 1024x768 to 0x10 and fires the second event; asking for 0x10
    // next changes nothing and the count stays at 2.
    const FCase Cases[] = {
        {{800, 600}, {800, 600}, 0},
        {{1024, 768}, {1024, 768}, 1},
        {{-5, 10}, {0, 10}, 2},
        {{0, 10}, {0, 10}, 2},
    };
    for (const FCase& Case : Cases)
    {
        Viewport->Resize(Case.Request.X, Case.Request.Y);
        EXPECT_EQ(Viewport->GetSizeXY(), Case.Size);
        EXPECT_EQ(Seen.size(), Case.EventsSoFar);
    }
    FVector2D Size;
    Client->GetViewportSize(Size);
    EXPECT_EQ(Size.X, 0.0);
    EXPECT_EQ(Size.Y, 10.0);

    FViewport::ViewportResizedEvent.Remove(Handle);
    Client->RemoveFromRoot();
    CollectGarbage();
}

// With world rendering off a redraw adds nothing to the draw count but still sends both
// notifications, EndDraw first. Two redraws therefore give a count of 1 and four events.
TEST(Viewport, RedrawCountsDrawsUnlessWorldRenderingIsOffAndAlwaysEndsTheDraw)
{
    auto* Client = NewObject<UGameViewportClient>(nullptr, "DrawClient");
    Client->AddToRoot();
    Client->Init(nullptr, FIntPoint(64, 64));
    std::vector<FString> Events;
    Client->OnEndDraw().AddLambda([&Events] { Events.push_back("EndDraw"); });
    const FDelegateHandle Rendered = UGameViewportClient::OnViewportRendered().AddLambda(
        [&Events, Client](FViewport* Drawn)
        { Events.push_back(Drawn == Client->GetViewport() ? "Rendered" : "Other"); });

    Client->RedrawViewport();
    Client->bDisableWorldRendering = true;
    Client->RedrawViewport();

    EXPECT_EQ(Client->GetViewport()->GetDrawCount(), 1u);
    EXPECT_EQ(Events, (std::vector<FString>{"EndDraw", "Rendered", "EndDraw", "Rendered"}));
    UGameViewportClient::OnViewportRendered().Remove(Rendered);
    Client->RemoveFromRoot();
    CollectGarbage();
}

TEST(Viewport, ReadPixelsGivesTheLastFrameOfTheCurrentSize)
{
    FViewport Viewport(nullptr, FIntPoint(2, 1));
    // Starting with one pixel in the output shows that a failed read empties the vector instead of
    // leaving old contents.
    std::vector<FColor> Pixels{FColor(1, 2, 3, 4)};
    EXPECT_FALSE(Viewport.ReadPixels(Pixels));
    EXPECT_TRUE(Pixels.empty());

    struct FCase
    {
        const char* Name;
        FIntPoint FrameSize;
        size_t NumPixels;
        bool bKept;
    };
    // The viewport stays 2x1 throughout. The good frame comes first, so the later cases also show
    // that an unusable frame does not leave the previous one readable. The 1x1 frame has the right
    // number of pixels for its own size and fails only because the viewport's size differs.
    const FCase Cases[] = {
        {"matching frame", {2, 1}, 2, true},
        {"too few pixels", {2, 1}, 1, false},
        {"zero size", {0, 1}, 0, false},
        {"another size", {1, 1}, 1, false},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        const std::vector<FColor> Frame(Case.NumPixels, FColor(9, 8, 7, 255));
        Viewport.GetFrame()->Set(Case.FrameSize, Frame);
        EXPECT_EQ(Viewport.ReadPixels(Pixels), Case.bKept);
        EXPECT_EQ(Pixels, Case.bKept ? Frame : std::vector<FColor>());
    }
    // A frame drawn before a resize does not pass for the new size.
    Viewport.GetFrame()->Set(FIntPoint(2, 1), std::vector<FColor>(2));
    Viewport.Resize(4, 4);
    EXPECT_FALSE(Viewport.ReadPixels(Pixels));
}
