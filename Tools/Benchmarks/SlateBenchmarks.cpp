// Cost of one user-interface frame (layout, hit test, paint recording) of a 2,000-widget tree, against
// a plain recursive walk over the same tree that sums the widgets' desired sizes.
#include "Framework/SlateApplication.h"
#include "Widgets/SlateBasicWidgets.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

namespace
{
constexpr int32 Columns = 40;
constexpr int32 RowsPerColumn = 48; // 40 columns x (48 rows + the column) + the row and the window = 2,002

// Owns the application for as long as it lives: the constructor creates it and the destructor
// shuts it down, so two trees must not exist at once. Each benchmark keeps its tree in a local
// variable for this reason.
struct FTree
{
    FTree()
    {
        FSlateApplication::Create();
        auto Row = SNew<SHorizontalBox>(SHorizontalBox::FArguments{});
        for (int32 Column = 0; Column < Columns; ++Column)
        {
            auto Box = SNew<SVerticalBox>(SVerticalBox::FArguments{});
            for (int32 Index = 0; Index < RowsPerColumn; ++Index)
            {
                STextBlock::FArguments Text;
                Text.Text = FString("Item ") + std::to_string(Index);
                // Visible widgets can be hit, so the text blocks take part in the hit test that
                // Frame() makes.
                Text.Visibility = EVisibility::Visible;
                Box->AddSlot(SVerticalBox::Slot(SNew<STextBlock>(Text)).Padding(FMargin(1)));
            }
            // Equal fill weights share the 1920 width evenly, which gives each of the 40 columns
            // 48.
            Row->AddSlot(SHorizontalBox::Slot(Box).FillSize(1.0f));
        }
        SWindow::FArguments Args;
        Args.ClientSize = {1920, 1080};
        Args.Content = Row;
        Window = FSlateApplication::Get().AddWindow(SNew<SWindow>(Args));
        // BM_RecursiveWalk2000Widgets never ticks, so the desired sizes that Walk() reads must
        // come from this frame. It also keeps first-frame work out of the timed loops.
        FSlateApplication::Get().Tick(0.016f);
    }
    // Window is released after this body, so the window outlives the Shutdown() call.
    ~FTree() { FSlateApplication::Shutdown(); }

    // One frame and the hit test a pointer event makes.
    size_t Frame()
    {
        FSlateApplication& App = FSlateApplication::Get();
        App.Tick(0.016f);
        // The sum depends on both the painted elements and the widget path, so the callers'
        // DoNotOptimize on it covers both results.
        return App.GetLastFrame().Elements.size() + App.LocateWidgetPath({1700, 900}).size();
    }

    static double Walk(const std::shared_ptr<SWidget>& Widget)
    {
        double Sum = Widget->GetDesiredSize().X + Widget->GetDesiredSize().Y;
        for (int32 Index = 0; Index < Widget->GetNumChildren(); ++Index)
        {
            Sum += Walk(Widget->GetChildAt(Index));
        }
        return Sum;
    }
    // Counts the widget itself plus its descendants: a leaf gives 1, and a box over 48 leaves
    // gives 49.
    static int32 Count(const std::shared_ptr<SWidget>& Widget)
    {
        int32 Total = 1;
        for (int32 Index = 0; Index < Widget->GetNumChildren(); ++Index)
        {
            Total += Count(Widget->GetChildAt(Index));
        }
        return Total;
    }

    std::shared_ptr<SWindow> Window;
};

void BM_SlateFrame2000Widgets(benchmark::State& State)
{
    FTree Tree;
    for (auto _ : State)
    {
        benchmark::DoNotOptimize(Tree.Frame());
    }
    State.counters["widgets"] = FTree::Count(Tree.Window);
}
BENCHMARK(BM_SlateFrame2000Widgets)->Unit(benchmark::kMicrosecond);

void BM_RecursiveWalk2000Widgets(benchmark::State& State)
{
    FTree Tree;
    for (auto _ : State)
    {
        benchmark::DoNotOptimize(FTree::Walk(Tree.Window));
    }
}
BENCHMARK(BM_RecursiveWalk2000Widgets)->Unit(benchmark::kMicrosecond);

// Both measured in alternation in one run, so machine load affects them alike.
void PrintRatio()
{
    using FClock = std::chrono::steady_clock;
    FTree Tree;
    double FrameSeconds = 0;
    double WalkSeconds = 0;
    for (int32 Round = 0; Round < 200; ++Round)
    {
        const auto A = FClock::now();
        // B closes the frame's interval and opens the walk's, so the two share one clock reading.
        benchmark::DoNotOptimize(Tree.Frame());
        const auto B = FClock::now();
        benchmark::DoNotOptimize(FTree::Walk(Tree.Window));
        const auto C = FClock::now();
        FrameSeconds += std::chrono::duration<double>(B - A).count();
        WalkSeconds += std::chrono::duration<double>(C - B).count();
    }
    std::printf(
        "Slate frame of %d widgets (layout, hit test, paint recording): %.1f us; recursive walk: %.1f us; "
        "ratio %.2f (target <= 4)\n",
        FTree::Count(Tree.Window), FrameSeconds / 200 * 1e6, WalkSeconds / 200 * 1e6,
        FrameSeconds / WalkSeconds);
}
} // namespace

// A hand-written main lets PrintRatio() run after the registered benchmarks, whatever filter the
// command line sets. By then their trees are destroyed, so it can create its own.
int main(int ArgC, char** ArgV)
{
    benchmark::Initialize(&ArgC, ArgV);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintRatio();
    return 0;
}
