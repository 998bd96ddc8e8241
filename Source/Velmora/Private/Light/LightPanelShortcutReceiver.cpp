/*
 * Turns Control+Z and Control+Y into undo and redo broadcasts while this widget has keyboard
 * focus, and passes other keys to the parent class.
 */
#include "Light/LightPanelShortcutReceiver.h"

#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_CLASS(ULightPanelShortcutReceiver, "Velmora")
{
    Class.Property("OnUndoRequested", &ULightPanelShortcutReceiver::OnUndoRequested)
        .Property("OnRedoRequested", &ULightPanelShortcutReceiver::OnRedoRequested);
    Class.Function("FocusShortcutReceiver", &ULightPanelShortcutReceiver::FocusShortcutReceiver,
                   EFunctionFlags::Public | EFunctionFlags::ScriptCallable);
}

ULightPanelShortcutReceiver::ULightPanelShortcutReceiver()
{
    // A widget that is not focusable cannot take keyboard focus, so FocusShortcutReceiver relies
    // on this.
    SetIsFocusable(true);
}

void ULightPanelShortcutReceiver::FocusShortcutReceiver()
{
    SetKeyboardFocus();
}

FReply ULightPanelShortcutReceiver::NativeOnKeyDown(const FGeometry& InGeometry, const FKeyEvent& InKeyEvent)
{
    // Shift and Command are not looked at: Control+Shift+Z is undo as well.
    if (InKeyEvent.IsControlDown() && !InKeyEvent.GetModifierKeys().IsAltDown())
    {
        const FString& Key = InKeyEvent.GetKey().KeyName;
        if (Key == "Z" || Key == "Y")
        {
            // A held key repeats; only its first press counts.
            if (!InKeyEvent.IsRepeat())
            {
                (Key == "Z" ? OnUndoRequested : OnRedoRequested).Broadcast();
            }
            // Repeats are reported as handled too, so holding Control+Z neither undoes again nor
            // reaches the parent's handler.
            return FReply::Handled();
        }
    }
    return Super::NativeOnKeyDown(InGeometry, InKeyEvent);
}
