// FMenuBuilder: builds a menu of entries (plain or radio); choosing an entry runs its action and, when
// the builder says so, closes every open menu.
#pragma once
#include "Widgets/SlateBasicWidgets.h"

DECLARE_DELEGATE_RetVal(bool, FIsActionChecked);

struct FUIAction
{
    FSimpleDelegate ExecuteAction;
    FIsActionChecked GetActionCheckState;
};

enum class EUserInterfaceActionType : uint8
{
    Button,
    RadioButton,
    ToggleButton,
};

class FMenuBuilder
{
public:
    explicit FMenuBuilder(bool bInShouldCloseWindowAfterMenuSelection)
        : bCloseAfterSelection(bInShouldCloseWindowAfterMenuSelection)
    {
    }
    void AddMenuEntry(FString Label, FString ToolTip, FUIAction Action,
                      EUserInterfaceActionType Type = EUserInterfaceActionType::Button);
    std::shared_ptr<SWidget> MakeWidget();

private:
    struct FEntry
    {
        FString Label;
        FString ToolTip;
        FUIAction Action;
        EUserInterfaceActionType Type;
    };
    bool bCloseAfterSelection;
    std::vector<FEntry> Entries;
};

// One menu row; exposed so tests and callers can find the entries of an open menu.
class SMenuEntry : public SButton
{
    SLATE_DECLARE_WIDGET(SMenuEntry, SButton)
    struct FArguments
    {
        FString Label;
        FString ToolTip;
        FUIAction Action;
        EUserInterfaceActionType Type = EUserInterfaceActionType::Button;
        bool bCloseAfterSelection = true;
    };
    void Construct(const FArguments& Args);
    const FString& GetLabel() const { return Label; }
    bool IsChecked() const
    {
        return Action.GetActionCheckState.IsBound() && Action.GetActionCheckState.Execute();
    }
    EUserInterfaceActionType GetActionType() const { return Type; }

protected:
    int32 OnPaint(const FPaintArgs& Args, const FGeometry& AllottedGeometry, const FSlateRect& CullingRect,
                  FSlateWindowElementList& OutDrawElements, int32 LayerId, const FWidgetStyle& InWidgetStyle,
                  bool bParentEnabled) const override;

private:
    FString Label;
    FUIAction Action;
    EUserInterfaceActionType Type = EUserInterfaceActionType::Button;
};
