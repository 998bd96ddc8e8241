// UPakUtil: the scripts' entry to pak files: prepares the "PakFile" platform-file layer, supplies
// the AES key of encrypted paks from the key setting, mounts a pak once per path, and loads
// objects and shader libraries while the pak layer is current. Game thread.
#pragma once
#include "CoreTypes.h"
#include "UObject/Object.h"
#include "UObject/PropertyTraits.h"
#include <map>
#include <set>

enum class EPakType : uint8
{
    MTL = 0,
    MESH = 1,
    BP = 2,
};
VELMORA_DECLARE_ENUM(EPakType);

class UPakUtil : public UObject
{
    VELMORA_CLASS(UPakUtil, UObject)
    // Captures the current layer, finds (and once initialises) the pak layer and binds the key.
    UPakUtil();

    static UPakUtil* GetInstance();
    // Takes the singleton out of the root set and forgets it; nothing is unmounted.
    static void Free();
    // True when PakPath is mounted now or was mounted before (any letter case); false for a missing
    // file or a failed mount, which is not recorded, so a later call tries again.
    static bool MountPak(FString PakPath, FString MountPoint);
    // StaticLoadObject with the pak layer current; null when the object cannot be loaded.
    static UObject* StaticLoad(FString InName, FString FileName);
    // Opens the shader library with the pak layer current; false while the library is not running.
    static bool LoadShaderbytecode(FString LibraryName, FString LibraryDir);

    // Fills the 32-byte key from the setting; false (with one error line per process) when the
    // setting is missing or is not Base64 of exactly 32 bytes. Any thread.
    static bool ProvidePakEncryptionKey(uint8* OutKey);

    std::set<FString> MountFiles;
    std::map<FString, EPakType> PakTypeMap;
    std::map<FString, FString> PakMountMap;
};

// The key setting: [/Script/PakPlugin.PakUtil] PakEncryptionKey= in the project's
// Config/DefaultGame.ini, overridden by -PakEncryptionKey= on the command line.
namespace PakEncryptionKeySetting
{
FString Read();
// Forgets the decoded key and the logged error, so the setting is read again (tests).
void Reset();
} // namespace PakEncryptionKeySetting
