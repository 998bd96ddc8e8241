/*
 * Implements typed console variables whose value depends on who set it. A variable keeps one layer
 * per source, sorted from weakest to strongest, and the last layer is the current value; Set adds
 * or replaces a layer and Unset withdraws one, uncovering the next. Convert translates between the
 * stored type and the type a caller uses. A second copy serves the render thread, updated at once
 * or, for render-thread-safe variables, by UpdateRenderThreadValue. Mutex guards the layers, the
 * render copy and the callback.
 */
#include "ConsoleVariable.h"

#include "Logging/LogMacros.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

DEFINE_LOG_CATEGORY_STATIC(LogConsoleVariable, Log, All);

namespace
{
// Lowers Text only, so Word must be given in lower case.
bool IsWordIgnoreCase(const FString& Text, std::string_view Word)
{
    return Text.size() == Word.size() &&
           std::equal(Text.begin(), Text.end(), Word.begin(),
                      [](char A, char B) { return std::tolower(static_cast<unsigned char>(A)) == B; });
}

// Lenient like the C library: leading blanks and a sign, digits up to the first other character, 0 for
// text that is not a number. Out-of-range values saturate.
int32 ParseInt(const FString& Text)
{
    const long long Value = std::strtoll(Text.c_str(), nullptr, 10);
    // For example, 3000000000 becomes 2147483647.
    return static_cast<int32>(
        std::clamp<long long>(Value, std::numeric_limits<int32>::min(), std::numeric_limits<int32>::max()));
}

float ParseFloat(const FString& Text)
{
    return std::strtof(Text.c_str(), nullptr);
}

// Text other than the three words is read as a number, so 0.5 is true, while off and false parse
// as 0 and are false.
bool ParseBool(const FString& Text)
{
    if (IsWordIgnoreCase(Text, "true") || IsWordIgnoreCase(Text, "on") || IsWordIgnoreCase(Text, "yes"))
    {
        return true;
    }
    return ParseFloat(Text) != 0.0f;
}

// Shortest text that reads back to the same float ("0.2", not "0.200000").
FString FloatToString(float Value)
{
    char Buffer[64];
    const auto Result = std::to_chars(Buffer, Buffer + sizeof(Buffer), Value);
    // to_chars writes no terminator, so the end pointer sets the length.
    return FString(Buffer, Result.ptr);
}

// Drops the fraction, so 2.9 gives 2; infinities and NaN give 0, and 1e10 gives 2147483647.
int32 FloatToInt(float Value)
{
    if (!std::isfinite(Value))
    {
        return 0;
    }
    // Clamped as double because float cannot hold 2147483647 exactly: it rounds up to 2147483648,
    // and casting that to int32 is undefined.
    const double Clamped =
        std::clamp<double>(Value, std::numeric_limits<int32>::min(), std::numeric_limits<int32>::max());
    return static_cast<int32>(Clamped);
}

// Picks the conversion at compile time. The order of the branches matters: identical types and
// strings are dealt with first, so the later branches see only bool and numbers.
template <typename To, typename From> To Convert(const From& Value)
{
    if constexpr (std::is_same_v<To, From>)
        return Value;
    else if constexpr (std::is_same_v<To, FString>)
    {
        if constexpr (std::is_same_v<From, bool>)
            return Value ? "true" : "false";
        else if constexpr (std::is_same_v<From, float>)
            return FloatToString(Value);
        else
            return std::to_string(Value);
    }
    else if constexpr (std::is_same_v<From, FString>)
    {
        if constexpr (std::is_same_v<To, bool>)
            return ParseBool(Value);
        else if constexpr (std::is_same_v<To, int32>)
            return ParseInt(Value);
        else
            return ParseFloat(Value);
    }
    else if constexpr (std::is_same_v<To, bool>)
        return Value != From(0);
    else if constexpr (std::is_same_v<To, int32> && std::is_same_v<From, float>)
        return FloatToInt(Value);
    else
        return static_cast<To>(Value);
}

// Strips the behaviour bits, so sources can be compared as plain numbers.
uint32 SetByOf(EConsoleVariableFlags Flags)
{
    return static_cast<uint32>(Flags) & ECVF_SetByMask;
}
} // namespace

