// UNoContextSpinBox: the float spin box of the user interface, showing and accepting a unit suffix
// after the number, whose text fields open no context menu. ApplyNoContextToEditableTexts switches the
// context menu off in every text field of a widget tree. Game thread.
#pragma once
#include "Components/SpinBox.h"
#include "UObject/WeakObjectPtr.h"

class UNoContextSpinBox;

// The default float interface with the widget's Suffix after the number.
class FSuffixNumericTypeInterface : public TDefaultNumericTypeInterface<float>
{
public:
    explicit FSuffixNumericTypeInterface(UNoContextSpinBox* InOwner);
    // The owner's Suffix while the owner lives, else empty.
    TAttribute<FString> SuffixAttribute;

    FString ToString(const float& Value) const override;
    std::optional<float> FromString(const FString& InString, const float& ExistingValue) override;
    bool IsCharacterValid(char32_t InChar) const override;
};

class UNoContextSpinBox : public USpinBox
{
    VELMORA_CLASS(UNoContextSpinBox, USpinBox)

    void SynchronizeProperties() override;

    FString Suffix;

protected:
    std::shared_ptr<SWidget> RebuildWidget() override;
};

// Sets the context-menu attribute of every "SEditableText" in the tree to false; a text field's own
// children are not visited.
void ApplyNoContextToEditableTexts(const std::shared_ptr<SWidget>& Widget);
