/*
 * Holds a built-in set of named styles, one table per kind, and looks them up by string. The
 * single FStyleSet is filled by its constructor on first use and its style tables are not changed
 * afterwards, so the pointers and references handed out stay valid as long as the set lives.
 * Brush, font, button and colour lookups go through Find, which falls back to the "Default" entry
 * and logs an unknown name once. Float and margin lookups return a fixed fallback without logging.
 */
#include "Styling/AppStyle.h"

#include "Logging/LogMacros.h"
#include <map>
#include <set>

DEFINE_LOG_CATEGORY_STATIC(LogSlateStyle, Log, All);

namespace
{
FSlateBrush MakeBrush(const FString& Name, FVector2D Size = {32, 32},
                      ESlateBrushDrawType DrawAs = ESlateBrushDrawType::Box)
{
    FSlateBrush Brush;
    Brush.ResourceName = Name;
    Brush.ImageSize = Size;
    Brush.DrawAs = DrawAs;
    return Brush;
}

FButtonStyle MakeButtonStyle(const FString& Name)
{
    FButtonStyle Style;
    Style.StyleName = Name;
    // These four brushes live only inside the button style. They are not added to Brushes, so
    // GetBrush("Button.Normal") yields the default brush.
    Style.Normal = MakeBrush(Name + ".Normal");
    Style.Hovered = MakeBrush(Name + ".Hovered");
    Style.Pressed = MakeBrush(Name + ".Pressed");
    Style.Disabled = MakeBrush(Name + ".Disabled");
    return Style;
}

struct FStyleSet
{
    std::map<FString, FSlateBrush> Brushes;
    std::map<FString, FSlateFontInfo> Fonts;
    std::map<FString, float> Floats;
    std::map<FString, FMargin> Margins;
    std::map<FString, FButtonStyle> Buttons;
    std::map<FString, FLinearColor> Colors;
    // Shared by the tables: a name missing from both brushes and fonts is logged on the first miss
    // only.
    std::set<FString> Warned;

    FStyleSet()
    {
        for (const char* Name : {"Default",
                                 "WhiteBrush",
                                 "NoBorder",
                                 "GenericWhiteBox",
                                 "Border",
                                 "ToolPanel.GroupBorder",
                                 "ColorPicker.RoundedInputBorder",
                                 "ColorPicker.RoundedInputBorderActive",
                                 "ColorPicker.RoundedInputBorderHovered",
                                 "ColorPicker.RoundedAlphaBackground",
                                 "ColorPicker.SpinBoxSelectorHorizontal",
                                 "ColorPicker.SpinBoxSelectorVertical",
                                 "ColorWheel.HueValueCircle",
                                 "ColorWheel.Selector",
                                 "ColorSpectrum.Spectrum",
                                 "ColorSpectrum.Selector",
                                 "Checkbox.Unchecked",
                                 "Checkbox.Checked",
                                 "Menu.Background",
                                 "EditableTextBox.Background",
                                 "SpinBox.Background",
                                 "SpinBox.Fill",
                                 "Slider.Bar",
                                 "Slider.Thumb",
                                 "Notification.Background",
                                 "ComboButton.Arrow"})
        {
            // The key is also the resource name. Each brush starts as a 32 x 32 box, and those
            // that differ are adjusted below.
            Brushes.emplace(Name, MakeBrush(Name));
        }
        using EDraw = ESlateBrushDrawType;
        // The index operator inserts an unnamed brush if the key is absent, so a name used this
        // way must match the list above.
        Brushes["NoBorder"].DrawAs = EDraw::NoDrawType;
        for (const char* Name :
             {"Border", "ColorPicker.RoundedInputBorder", "ColorPicker.RoundedInputBorderActive",
              "ColorPicker.RoundedInputBorderHovered"})
        {
            Brushes[Name].DrawAs = EDraw::Border;
        }
        Brushes["ColorSpectrum.Spectrum"].DrawAs = EDraw::Image;
        // Not in the list above: this assignment creates the entry.
        Brushes["ColorPicker.EyeDropperLarge"] =
            MakeBrush("ColorPicker.EyeDropperLarge", {20, 20}, EDraw::Image);
        Brushes["ColorWheel.HueValueCircle"] =
            MakeBrush("ColorWheel.HueValueCircle", {200, 200}, EDraw::Image);
        Brushes["ColorWheel.Selector"] = MakeBrush("ColorWheel.Selector", {16, 16}, EDraw::Image);
        Brushes["ColorSpectrum.Selector"] = MakeBrush("ColorSpectrum.Selector", {16, 16}, EDraw::Image);
        for (const char* Name : {"Default", "NormalFont", "SmallText", "ColorPicker.SmallFont", "NormalText"})
        {
            Fonts.emplace(Name, FSlateFontInfo{Name, 10});
        }
        // The sizes must be set after the loop, because emplace leaves an existing entry alone and
        // the font would stay without its name.
        Fonts["SmallText"].Size = 8;
        Fonts["ColorPicker.SmallFont"].Size = 8;
        Floats["StandardDialog.MinDesiredSlotHeight"] = 22;
        Floats["StandardDialog.MinDesiredSlotWidth"] = 80;
        Margins["StandardDialog.SlotPadding"] = FMargin(6, 0, 0, 0);
        Margins["StandardDialog.ContentPadding"] = FMargin(8, 2);
        for (const char* Name :
             {"Default", "Button", "PrimaryButton", "ColorPicker.HexMode", "NoBorder", "ColorPicker.Slider",
              "ColorSlider.SpinBox", "SpinBox", "Slider", "ComboButton", "Checkbox"})
        {
            Buttons.emplace(Name, MakeButtonStyle(Name));
        }
        Colors["Foreground"] = FLinearColor(0.72f, 0.72f, 0.72f, 1.0f);
        Colors["Default"] = FLinearColor::White;
    }

