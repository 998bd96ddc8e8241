/*
 * Reads axis mappings from ini text and turns held keys into axis values. LoadProjectAxisMappings
 * loads the project's DefaultInput.ini and hands the text to ParseAxisMappings, which keeps the
 * lines that name an axis, a known key and a finite scale, and returns them without touching
 * AxisMappings. At run time InputKey keeps KeysDown in step with press and release events, and
 * GetAxisValue sums the scales of the AxisMappings entries whose key IsPressed reports. IsKnownKey
 * is the shared gate, so parsing and InputKey accept the same key names.
 */
#include "GameFramework/PlayerInput.h"

#include "EngineLog.h"
#include "Misc/FileHelper.h"
#include "Misc/Paths.h"
#include "String/StringUtils.h"
#include "UObject/ReflectionBuilder.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

VELMORA_REGISTER_CLASS(UPlayerInput, "Engine") {}

namespace
{
FString Trim(const FString& Text)
{
    return FString(StringUtils::TrimStartAndEnd(Text));
}

// The value of Name= inside a mapping's parentheses, quotes removed.
bool FindField(const FString& Body, const FString& Name, FString& OutValue)
{
    size_t At = 0;
    while ((At = Body.find(Name, At)) != FString::npos)
    {
        // A name counts as a field only at the start or after a parenthesis, comma or space, so a
        // search for Key passes over the tail of a longer name such as AltKey.
        const bool bStartsField =
            At == 0 || Body[At - 1] == '(' || Body[At - 1] == ',' || Body[At - 1] == ' ';
        const size_t Eq = At + Name.size();
        if (bStartsField && Eq < Body.size() && Body[Eq] == '=')
        {
            // The value runs to the next comma or closing parenthesis, or to the end of the text.
            // For Key in (AxisName="Turn",Scale=-1.0,Key=A) that yields A.
            size_t End = Body.find_first_of(",)", Eq + 1);
            FString Value = Trim(Body.substr(Eq + 1, End == FString::npos ? FString::npos : End - Eq - 1));
            // The size test keeps a lone quote from being taken as both the opening and the
            // closing one.
            if (Value.size() >= 2 && Value.front() == '"' && Value.back() == '"')
            {
                Value = Value.substr(1, Value.size() - 2);
            }
            OutValue = Value;
            return true;
        }
        // Resume after this match, so the search moves forward on each pass and ends at npos.
        At = Eq;
    }
    // A miss leaves OutValue as it was, which ParseAxisMappings relies on for its default scale.
    return false;
}
} // namespace

UPlayerInput::UPlayerInput() = default;

// The match is exact and case-sensitive: a single capital letter or one of the names below. So W
// is known, while w and the digit 1 are not; digit keys go by names such as One. An empty name
// matches nothing.
bool UPlayerInput::IsKnownKey(const FString& KeyName)
{
    if (KeyName.size() == 1 && ((KeyName[0] >= 'A' && KeyName[0] <= 'Z')))
    {
        return true;
    }
    static const char* const Named[] = {"Zero",
                                        "One",
                                        "Two",
                                        "Three",
                                        "Four",
                                        "Five",
                                        "Six",
                                        "Seven",
                                        "Eight",
                                        "Nine",
                                        "F1",
                                        "F2",
                                        "F3",
                                        "F4",
                                        "F5",
                                        "F6",
                                        "F7",
                                        "F8",
                                        "F9",
                                        "F10",
                                        "F11",
                                        "F12",
                                        "Up",
                                        "Down",
                                        "Left",
                                        "Right",
                                        "SpaceBar",
                                        "Enter",
                                        "Escape",
                                        "Tab",
                                        "BackSpace",
                                        "Delete",
                                        "Insert",
                                        "Home",
                                        "End",
                                        "PageUp",
                                        "PageDown",
                                        "LeftShift",
                                        "RightShift",
                                        "LeftControl",
                                        "RightControl",
                                        "LeftAlt",
                                        "RightAlt",
                                        "LeftCommand",
                                        "RightCommand",
                                        "LeftMouseButton",
                                        "RightMouseButton",
                                        "MiddleMouseButton",
                                        "ThumbMouseButton",
                                        "ThumbMouseButton2",
                                        "MouseScrollUp",
                                        "MouseScrollDown",
                                        "NumPadZero",
                                        "NumPadOne",
                                        "NumPadTwo",
                                        "NumPadThree",
                                        "NumPadFour",
                                        "NumPadFive",
                                        "NumPadSix",
                                        "NumPadSeven",
                                        "NumPadEight",
                                        "NumPadNine",
                                        "Add",
                                        "Subtract",
                                        "Multiply",
                                        "Divide",
                                        "Decimal",
                                        "Hyphen",
                                        "Equals",
                                        "Comma",
                                        "Period",
                                        "Slash",
                                        "Semicolon",
                                        "Apostrophe",
                                        "LeftBracket",
                                        "RightBracket",
                                        "Backslash",
                                        "Tilde",
                                        "CapsLock",
                                        "Pause",
                                        "Virtual_Accept",
                                        "Virtual_Back"};
    for (const char* Name : Named)
    {
        if (KeyName == Name)
        {
            return true;
        }
    }
    return false;
}

