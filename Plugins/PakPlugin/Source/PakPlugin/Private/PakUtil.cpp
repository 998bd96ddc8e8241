/*
 * Mounts pak files and runs object and shader-library loads through the pak platform-file layer.
 * The first GetInstance builds a rooted singleton whose constructor stores the pak layer and the
 * layer current at that time in State, and binds the key provider. MountPak, StaticLoad and
 * LoadShaderbytecode switch to the pak layer through FScopedPakLayer for the length of one call.
 * StaticLoad and LoadShaderbytecode do not create the singleton, so GetInstance, or a MountPak
 * that finds its file, has to come first for the switch to happen.
 */
#include "PakUtil.h"

#include "IPlatformFilePak.h"

#include "HAL/FileManager.h"
#include "HAL/PlatformFileManager.h"
#include "Logging/LogMacros.h"
#include "Misc/Base64.h"
#include "Misc/CommandLine.h"
#include "Misc/CoreDelegates.h"
#include "Misc/FileHelper.h"
#include "Misc/Parse.h"
#include "Misc/Paths.h"
#include "ShaderCodeLibrary.h"
#include "String/StringUtils.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/Package.h"
#include "UObject/ReflectionBuilder.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <sstream>

VELMORA_REGISTER_ENUM(EPakType, "PakPlugin")
{
    Enum.Value("MTL", EPakType::MTL).Value("MESH", EPakType::MESH).Value("BP", EPakType::BP);
}

VELMORA_REGISTER_CLASS(UPakUtil, "PakPlugin")
{
    Class.Property("MountFiles", &UPakUtil::MountFiles)
        .Property("PakTypeMap", &UPakUtil::PakTypeMap)
        .Property("PakMountMap", &UPakUtil::PakMountMap);
    Class.Function("GetInstance", &UPakUtil::GetInstance);
    Class.Function("Free", &UPakUtil::Free);
    Class.Function("MountPak", &UPakUtil::MountPak, {"PakPath", "MountPoint"});
    Class.Function("StaticLoad", &UPakUtil::StaticLoad, {"InName", "FileName"});
    Class.Function("LoadShaderbytecode", &UPakUtil::LoadShaderbytecode, {"LibraryName", "LibraryDir"});
}

namespace
{
// The module's process-wide state, game thread except the key, which the pak layer may ask for
// from the thread that mounts.
struct FPakUtilState
{
    UPakUtil* Singleton = nullptr;
    FPakPlatformFile* PakLayer = nullptr;
    IPlatformFile* PreviousLayer = nullptr;
    std::mutex KeyMutex;
    // Two flags keep a rejected setting apart from one not read yet: read but not valid means it
    // was tried and is not tried again until Reset.
    bool bKeyRead = false;
    bool bKeyValid = false;
    FPakKey Key{};
};

FPakUtilState& State()
{
    static FPakUtilState Instance;
    return Instance;
}

bool EqualsNoCase(const FString& A, const FString& B)
{
    // The size test comes first because std::equal is given no end for B and would read past a
    // shorter one.
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(),
                                              [](char X, char Y) {
                                                  return std::tolower(static_cast<unsigned char>(X)) ==
                                                         std::tolower(static_cast<unsigned char>(Y));
                                              });
}

// Makes the pak layer current for one call and the previous layer current again after it.
class FScopedPakLayer
{
public:
    FScopedPakLayer()
    {
        if (State().PakLayer)
            FPlatformFileManager::Get().SetPlatformFile(*State().PakLayer);
    }
    // Goes back to the layer stored by the constructor, not the one current on entry, so a nested
    // scope would end the pak layer for the outer one too.
    ~FScopedPakLayer()
    {
        if (State().PreviousLayer)
            FPlatformFileManager::Get().SetPlatformFile(*State().PreviousLayer);
    }
};

FString Trim(const FString& Text)
{
    const size_t Begin = Text.find_first_not_of(" \t\r\n");
    if (Begin == FString::npos)
        return FString();
    const size_t End = Text.find_last_not_of(" \t\r\n");
    // For " a b " Begin is 1 and End is 3, so three characters are kept.
    return Text.substr(Begin, End - Begin + 1);
}
} // namespace

namespace PakEncryptionKeySetting
{
FString Read()
{
    FString Value;
    if (FParse::Value(FCommandLine::Get(), "PakEncryptionKey=", Value))
        return Value;
    FString Ini;
    if (!FFileHelper::LoadFileToString(Ini, (FPaths::ProjectConfigDir() + "DefaultGame.ini").c_str()))
        return FString();
    std::istringstream Lines(Ini);
    FString Line;
    bool bInSection = false;
    // Runs to the end of the text, so the last matching line in the section wins.
    while (std::getline(Lines, Line))
    {
        // Also removes a carriage return left by getline, which would defeat the exact section
        // comparison.
        Line = Trim(Line);
        if (!Line.empty() && Line[0] == '[')
            bInSection = Line == "[/Script/PakPlugin.PakUtil]";
        else if (bInSection && Line.rfind("PakEncryptionKey=", 0) == 0)
            Value = Trim(Line.substr(std::strlen("PakEncryptionKey=")));
    }
    return Value;
}

void Reset()
{
    FPakUtilState& S = State();
    std::lock_guard Lock(S.KeyMutex);
    S.bKeyRead = false;
    S.bKeyValid = false;
    S.Key.fill(0);
}
} // namespace PakEncryptionKeySetting