    // Map must hold a "Default" entry, or at() throws; Brushes, Fonts, Buttons and Colors each
    // have one. An unknown font name, for example, is logged and gets the default font of size 10.
    template <typename TMap> const typename TMap::mapped_type& Find(TMap& Map, const FString& Name)
    {
        if (auto It = Map.find(Name); It != Map.end())
        {
            return It->second;
        }
        // The insertion succeeds only for a new name, so repeated lookups of the same name do not
        // flood the log.
        if (Warned.insert(Name).second)
        {
            UE_LOG(LogSlateStyle, Warning, "Unknown style name \"%s\"; using the default", Name);
        }
        return Map.at("Default");
    }
};

FStyleSet& Styles()
{
    // Built on the first call, so code running during static initialisation can already ask for
    // styles.
    static FStyleSet Set;
    return Set;
}
} // namespace

const FSlateBrush* FAppStyle::GetBrush(const FString& Name)
{
    // Not null even for an unknown name. The address points into a map node, which stays in place
    // when other entries are added.
    return &Styles().Find(Styles().Brushes, Name);
}

const FSlateFontInfo& FAppStyle::GetFontStyle(const FString& Name)
{
    return Styles().Find(Styles().Fonts, Name);
}

float FAppStyle::GetFloat(const FString& Name)
{
    auto& Set = Styles();
    auto It = Set.Floats.find(Name);
    return It != Set.Floats.end() ? It->second : 0.0f;
}

const FMargin& FAppStyle::GetMargin(const FString& Name)
{
    // Static because a reference to it is returned and must outlive the call.
    static const FMargin None;
    auto& Set = Styles();
    auto It = Set.Margins.find(Name);
    return It != Set.Margins.end() ? It->second : None;
}

const FButtonStyle& FAppStyle::GetButtonStyle(const FString& Name)
{
    return Styles().Find(Styles().Buttons, Name);
}

const FLinearColor& FAppStyle::GetSlateColor(const FString& Name)
{
    return Styles().Find(Styles().Colors, Name);
}

bool FAppStyle::HasStyle(const FString& Name)
{
    auto& Set = Styles();
    // True if at least one table has the name, without saying which: "StandardDialog.SlotPadding"
    // is a margin, so GetBrush would still return the default for it. Nothing is logged here.
    return Set.Brushes.count(Name) || Set.Fonts.count(Name) || Set.Floats.count(Name) ||
           Set.Margins.count(Name) || Set.Buttons.count(Name) || Set.Colors.count(Name);
}