std::vector<FInputAxisKeyMapping> UPlayerInput::ParseAxisMappings(const FString& IniText)
{
    std::vector<FInputAxisKeyMapping> Mappings;
    std::istringstream Lines(IniText);
    FString Line;
    while (std::getline(Lines, Line))
    {
        Line = Trim(Line);
        static const FString Prefix = "+AxisMappings=";
        // rfind with position 0 looks only at the start of the line, so this is a starts-with
        // test. Other lines, section headers included, are skipped without a warning, and the
        // section a mapping stands in is not checked.
        if (Line.rfind(Prefix, 0) != 0)
        {
            continue;
        }
        const FString Body = Trim(Line.substr(Prefix.size()));
        // Scale is optional: if the text has no such field, ScaleText stays 1.0.
        FString AxisName, KeyName, ScaleText = "1.0";
        // front and back are undefined on an empty string, so the size test must come first.
        if (Body.size() < 2 || Body.front() != '(' || Body.back() != ')' ||
            !FindField(Body, "AxisName", AxisName) || !FindField(Body, "Key", KeyName) || AxisName.empty())
        {
            UE_LOG(LogEngine, Warning, "Input settings: cannot read the axis mapping %s", Line);
            continue;
        }
        if (!IsKnownKey(KeyName))
        {
            UE_LOG(LogEngine, Warning, "Input settings: unknown key %s for axis %s; ignored", KeyName,
                   AxisName);
            continue;
        }
        FindField(Body, "Scale", ScaleText);
        char* End = nullptr;
        const float Scale = std::strtof(ScaleText.c_str(), &End);
        // strtof leaves End at the start when it reads no number, and short of the terminator when
        // other text follows, so an empty scale and 1.0x are both rejected. isfinite drops inf,
        // nan and numbers too large for a float, such as 1e50.
        if (End == ScaleText.c_str() || *End != '\0' || !std::isfinite(Scale))
        {
            UE_LOG(LogEngine, Warning, "Input settings: bad scale %s for axis %s; ignored", ScaleText,
                   AxisName);
            continue;
        }
        // Repeated mappings are kept as separate entries, and each one adds to the sum in
        // GetAxisValue.
        Mappings.push_back(FInputAxisKeyMapping{AxisName, FKey(KeyName), Scale});
    }
    return Mappings;
}

std::vector<FInputAxisKeyMapping> UPlayerInput::LoadProjectAxisMappings()
{
    FString Text;
    const FString Path = FPaths::ProjectConfigDir() + "DefaultInput.ini";
    // With no project directory or no readable file the result is an empty list, and nothing is
    // logged here.
    if (FPaths::ProjectDir().empty() || !FFileHelper::LoadFileToString(Text, Path.c_str()))
    {
        return {};
    }
    return ParseAxisMappings(Text);
}

// The result says whether the key is known, not whether a mapping uses it or KeysDown changed: an
// IE_Axis event for a known key returns true and changes nothing.
bool UPlayerInput::InputKey(const FInputKeyEventArgs& Params)
{
    if (!Params.Key.IsValid() || !IsKnownKey(Params.Key.KeyName))
    {
        return false;
    }
    // Repeat and double-click also mark the key as held, so it counts as down even if the first
    // press was not seen.
    if (Params.Event == IE_Pressed || Params.Event == IE_Repeat || Params.Event == IE_DoubleClick)
    {
        KeysDown.insert(Params.Key.KeyName);
    }
    else if (Params.Event == IE_Released)
    {
        KeysDown.erase(Params.Key.KeyName);
    }
    return true;
}

// The sum is not clamped: with W at 1 and S at -1, holding both gives 0, while two held keys at 1
// each give 2. An axis with no mapping or no held key gives 0.
float UPlayerInput::GetAxisValue(const FString& AxisName) const
{
    float Value = 0.0f;
    for (const FInputAxisKeyMapping& Mapping : AxisMappings)
    {
        if (Mapping.AxisName == AxisName && IsPressed(Mapping.Key))
        {
            Value += Mapping.Scale;
        }
    }
    return Value;
}
