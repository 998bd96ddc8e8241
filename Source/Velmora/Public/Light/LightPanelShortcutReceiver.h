// ULightPanelShortcutReceiver: a focusable widget in the scripts' light panel that turns Control+Z
// and Control+Y into undo and redo events while the panel has the keyboard focus. Game thread.
#pragma once
#include "Blueprint/UserWidget.h"
#include "UObject/DynamicDelegates.h"

DECLARE_DYNAMIC_MULTICAST_DELEGATE(FOnLightPanelShortcut);

class ULightPanelShortcutReceiver : public UUserWidget
{
    VELMORA_CLASS(ULightPanelShortcutReceiver, UUserWidget)
    ULightPanelShortcutReceiver();

    // Gives this widget the keyboard focus.
    void FocusShortcutReceiver();
    FReply NativeOnKeyDown(const FGeometry& InGeometry, const FKeyEvent& InKeyEvent) override;

    FOnLightPanelShortcut OnUndoRequested;
    FOnLightPanelShortcut OnRedoRequested;
};
