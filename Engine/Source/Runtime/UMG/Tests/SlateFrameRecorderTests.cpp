/*
 * Checks scripted input and frame recording, first the parser alone and then the whole path
 * through the viewport host. The second test sets the command line, starts the host, adds a box
 * and ticks two frames, then compares the written JSON and PNG with what the box should look like.
 * The command line and the host are shared by the process, so the test restores the one and stops
 * the other.
 */
#include "SlateFrameRecorder.h"

#include "Components/SizeBox.h"
#include "Engine/GameViewportClient.h"
#include "GameViewportUI.h"
#include "Misc/CommandLine.h"
#include "Misc/FileHelper.h"
#include "Styling/AppStyle.h"
#include "TempFolder.h"
#include "UObject/ObjectGlobals.h"
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

TEST(InputScript, ParsesEventLinesInFrameOrderAndReportsBadOnes)
{
    // Ten lines: 1, 3, 4 and 5 are valid, 2 is blank, and 6 to 10 each break one rule: syntax,
    // negative frame, unknown event, keydown without a key, and a position with one coordinate.
    const FString Text =
        "{\"frame\": 4, \"event\": \"mouseup\", \"position\": [10, 20], \"key\": \"LeftMouseButton\"}\n"
        "\n"
        "{\"frame\": 2, \"event\": \"mousedown\", \"position\": [10.5, 20], \"key\": \"LeftMouseButton\"}\n"
        "{\"frame\": 3, \"event\": \"text\", \"text\": \"#F80\"}\n"
        "{\"frame\": 3, \"event\": \"wheel\", \"position\": [1, 2], \"delta\": -1.5}\n"
        "not json\n"
        "{\"frame\": -1, \"event\": \"mousemove\"}\n"
        "{\"frame\": 5, \"event\": \"explode\"}\n"
        "{\"frame\": 5, \"event\": \"keydown\"}\n"
        "{\"frame\": 5, \"event\": \"mousemove\", \"position\": [1]}\n";
    std::vector<FString> Errors;
    const std::vector<FInputScriptEvent> Events = ParseInputScript(Text, Errors);
    ASSERT_EQ(Events.size(), 4u);
    // The result is ordered by frame, not by line: 2, 3, 3, 4. The two events of frame 3 keep
    // their order in the text, the text event before the wheel.
    EXPECT_EQ(Events[0].Frame, 2u);
    EXPECT_EQ(Events[0].Position, FVector2D(10.5, 20));
    EXPECT_EQ(Events[1].Text, "#F80");
    EXPECT_FLOAT_EQ(Events[2].Delta, -1.5f);
    EXPECT_EQ(Events[3].Event, "mouseup");
    ASSERT_EQ(Errors.size(), 5u);
    EXPECT_EQ(Errors[0], "line 6: not an input event: not json");
}

TEST(SlateFrameRecord, InputScriptDrivesTheViewportUIAndEachFrameIsWrittenAsJsonAndPng)
{
    FTempFolder Folder("SlateRecord");
    const FString Script = Folder.Write(
        "input.jsonl",
        "{\"frame\": 2, \"event\": \"mousedown\", \"position\": [5, 5], \"key\": \"LeftMouseButton\"}\n");
    const FString Saved = FCommandLine::Get();
    // Must be set before Start, since the script's event is already pending when Start returns.
    FCommandLine::Set("Velmora -SlateRecord=" + Folder.Path("frames") + " -InputScript=" + Script);

    UGameViewportClient* Client = NewObject<UGameViewportClient>(nullptr, FString(), RF_Transient);
    Client->AddToRoot();
    Client->Init(nullptr, FIntPoint(40, 20));
    FGameViewportUI& Host = FGameViewportUI::Get();
    ASSERT_TRUE(Host.Start(Client));
    EXPECT_EQ(Host.GetPendingInputEvents(), 1u);

    // A white box over the viewport's left half that records the click.
    bool bClicked = false;
    SBorder::FArguments Args;
    Args.BorderImage = FAppStyle::GetBrush("WhiteBrush");
    Args.BorderBackgroundColor = FLinearColor(1, 0, 0, 1);
    Args.Visibility = EVisibility::Visible;
    Args.OnMouseButtonDown = FPointerEventHandler::CreateLambda(
        [&](const FGeometry&, const FPointerEvent&)
        {
            bClicked = true;
            return FReply::Handled();
        });
    SBox::FArguments BoxArgs;
    // 20 of the viewport's 40 units, so the click at x = 5 lands inside the box and x = 30 lies
    // outside it.
    BoxArgs.WidthOverride = 20;
    BoxArgs.HAlign = HAlign_Fill;
    BoxArgs.Content = SNew<SBorder>(Args);
    auto Row = SNew<SHorizontalBox>(SHorizontalBox::FArguments{});
    Row->AddSlot(SHorizontalBox::Slot(SNew<SBox>(BoxArgs)));
    Host.AddViewportWidgetContent(Row, 0);

    // Frame 1 lays the box out and leaves the event pending, as that is due in frame 2.
    Host.TickFrame(0.016f);
    EXPECT_FALSE(bClicked);
    Host.TickFrame(0.016f);
    EXPECT_TRUE(bClicked) << "frame 2's event, against frame 1's layout";
    EXPECT_EQ(Host.GetPendingInputEvents(), 0u);
    const FString Png = Host.GetLastRecordedFrame();
    EXPECT_EQ(Png, Folder.Path("frames") + "/frame_00002.png");
    Host.Stop();
    FCommandLine::Set(Saved);
    Client->RemoveFromRoot();

    FString Json;
    ASSERT_TRUE(FFileHelper::LoadFileToString(Json, Folder.Path("frames/frame_00002.json").c_str()));
    const nlohmann::json Record = nlohmann::json::parse(Json);
    EXPECT_EQ(Record["frame"], 2);
    ASSERT_EQ(Record["elements"].size(), 1u);
    EXPECT_EQ(Record["elements"][0]["brush"], "WhiteBrush");
    EXPECT_EQ(Record["elements"][0]["size"][0], 20.0);
    // IMREAD_UNCHANGED keeps the alpha channel, which the four-byte pixel reads below depend on.
    const cv::Mat Image = cv::imread(Png, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(Image.cols, 40);
    ASSERT_EQ(Image.rows, 20);
    // The matrix is indexed by row, then column: this is x = 5, y = 10.
    const cv::Vec4b Inside = Image.at<cv::Vec4b>(10, 5);
    const cv::Vec4b Outside = Image.at<cv::Vec4b>(10, 30);
    EXPECT_EQ(Inside, cv::Vec4b(0, 0, 255, 255)) << "red box, BGRA";
    EXPECT_EQ(Outside, cv::Vec4b(0, 0, 0, 255));
}
