// FAppStyle: the application's named brushes, fonts, numbers, margins and button styles. Every name
// resolves: a name the style set does not know gives the named default ("Default" brush, font or
// button style, 0, no margin) and logs once per name. Game thread.
#pragma once
#include "Styling/SlateTypes.h"

class FAppStyle
{
public:
    static const FSlateBrush* GetBrush(const FString& Name);
    static const FSlateFontInfo& GetFontStyle(const FString& Name);
    static float GetFloat(const FString& Name);
    static const FMargin& GetMargin(const FString& Name);
    static const FButtonStyle& GetButtonStyle(const FString& Name);
    static const FLinearColor& GetSlateColor(const FString& Name);
    // Whether Name is one of the style set's own entries (of any kind).
    static bool HasStyle(const FString& Name);
    static const FSlateBrush* GetDefaultBrush() { return GetBrush("Default"); }
};
