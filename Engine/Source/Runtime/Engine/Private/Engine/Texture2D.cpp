/*
 * Keeps a 2D texture's pixels and streaming counters on the game side and builds the rendering
 * resource from them. CreateTransient or SetPlatformData supplies the platform data, and
 * UpdateResource then calls CreateResource, which copies mip 0 into a render command. Later edits
 * to the pixels therefore stay invisible until UpdateResource runs again, while address modes can
 * be pushed separately with RefreshSamplerStates. The size and mip getters answer 0 while there is
 * no platform data.
 */
#include "Engine/Texture2D.h"

#include "EngineLog.h"
#include "TextureResource.h"

#include "HAL/PlatformTime.h"
#include "RenderingThread.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/ReflectionBuilder.h"

#include <algorithm>
#include <cstring>

VELMORA_REGISTER_ENUM(TextureAddress, "Engine")
{
    Enum.Value("TA_Wrap", TA_Wrap).Value("TA_Clamp", TA_Clamp).Value("TA_Mirror", TA_Mirror);
}

VELMORA_REGISTER_CLASS(UTexture2D, "Engine")
{
    Class.Property("AddressX", &UTexture2D::AddressX);
    Class.Property("AddressY", &UTexture2D::AddressY);
    Class.Function("GetSizeX", &UTexture2D::GetSizeX);
    Class.Function("GetSizeY", &UTexture2D::GetSizeY);
}

UTexture2D::~UTexture2D() = default;

UTexture2D* UTexture2D::CreateTransient(int32 InSizeX, int32 InSizeY, EPixelFormat InFormat,
                                        const FString& InName)
{
    const int32 PixelBytes = GetPixelFormatBytes(InFormat);
    if (InSizeX < 1 || InSizeY < 1 || InSizeX > GetMaxTextureDimension() ||
        InSizeY > GetMaxTextureDimension() || PixelBytes == 0)
    {
        UE_LOG(LogEngine, Warning,
               "UTexture2D::CreateTransient: refused %dx%d in %s (sides 1..%d, a format with a CPU layout).",
               InSizeX, InSizeY, GetPixelFormatString(InFormat), GetMaxTextureDimension());
        return nullptr;
    }
    UTexture2D* Texture = NewObject<UTexture2D>(GetTransientPackage(), InName, RF_Transient);
    auto Data = std::make_unique<FTexturePlatformData>();
    Data->SizeX = InSizeX;
    Data->SizeY = InSizeY;
    Data->PixelFormat = InFormat;
    FTexture2DMipMap& Mip = Data->Mips.emplace_back();
    Mip.SizeX = InSizeX;
    Mip.SizeY = InSizeY;
    Mip.BulkData.Lock(LOCK_READ_WRITE);
    // Realloc works only under a read-write lock, hence the Lock and Unlock around it. The cast
    // makes the whole product 64-bit: 256 x 128 at 4 bytes per pixel gives 131072 bytes. No
    // rendering resource exists yet; the caller fills the mip and then calls UpdateResource.
    Mip.BulkData.Realloc(static_cast<int64>(InSizeX) * InSizeY * PixelBytes);
    Mip.BulkData.Unlock();
    Texture->PlatformData = std::move(Data);
    return Texture;
}

int32 UTexture2D::GetSizeX() const
{
    return PlatformData ? PlatformData->SizeX : 0;
}

int32 UTexture2D::GetSizeY() const
{
    return PlatformData ? PlatformData->SizeY : 0;
}

EPixelFormat UTexture2D::GetPixelFormat() const
{
    return PlatformData ? PlatformData->PixelFormat : PF_Unknown;
}

int32 UTexture2D::GetNumMips() const
{
    return PlatformData ? static_cast<int32>(PlatformData->Mips.size()) : 0;
}

// Takes ownership and frees the previous data, so pointers into the old mips become invalid. An
// existing Resource keeps its own copy of the old pixels, and the streaming counters are not
// adjusted to the new mip count.
void UTexture2D::SetPlatformData(std::unique_ptr<FTexturePlatformData> InPlatformData)
{
    PlatformData = std::move(InPlatformData);
}

void UTexture2D::RefreshSamplerStates()
{
    if (!Resource)
    {
        return;
    }
    // The command owns a reference and copies of both modes, so the game thread may release the
    // resource or change AddressX and AddressY before it runs.
    std::shared_ptr<FTextureResource> Target = Resource;
    const TextureAddress NewX = AddressX;
    const TextureAddress NewY = AddressY;
    ENQUEUE_RENDER_COMMAND(RefreshSamplerStatesCommand)
    ([Target, NewX, NewY]() { Target->SetSamplerAddress(NewX, NewY); });
}