UPakUtil::UPakUtil()
{
    FPakUtilState& S = State();
    S.PreviousLayer = &FPlatformFileManager::Get().GetPlatformFile();
    S.PakLayer = dynamic_cast<FPakPlatformFile*>(
        FPlatformFileManager::Get().GetPlatformFile(FPakPlatformFile::GetTypeName()));
    // A lower layer that is already set means the pak layer was initialised earlier, for example
    // by a previous instance, so that step is skipped.
    if (S.PakLayer && !S.PakLayer->GetLowerLevel())
    {
        // A pak layer that is already current (a build running from paks) keeps its own lower layer.
        IPlatformFile* Lower = S.PreviousLayer == S.PakLayer
                                   ? &FPlatformFileManager::GetPhysicalPlatformFile()
                                   : S.PreviousLayer;
        if (!S.PakLayer->Initialize(Lower, ""))
        {
            UE_LOG(LogTemp, Fatal, "初始化pak平台失败!");
        }
        UE_LOG(LogTemp, Display, "初始化pak平台成功!");
    }
    else if (!S.PakLayer)
    {
        UE_LOG(LogTemp, Fatal, "初始化pak平台失败!");
    }
    // The key does not depend on this object, so a static provider outlives every instance.
    FCoreDelegates::GetPakEncryptionKeyDelegate().BindStatic(&UPakUtil::ProvidePakEncryptionKey);
}

// The lock covers the read as well, so threads asking together wait for one decode and then share
// its result. OutKey needs room for the whole key and is left untouched when the result is false.
bool UPakUtil::ProvidePakEncryptionKey(uint8* OutKey)
{
    FPakUtilState& S = State();
    std::lock_guard Lock(S.KeyMutex);
    if (!S.bKeyRead)
    {
        // Set before the outcome is known, so a bad setting is logged once and later calls return
        // false quietly.
        S.bKeyRead = true;
        const FString Text = PakEncryptionKeySetting::Read();
        std::vector<uint8> Decoded;
        if (Text.empty())
        {
            UE_LOG(LogTemp, Error,
                   "Pak encryption key is not set (PakEncryptionKey); encrypted paks cannot be mounted");
        }
        else if (!FBase64::Decode(Text, Decoded) || Decoded.size() != PakFormat::KeySize)
        {
            UE_LOG(LogTemp, Error,
                   "Pak encryption key setting is not Base64 of 32 bytes; encrypted paks cannot be mounted");
        }
        else
        {
            std::copy(Decoded.begin(), Decoded.end(), S.Key.begin());
            S.bKeyValid = true;
        }
        std::fill(Decoded.begin(), Decoded.end(), uint8(0));
    }
    if (!S.bKeyValid)
        return false;
    std::memcpy(OutKey, S.Key.data(), S.Key.size());
    return true;
}

UPakUtil* UPakUtil::GetInstance()
{
    FPakUtilState& S = State();
    if (!S.Singleton)
    {
        S.Singleton = NewObject<UPakUtil>(GetTransientPackage());
        // State is plain C++ memory that the garbage collector does not search, so the root set
        // keeps the object alive.
        S.Singleton->AddToRoot();
    }
    return S.Singleton;
}

// The object is left to the garbage collector, and its mount records go with it. State keeps both
// layer pointers, so scopes still switch; the next GetInstance makes a new object with empty
// records and captures the layers again.
void UPakUtil::Free()
{
    FPakUtilState& S = State();
    if (S.Singleton)
    {
        S.Singleton->RemoveFromRoot();
        S.Singleton = nullptr;
    }
}

bool UPakUtil::MountPak(FString PakPath, FString MountPoint)
{
    if (!IFileManager::Get().FileExists(PakPath.c_str()))
        return false;
    UPakUtil* Instance = GetInstance();
    // The set orders paths by exact bytes, so a find would miss another letter case; this scan
    // treats "A.pak" and "a.PAK" as one. A match returns true without looking at MountPoint, so
    // the first mount point stays in force.
    if (std::any_of(Instance->MountFiles.begin(), Instance->MountFiles.end(),
                    [&](const FString& Mounted) { return EqualsNoCase(Mounted, PakPath); }))
        return true;
    FPakUtilState& S = State();
    if (!S.PakLayer)
        return false;
    bool bMounted = false;
    {
        // The braces end the scope right after Mount, so the previous layer is back before the
        // result is handled.
        FScopedPakLayer Scope;
        bMounted = S.PakLayer->Mount(PakPath.c_str(), 1, MountPoint.c_str(), true);
    }
    if (!bMounted)
        return false;
    Instance->PakMountMap[PakPath] = MountPoint;
    Instance->MountFiles.insert(PakPath);
    return true;
}

UObject* UPakUtil::StaticLoad(FString InName, FString FileName)
{
    FScopedPakLayer Scope;
    return StaticLoadObject(UObject::StaticClass(), nullptr, InName, FileName);
}

bool UPakUtil::LoadShaderbytecode(FString LibraryName, FString LibraryDir)
{
    FScopedPakLayer Scope;
    return FShaderCodeLibrary::OpenLibrary(LibraryName, LibraryDir, false);
}
