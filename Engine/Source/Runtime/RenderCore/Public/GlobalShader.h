// Global shaders on the CPU device: shader types register a CPU kernel class with its virtual source
// file; the global shader map hands out a type only while that file resolves through the virtual
// shader folders (a plugin maps its "Shaders" folder at start-up). Any thread; mappings are added
// on the game thread before the shaders are used.
#pragma once
#include "CoreTypes.h"
#include "RHIDefinitions.h"

#include <functional>
#include <map>
#include <memory>

// Maps a virtual folder ("/Plugin/Name") to a real folder. A second mapping of the same virtual
// folder replaces the first.
void AddShaderSourceDirectoryMapping(const FString& VirtualDirectory, const FString& RealDirectory);
void ResetShaderSourceDirectoryMappingsForTests();
// A copy of the mappings, virtual folder to real folder.
std::map<FString, FString> GetShaderSourceDirectoryMappings();
// The real file of a virtual shader path, or empty when no mapping covers it or the file is missing.
FString GetShaderSourceFilePath(const FString& VirtualFilePath);

// The shader platforms of this device and the per-platform table the shader checks read.
enum EShaderPlatform : uint8
{
    SP_VELMORA_CPU = 0,
    SP_NumPlatforms
};
inline constexpr EShaderPlatform GMaxRHIShaderPlatform = SP_VELMORA_CPU;
// 1 where the platform cannot run compute passes that write typed UAVs; 0 for the CPU platform.
uint8 GetShaderPlatformTypedUAVRestriction(EShaderPlatform Platform);

class FGlobalShader
{
public:
    virtual ~FGlobalShader() = default;
};

class FShaderType
{
public:
    FShaderType(const char* InName, const char* InSourceFile, const char* InEntryPoint,
                std::function<std::unique_ptr<FGlobalShader>()> InFactory);
    const char* GetName() const { return Name; }
    const char* GetSourceFile() const { return SourceFile; }
    const char* GetEntryPoint() const { return EntryPoint; }
    std::unique_ptr<FGlobalShader> Create() const { return Factory(); }

private:
    const char* Name;
    const char* SourceFile;
    const char* EntryPoint;
    std::function<std::unique_ptr<FGlobalShader>()> Factory;
};

class FGlobalShaderMap
{
public:
    // The shader of the type, or null when its source file does not resolve.
    const FGlobalShader* FindShader(const FShaderType& Type) const;
    template <typename TShader> const TShader* GetShader() const
    {
        return static_cast<const TShader*>(FindShader(TShader::StaticType));
    }
};
FGlobalShaderMap* GetGlobalShaderMap(ERHIFeatureLevel::Type FeatureLevel);

// In a shader class: the static type. In its .cpp: IMPLEMENT_GLOBAL_SHADER(Class, "/Plugin/.../X.usf",
// "MainCS").
#define DECLARE_GLOBAL_SHADER(ShaderClass) static const FShaderType StaticType;
#define IMPLEMENT_GLOBAL_SHADER(ShaderClass, SourceFile, EntryPoint)                                         \
    const FShaderType ShaderClass::StaticType(#ShaderClass, SourceFile, EntryPoint,                          \
                                              []                                                             \
                                              { return std::unique_ptr<FGlobalShader>(new ShaderClass()); })
