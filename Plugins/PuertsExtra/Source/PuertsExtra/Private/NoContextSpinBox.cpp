/*
 * Shows a spin box whose number is followed by a unit suffix and whose text field has no context
 * menu. The numeric type interface appends the suffix when formatting, removes it when parsing and
 * admits its characters during typing. It reads the suffix from the owning widget through a weak
 * reference at each use, so changes need no new interface. RebuildWidget installs the interface
 * and then walks the finished widget tree to turn the menu off.
 */
#include "NoContextSpinBox.h"

#include "String/StringUtils.h"
#include "String/Utf.h"
#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_CLASS(UNoContextSpinBox, "PuertsExtra")
{
    Class.Property("Suffix", &UNoContextSpinBox::Suffix,
                   EPropertyFlags::Public | EPropertyFlags::Edit | EPropertyFlags::ScriptReadWrite);
}

namespace
{
// Folds ASCII letters alone. The range test comes before the narrowing cast, which would otherwise
// cut a larger code point down to an unrelated char.
char32_t FoldCase(char32_t C)
{
    return C < 0x80 ? static_cast<char32_t>(StringUtils::ToLowerAscii(static_cast<char>(C))) : C;
}

std::u32string ToCodePoints(const FString& Text)
{
    const std::u16string Utf16 = Utf::Utf8ToUtf16Lenient(Text);
    std::u32string Out;
    for (size_t Index = 0; Index < Utf16.size(); ++Index)
    {
        char32_t C = Utf16[Index];
        if (C >= 0xD800 && C < 0xDC00 && Index + 1 < Utf16.size())
        {
            // Joins a surrogate pair into one code point: D83D DE00 gives 10000 + (3D << 10) + 200
            // = 1F600 in hex. A high surrogate at the very end has no partner and is passed on as
            // it is.
            C = 0x10000 + ((C - 0xD800) << 10) + (Utf16[++Index] - 0xDC00);
        }
        Out.push_back(C);
    }
    return Out;
}
} // namespace

FSuffixNumericTypeInterface::FSuffixNumericTypeInterface(UNoContextSpinBox* InOwner)
{
    // Slate may hold this interface longer than the widget lives, so the lambda must not keep a
    // raw pointer. Once the owner is gone the suffix reads as empty and plain number handling
    // applies.
    TWeakObjectPtr<UNoContextSpinBox> WeakOwner(InOwner);
    SuffixAttribute = TAttribute<FString>::Create(
        [WeakOwner]
        {
            const UNoContextSpinBox* Owner = WeakOwner.Get();
            return Owner ? Owner->Suffix : FString();
        });
}

FString FSuffixNumericTypeInterface::ToString(const float& Value) const
{
    FString Text = TDefaultNumericTypeInterface<float>::ToString(Value);
    const FString Suffix = SuffixAttribute.Get();
    if (!Suffix.empty())
    {
        // With the suffix "cm" the text "12.5" becomes "12.5 cm"; FromString has to accept the
        // same form back.
        Text += " " + Suffix;
    }
    return Text;
}

std::optional<float> FSuffixNumericTypeInterface::FromString(const FString& InString,
                                                             const float& ExistingValue)
{
    const FString Suffix = SuffixAttribute.Get();
    if (Suffix.empty())
    {
        return TDefaultNumericTypeInterface<float>::FromString(InString, ExistingValue);
    }
    // Trimming first lets the suffix be found before trailing blanks: " 12.5 CM " becomes "12.5
    // CM", then "12.5 " and finally "12.5". The suffix is optional, so a bare number parses too.
    std::string_view Text = StringUtils::TrimStartAndEnd(InString);
    if (StringUtils::EndsWith(Text, Suffix, ESearchCase::IgnoreCase))
    {
        Text.remove_suffix(Suffix.size());
        Text = StringUtils::TrimEnd(Text);
    }
    return TDefaultNumericTypeInterface<float>::FromString(FString(Text), ExistingValue);
}

// Judges one character at a time, without its position. With the suffix "cm" the text "5mc" can be
// typed, and FromString decides what becomes of it.
bool FSuffixNumericTypeInterface::IsCharacterValid(char32_t InChar) const
{
    if (TDefaultNumericTypeInterface<float>::IsCharacterValid(InChar))
    {
        return true;
    }
    const FString Suffix = SuffixAttribute.Get();
    if (Suffix.empty() || InChar == 0)
    {
        return false;
    }
    // ToString puts a space before the suffix, so it must be typeable even when the suffix has
    // none.
    if (InChar == U' ')
    {
        return true;
    }
    for (char32_t C : ToCodePoints(Suffix))
    {
        if (FoldCase(C) == FoldCase(InChar))
        {
            return true;
        }
    }
    return false;
}

std::shared_ptr<SWidget> UNoContextSpinBox::RebuildWidget()
{
    SSpinBox<float>::FArguments Args = MakeSpinBoxArguments();
    Args.TypeInterface = std::make_shared<FSuffixNumericTypeInterface>(this);
    MySpinBox = SNew<SSpinBox<float>>(Args);
    // Has to follow SNew, because the text field is a child that exists only after the spin box is
    // constructed.
    ApplyNoContextToEditableTexts(MySpinBox);
    return MySpinBox;
}

void UNoContextSpinBox::SynchronizeProperties()
{
    Super::SynchronizeProperties();
    if (MySpinBox)
    {
        // The text is formatted from the value on every read, so a new Suffix shows at once.
        MySpinBox->SetValue(Value);
    }
}

void ApplyNoContextToEditableTexts(const std::shared_ptr<SWidget>& Widget)
{
    if (!Widget)
    {
        return;
    }
    // The type name guards the static cast below, which does no check of its own. Containers are
    // searched through all their children, while an editable text ends its branch.
    if (StringUtils::Equals(Widget->GetTypeAsString(), "SEditableText", ESearchCase::IgnoreCase))
    {
        std::static_pointer_cast<SEditableText>(Widget)->SetAllowContextMenu(false);
        return;
    }
    for (int32 Index = 0; Index < Widget->GetNumChildren(); ++Index)
    {
        ApplyNoContextToEditableTexts(Widget->GetChildAt(Index));
    }
}
