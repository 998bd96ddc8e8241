// The framework with one window for the colour picker's tests, and lookups into the widget tree and
// the recorded paint.
#pragma once
#include "Framework/SlateApplication.h"
#include "Widgets/SlateLayoutWidgets.h"
#include <functional>
#include <gtest/gtest.h>

// Owns the framework for as long as it lives: the constructor creates it and the destructor shuts
// it down. Input goes through App, and Elements and FindText read what the last frame painted, so
// a test calls Frame after a change before it looks at the paint again.
class FPickerTestWindow
{
public:
    explicit FPickerTestWindow(std::shared_ptr<SWidget> Content, FVector2D Size = {800, 700})
    {
        // The framework is one per process: two test windows at once would share and end it.
        EXPECT_FALSE(FSlateApplication::IsInitialized()) << "one test window at a time";
        FSlateApplication::Create();
        auto Outer = SNew<SVerticalBox>(SVerticalBox::FArguments{});
        // Left alignment keeps the content at its desired width instead of stretching it over the
        // window, so tests can expect fixed pixel positions.
        Outer->AddSlot(SVerticalBox::Slot(std::move(Content)).HAlign(HAlign_Left));
        SWindow::FArguments Args;
        Args.ClientSize = Size;
        Args.Content = Outer;
        Window = FSlateApplication::Get().AddWindow(SNew<SWindow>(Args));
        // One frame runs at once, so cached geometry and painted elements exist as soon as the
        // constructor returns.
        Frame();
    }
    ~FPickerTestWindow() { FSlateApplication::Shutdown(); }

    FSlateApplication& App() { return FSlateApplication::Get(); }
    void Frame(float DeltaTime = 1.0f / 60.0f) { App().Tick(DeltaTime); }
    const std::vector<FSlateDrawElement>& Elements() { return App().GetLastFrame().Elements; }

    // Uses the geometry cached by the last layout, so the widget must have been through a frame. A
    // bar at (16, 0) of size 123 by 20 gives (77.5, 10).
    static FVector2D Centre(const std::shared_ptr<SWidget>& Widget)
    {
        const FGeometry& G = Widget->GetCachedGeometry();
        return G.AbsolutePosition + G.GetAbsoluteSize() * 0.5;
    }
    // The pointer moves first so that the press lands on a widget already under it. No frame is
    // ticked here.
    void Click(FVector2D At, const FKey& Button = EKeys::LeftMouseButton)
    {
        App().OnMouseMove(At);
        App().OnMouseDown(Button, At);
        App().OnMouseUp(Button, At);
    }
    void Click(const std::shared_ptr<SWidget>& Widget) { Click(Centre(Widget)); }
    // The centre of the first text element painted with Text.
    std::optional<FVector2D> FindText(const FString& Text)
    {
        for (const FSlateDrawElement& E : Elements())
        {
            if (E.Type == ESlateDrawElementType::Text && E.Text == Text)
            {
                return E.Position + E.Size * 0.5;
            }
        }
        return std::nullopt;
    }

    std::shared_ptr<SWindow> Window;
};

// Every widget under Root (Root included) whose class name is Type, in tree order.
inline void CollectWidgets(const std::shared_ptr<SWidget>& Root, const FString& Type,
                           std::vector<std::shared_ptr<SWidget>>& Out)
{
    // An empty root, or an empty child reached by the recursion, adds nothing.
    if (!Root)
    {
        return;
    }
    // The name must match exactly, so a derived class with its own name is not found. The search
    // goes on below a match, so nested widgets of the same type are collected too.
    if (Root->GetTypeAsString() == Type)
    {
        Out.push_back(Root);
    }
    for (int32 Index = 0; Index < Root->GetNumChildren(); ++Index)
    {
        CollectWidgets(Root->GetChildAt(Index), Type, Out);
    }
}

inline std::vector<std::shared_ptr<SWidget>> FindWidgets(const std::shared_ptr<SWidget>& Root,
                                                         const FString& Type)
{
    std::vector<std::shared_ptr<SWidget>> Out;
    CollectWidgets(Root, Type, Out);
    return Out;
}

// Replaces the commit clock while it lives.
struct FScopedCommitClock
{
    // Defined in ColorPickerTests.cpp. The clock that was in place is kept in Saved and put back
    // by the destructor, so nested scopes must end in reverse order, as locals do.
    explicit FScopedCommitClock(std::function<double()> Clock);
    ~FScopedCommitClock();
    std::function<double()> Saved;
};

// The two colours are copied first, so each argument is evaluated once although four channels are
// compared. The do-while makes the macro a single statement, usable in an if without braces.
#define EXPECT_COLOR_NEAR(Actual, Expected, Tolerance)                                                       \
    do                                                                                                       \
    {                                                                                                        \
        const FLinearColor A_ = (Actual);                                                                    \
        const FLinearColor E_ = (Expected);                                                                  \
        EXPECT_NEAR(A_.R, E_.R, Tolerance) << #Actual;                                                       \
        EXPECT_NEAR(A_.G, E_.G, Tolerance) << #Actual;                                                       \
        EXPECT_NEAR(A_.B, E_.B, Tolerance) << #Actual;                                                       \
        EXPECT_NEAR(A_.A, E_.A, Tolerance) << #Actual;                                                       \
    } while (false)