std::shared_ptr<FTextureResource> UTexture2D::CreateResource()
{
    if (!PlatformData || PlatformData->Mips.empty())
    {
        return nullptr;
    }
    const FTexture2DMipMap& Top = PlatformData->Mips[0];
    const int64 Expected =
        static_cast<int64>(Top.SizeX) * Top.SizeY * GetPixelFormatBytes(PlatformData->PixelFormat);
    if (Top.BulkData.IsLocked() || Top.BulkData.GetBulkDataSize() != Expected || Expected == 0)
    {
        // Locked pixels or pixels not matching the mip's size cannot be shown; keep no resource
        // rather than one that reads past its data.
        UE_LOG(LogEngine, Warning, "%s: UpdateResource skipped: mip 0 is %s (%lld bytes, %lld expected).",
               GetName(), Top.BulkData.IsLocked() ? "locked" : "of the wrong size",
               static_cast<long long>(Top.BulkData.GetBulkDataSize()), static_cast<long long>(Expected));
        return nullptr;
    }
    auto NewResource =
        std::make_shared<FTextureResource>(Top.SizeX, Top.SizeY, PlatformData->PixelFormat, SRGB);
    // The rendering thread gets its own copy, so the bulk data can be unlocked here and edited or
    // replaced before the command runs.
    std::vector<uint8> Pixels(static_cast<size_t>(Expected));
    std::memcpy(Pixels.data(), Top.BulkData.LockReadOnly(), Pixels.size());
    Top.BulkData.Unlock();
    const TextureAddress InitX = AddressX;
    const TextureAddress InitY = AddressY;
    ENQUEUE_RENDER_COMMAND(InitTexture2DResource)
    (
        [NewResource, InitX, InitY, Pixels = std::move(Pixels)]() mutable
        {
            NewResource->SetSamplerAddress(InitX, InitY);
            NewResource->InitResource(std::move(Pixels));
        });
    return NewResource;
}

int32 UTexture2D::GetNumResidentMips() const
{
    return Streaming->bStreamable ? Streaming->NumResidentMips.load() : GetNumMips();
}

int32 UTexture2D::GetNumNonStreamingMips() const
{
    return Streaming->bStreamable ? Streaming->NumNonStreamingMips : GetNumMips();
}

int32 UTexture2D::GetNumNonOptionalMips() const
{
    return Streaming->bStreamable ? Streaming->NumNonOptionalMips : GetNumMips();
}

// Mips still count as missing while the resident count is below what the LOD bias allows. With 10
// mips, all non-optional, 3 of them non-streaming and a bias of 2, the target is min(10, 10 - 2) =
// 8: 5 resident mips give false, 8 give true. A texture that is not streamable gives true.
bool UTexture2D::IsFullyStreamedIn() const
{
    const int32 NumMips = GetNumMips();
    const bool bStreamed =
        IsStreamable() && GetNumNonStreamingMips() < NumMips &&
        GetNumResidentMips() < std::min(GetNumNonOptionalMips(), NumMips - GetCachedLODBias());
    return !bStreamed;
}

void UTexture2D::SetForceMipLevelsToBeResident(float Seconds, int32 CinematicTextureGroups)
{
    ForceResidentSeconds = Seconds;
    // Stored as an absolute deadline, so a new call replaces the earlier one and can also shorten
    // it.
    Streaming->ForceResidentUntil = FPlatformTime::Seconds() + static_cast<double>(Seconds);
    Streaming->ForceResidentCinematicGroups = CinematicTextureGroups;
}

// Set the platform data first: the counts are clamped to the current number of mips, so without
// data they all become 0.
void UTexture2D::ConfigureStreaming(int32 NumNonStreaming, int32 NumResident, int32 LODBias)
{
    const int32 NumMips = GetNumMips();
    Streaming->bStreamable = true;
    Streaming->NumNonStreamingMips = std::clamp(NumNonStreaming, 0, NumMips);
    Streaming->NumNonOptionalMips = NumMips;
    Streaming->CachedCombinedLODBias = std::clamp(LODBias, 0, NumMips);
    Streaming->NumResidentMips = std::clamp(NumResident, 0, NumMips);
}

void UTexture2D::WaitForStreaming()
{
    ++NumStreamingWaits;
    // Streaming requests run as render commands.
    if (Streaming->PendingRequests.load() > 0)
        FlushRenderingCommands();
}
