// A framework with one window for a test: the content is laid out and painted by Frame().
#pragma once
#include "Framework/SlateApplication.h"
#include <gtest/gtest.h>

class FSlateTestWindow
{
public:
    explicit FSlateTestWindow(std::shared_ptr<SWidget> Content, FVector2D Size = {400, 300},
                              FVector2D Position = {0, 0})
    {
        // The framework is one per process: two test windows at once would share and end it.
        EXPECT_FALSE(FSlateApplication::IsInitialized()) << "one test window at a time";
        FSlateApplication::Create();
        SWindow::FArguments Args;
        Args.ClientSize = Size;
        Args.ScreenPosition = Position;
        Args.Content = std::move(Content);
        Window = FSlateApplication::Get().AddWindow(SNew<SWindow>(Args));
        Frame();
    }
    ~FSlateTestWindow() { FSlateApplication::Shutdown(); }

    FSlateApplication& App() { return FSlateApplication::Get(); }
    void Frame(float DeltaTime = 1.0f / 60.0f) { App().Tick(DeltaTime); }
    // The centre of a widget as painted in the last frame.
    static FVector2D Centre(const std::shared_ptr<SWidget>& Widget)
    {
        const FGeometry& G = Widget->GetCachedGeometry();
        return G.AbsolutePosition + G.GetAbsoluteSize() * 0.5;
    }
    void Click(FVector2D At, const FKey& Button = EKeys::LeftMouseButton)
    {
        App().OnMouseMove(At);
        App().OnMouseDown(Button, At);
        App().OnMouseUp(Button, At);
    }

    std::shared_ptr<SWindow> Window;
};