const char* GetConsoleVariableSetByName(EConsoleVariableFlags SetBy)
{
    switch (SetBy & ECVF_SetByMask)
    {
    case ECVF_SetByConstructor:
        return "Constructor";
    case ECVF_SetByScalability:
        return "Scalability";
    case ECVF_SetByGameSetting:
        return "GameSetting";
    case ECVF_SetByProjectSetting:
        return "ProjectSetting";
    case ECVF_SetBySystemSettingsIni:
        return "SystemSettingsIni";
    case ECVF_SetByDeviceProfile:
        return "DeviceProfile";
    case ECVF_SetByGameOverride:
        return "GameOverride";
    case ECVF_SetByConsoleVariablesIni:
        return "ConsoleVariablesIni";
    case ECVF_SetByCommandline:
        return "Commandline";
    case ECVF_SetByCode:
        return "Code";
    case ECVF_SetByConsole:
        return "Console";
    default:
        return "Unknown";
    }
}

// Starts with a single constructor layer. Unset refuses to remove it, so Layers is never empty and
// back() is valid throughout the class.
template <typename T>
FConsoleVariable<T>::FConsoleVariable(const FString& InName, const T& Default, const FString& InHelp,
                                      EConsoleVariableFlags InFlags)
    : Name(InName), Help(InHelp),
      BehaviourFlags(static_cast<uint32>(InFlags) & ECVF_FlagMask), Layers{{ECVF_SetByConstructor, Default}},
      RenderValue(Default)
{
}

// Adds the source of the current layer to the behaviour bits. That is the strongest source, not
// necessarily the most recent.
template <typename T> EConsoleVariableFlags FConsoleVariable<T>::GetFlags() const
{
    std::lock_guard Lock(Mutex);
    return static_cast<EConsoleVariableFlags>(BehaviourFlags | Layers.back().SetBy);
}

template <typename T> void FConsoleVariable<T>::Set(const FString& Value, EConsoleVariableFlags SetBy)
{
    SetTyped(Convert<T>(Value), SetBy);
}

template <typename T> void FConsoleVariable<T>::Set(int32 Value, EConsoleVariableFlags SetBy)
{
    SetTyped(Convert<T>(Value), SetBy);
}

template <typename T> void FConsoleVariable<T>::Set(float Value, EConsoleVariableFlags SetBy)
{
    SetTyped(Convert<T>(Value), SetBy);
}

template <typename T> void FConsoleVariable<T>::Set(bool Value, EConsoleVariableFlags SetBy)
{
    SetTyped(Convert<T>(Value), SetBy);
}

// Stores the value in its source's layer, and calls the callback only if that layer is the current
// one. With layers of strength 0 and 5, a set at 3 goes between them and changes nothing visible,
// a set at 5 replaces the value, and a set at 7 becomes current.
template <typename T> void FConsoleVariable<T>::SetTyped(T Value, EConsoleVariableFlags SetByFlags)
{
    const uint32 SetBy = SetByOf(SetByFlags);
    // Blocks the console source only; other sources can still set a read-only variable.
    if ((BehaviourFlags & ECVF_ReadOnly) && SetBy == ECVF_SetByConsole)
    {
        UE_LOG(LogConsoleVariable, Warning,
               "Console variable '%s' is read-only and cannot be set from the console.", Name);
        return;
    }
    FConsoleVariableDelegate Callback;
    {
        std::lock_guard Lock(Mutex);
        // Finds the first layer that is not weaker, which is either the one to replace or the
        // place to insert and stay sorted.
        auto It = std::find_if(Layers.begin(), Layers.end(),
                               [&](const FLayer& Layer) { return Layer.SetBy >= SetBy; });
        if (It != Layers.end() && It->SetBy == SetBy)
        {
            It->Value = std::move(Value);
        }
        else
        {
            It = Layers.insert(It, FLayer{SetBy, std::move(Value)});
        }
        if (&*It != &Layers.back())
        {
            // Kept for when the stronger values are withdrawn; the current value is unchanged.
            return;
        }
        // Without the flag the render copy follows at once; with it, the copy waits for
        // UpdateRenderThreadValue.
        if (!(BehaviourFlags & ECVF_RenderThreadSafe))
        {
            RenderValue = Layers.back().Value;
        }
        Callback = OnChanged;
    }
    // Called from a copy after unlocking, so the callback can use this variable's getters and
    // setters, which lock Mutex. It fires even when the new value equals the old one.
    Callback.ExecuteIfBound(this);
}

