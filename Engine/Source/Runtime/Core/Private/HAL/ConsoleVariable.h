// The console variable behind IConsoleVariable: one value per priority that has set it, the strongest
// shown. Any thread reads; the lock also orders concurrent sets.
#pragma once
#include "HAL/IConsoleManager.h"
#include <mutex>

class FConsoleVariableBase : public IConsoleVariable
{
public:
    // Game thread, at frame start: the render-thread copy takes the current value.
    virtual void UpdateRenderThreadValue() = 0;
};

template <typename T> class FConsoleVariable final : public FConsoleVariableBase
{
public:
    FConsoleVariable(const FString& InName, const T& Default, const FString& InHelp,
                     EConsoleVariableFlags InFlags);

    const FString& GetName() const override { return Name; }
    const FString& GetHelp() const override { return Help; }
    EConsoleVariableFlags GetFlags() const override;

    void Set(const FString& Value, EConsoleVariableFlags SetBy) override;
    void Set(int32 Value, EConsoleVariableFlags SetBy) override;
    void Set(float Value, EConsoleVariableFlags SetBy) override;
    void Set(bool Value, EConsoleVariableFlags SetBy) override;
    void Unset(EConsoleVariableFlags SetBy) override;

    int32 GetInt() const override;
    float GetFloat() const override;
    bool GetBool() const override;
    FString GetString() const override;
    int32 GetRenderThreadInt() const override;
    float GetRenderThreadFloat() const override;
    bool GetRenderThreadBool() const override;
    FString GetRenderThreadString() const override;

    void SetOnChangedCallback(const FConsoleVariableDelegate& Callback) override;

    void UpdateRenderThreadValue() override;

private:
    struct FLayer
    {
        uint32 SetBy; // top byte of the flags
        T Value;
    };
    void SetTyped(T Value, EConsoleVariableFlags SetBy);
    T GetCurrent() const;
    T GetRender() const;

    FString Name;
    FString Help;
    uint32 BehaviourFlags;
    mutable std::mutex Mutex;
    // Sorted by priority, weakest first; the constructor's layer is always present.
    std::vector<FLayer> Layers;
    T RenderValue;
    FConsoleVariableDelegate OnChanged;
};