// Withdraws one source's value. The callback fires only if that value was current, and the next
// weaker layer then takes over.
template <typename T> void FConsoleVariable<T>::Unset(EConsoleVariableFlags SetByFlags)
{
    const uint32 SetBy = SetByOf(SetByFlags);
    if (SetBy == ECVF_SetByConstructor)
    {
        return;
    }
    FConsoleVariableDelegate Callback;
    {
        std::lock_guard Lock(Mutex);
        auto It = std::find_if(Layers.begin(), Layers.end(),
                               [&](const FLayer& Layer) { return Layer.SetBy == SetBy; });
        if (It == Layers.end())
        {
            return;
        }
        // Worked out before the erase, which invalidates It.
        const bool bWasCurrent = &*It == &Layers.back();
        Layers.erase(It);
        if (!bWasCurrent)
        {
            return;
        }
        if (!(BehaviourFlags & ECVF_RenderThreadSafe))
        {
            RenderValue = Layers.back().Value;
        }
        Callback = OnChanged;
    }
    Callback.ExecuteIfBound(this);
}

template <typename T> T FConsoleVariable<T>::GetCurrent() const
{
    std::lock_guard Lock(Mutex);
    return Layers.back().Value;
}

template <typename T> T FConsoleVariable<T>::GetRender() const
{
    std::lock_guard Lock(Mutex);
    return RenderValue;
}

// The getters convert on each call, so a float variable holding 2.9 reads as 2 here.
template <typename T> int32 FConsoleVariable<T>::GetInt() const
{
    return Convert<int32>(GetCurrent());
}

template <typename T> float FConsoleVariable<T>::GetFloat() const
{
    return Convert<float>(GetCurrent());
}

template <typename T> bool FConsoleVariable<T>::GetBool() const
{
    return Convert<bool>(GetCurrent());
}

template <typename T> FString FConsoleVariable<T>::GetString() const
{
    return Convert<FString>(GetCurrent());
}

template <typename T> int32 FConsoleVariable<T>::GetRenderThreadInt() const
{
    return Convert<int32>(GetRender());
}

template <typename T> float FConsoleVariable<T>::GetRenderThreadFloat() const
{
    return Convert<float>(GetRender());
}

template <typename T> bool FConsoleVariable<T>::GetRenderThreadBool() const
{
    return Convert<bool>(GetRender());
}

template <typename T> FString FConsoleVariable<T>::GetRenderThreadString() const
{
    return Convert<FString>(GetRender());
}

// Replaces any earlier callback and does not call the new one for the current value.
template <typename T> void FConsoleVariable<T>::SetOnChangedCallback(const FConsoleVariableDelegate& Callback)
{
    std::lock_guard Lock(Mutex);
    OnChanged = Callback;
}

template <typename T> void FConsoleVariable<T>::UpdateRenderThreadValue()
{
    std::lock_guard Lock(Mutex);
    RenderValue = Layers.back().Value;
}

// The member bodies exist only in this file, so other files link against these instantiations. A
// new value type needs a line here and support in Convert.
template class FConsoleVariable<bool>;
template class FConsoleVariable<int32>;
template class FConsoleVariable<float>;
template class FConsoleVariable<FString>;
