/*
 * Saves the distance field of a static mesh's first LOD to a file and loads it back into a mesh.
 * Both directions pass through one staging struct and one serialize routine, so the archive's mode
 * decides whether fields are written or read, and the layout is defined in one place. Saving
 * copies the volume into the struct, writes a temporary file and moves it over the target. Loading
 * fills the struct from the file, checks sizes and mip ranges, then copies it into the mesh's
 * volume.
 */
#include "LoaderBPFunctionLibrary.h"

#include "DistanceFieldAtlas.h"
#include "Engine/StaticMesh.h"
#include "HAL/FileManager.h"
#include "Serialization/Archive.h"
#include "StaticMeshResources.h"

#include <cstring>
#include <memory>

namespace
{
// Fixed part of the file: bounds (25), two-sided flag (4), three mips (168), and the two counts.
constexpr int64 FixedFileBytes = 205;

// The field order is the file format, so reordering makes existing files unreadable. Each mip
// takes 56 bytes: 12 + 4 + 12 + 12 + 8 + 4 + 4. Adding a field also means changing FixedFileBytes.
void SerializeMip(FArchive& Ar, FSparseDistanceFieldMip& Mip)
{
    Ar << Mip.IndirectionDimensions.X << Mip.IndirectionDimensions.Y << Mip.IndirectionDimensions.Z;
    Ar << Mip.NumDistanceFieldBricks;
    Ar << Mip.VolumeToVirtualUVScale.X << Mip.VolumeToVirtualUVScale.Y << Mip.VolumeToVirtualUVScale.Z;
    Ar << Mip.VolumeToVirtualUVAdd.X << Mip.VolumeToVirtualUVAdd.Y << Mip.VolumeToVirtualUVAdd.Z;
    Ar << Mip.DistanceFieldToVolumeScaleBias.X << Mip.DistanceFieldToVolumeScaleBias.Y;
    Ar << Mip.BulkOffset << Mip.BulkSize;
}

// The stored members of a volume, as one value the load fills before anything is replaced.
struct FStoredVolume
{
    FBox3f Bounds;
    bool bMostlyTwoSided = false;
    FSparseDistanceFieldMip Mips[DistanceField_NumMips];
    std::vector<uint8> AlwaysLoadedMip;
    std::vector<uint8> StreamableMips;
};

void SerializeVolume(FArchive& Ar, FStoredVolume& Volume)
{
    Ar << Volume.Bounds.Min.X << Volume.Bounds.Min.Y << Volume.Bounds.Min.Z;
    Ar << Volume.Bounds.Max.X << Volume.Bounds.Max.Y << Volume.Bounds.Max.Z;
    uint8 Valid = Volume.Bounds.IsValid ? 1 : 0;
    Ar << Valid;
    if (Ar.IsLoading())
    {
        // Only 0 and 1 are accepted. Setting the error makes Close() return false later, which is
        // how the load learns of it.
        if (Valid > 1)
            Ar.SetError();
        Volume.Bounds.IsValid = Valid != 0;
    }
    // FArchive stores a bool as four bytes, hence the 4 in FixedFileBytes.
    Ar << Volume.bMostlyTwoSided;
    for (FSparseDistanceFieldMip& Mip : Volume.Mips)
        SerializeMip(Ar, Mip);
    Ar << Volume.AlwaysLoadedMip;
    Ar << Volume.StreamableMips;
}

// Returns a pointer still owned by the LOD, or null when there is no mesh, render data, LOD or
// volume.
FDistanceFieldVolumeData* FindVolume(const UStaticMesh* StaticMesh)
{
    const FStaticMeshRenderData* RenderData = StaticMesh ? StaticMesh->GetRenderData() : nullptr;
    if (!RenderData || RenderData->LODResources.empty())
        return nullptr;
    return RenderData->LODResources[0].DistanceFieldData.get();
}
} // namespace

bool ULoaderBPFunctionLibrary::SaveStaticMeshDF(const UStaticMesh* StaticMesh, const FString& InPath)
{
    const FDistanceFieldVolumeData* Data = FindVolume(StaticMesh);
    // A volume still being built asynchronously is refused, since its members may not be final.
    if (!Data || Data->bAsyncBuilding || InPath.empty())
        return false;

    FStoredVolume Volume;
    Volume.Bounds = Data->LocalSpaceMeshBounds;
    Volume.bMostlyTwoSided = Data->bMostlyTwoSided;
    for (int32 MipIndex = 0; MipIndex < DistanceField_NumMips; ++MipIndex)
        Volume.Mips[MipIndex] = Data->Mips[MipIndex];
    Volume.AlwaysLoadedMip = Data->AlwaysLoadedMip;
    const int64 StreamedBytes = Data->StreamableMips.GetBulkDataSize();
    const uint8* Payload = static_cast<const uint8*>(Data->StreamableMips.LockReadOnly());
    if (Payload && StreamedBytes > 0)
        Volume.StreamableMips.assign(Payload, Payload + StreamedBytes);
    Data->StreamableMips.Unlock();
    // If the lock yields no payload for a non-empty size, the vector stays empty and this mismatch
    // stops the save.
    if (static_cast<int64>(Volume.StreamableMips.size()) != StreamedBytes)
        return false;

    IFileManager& FileManager = IFileManager::Get();
    const FString TempPath = InPath + ".tmp";
    bool bWritten = false;
    {
        // The inner scope destroys the writer, releasing its file handle before the move.
        std::unique_ptr<FArchive> Writer(FileManager.CreateFileWriter(TempPath.c_str()));
        if (!Writer)
            return false;
        SerializeVolume(*Writer, Volume);
        bWritten = Writer->Close();
    }
    // The target is replaced only after a complete write, so a failed write leaves an earlier file
    // intact.
    if (!bWritten || !FileManager.Move(InPath.c_str(), TempPath.c_str(), true))
    {
        FileManager.Delete(TempPath.c_str());
        return false;
    }
    return true;
}

bool ULoaderBPFunctionLibrary::LoadStaticMeshDF(UStaticMesh* StaticMesh, const FString& InPath)
{
    FStaticMeshRenderData* RenderData = StaticMesh ? StaticMesh->GetRenderData() : nullptr;
    if (!RenderData || RenderData->LODResources.empty())
        return false;
    FStaticMeshLODResources& LOD = RenderData->LODResources[0];
    if (!LOD.DistanceFieldData)
        LOD.DistanceFieldData = std::make_unique<FDistanceFieldVolumeData>();

    std::unique_ptr<FArchive> Reader(IFileManager::Get().CreateFileReader(InPath.c_str()));
    if (!Reader)
        return false;
    const int64 FileSize = Reader->TotalSize();
    FStoredVolume Volume;
    SerializeVolume(*Reader, Volume);
    const bool bRead = Reader->Close();
    const int64 N = static_cast<int64>(Volume.AlwaysLoadedMip.size());
    const int64 M = static_cast<int64>(Volume.StreamableMips.size());
    // The size must match exactly, which rejects both truncated files and trailing bytes. With N =
    // 1000 and M = 5000 the file must be 6205 bytes.
    if (!bRead || FixedFileBytes + N + M != FileSize)
        return false;
    for (const FSparseDistanceFieldMip& Mip : Volume.Mips)
    {
        // Each mip's range must lie inside the streamed payload: with M = 100, offset 80 and size
        // 30 end at 110 and fail. Widening to 64 bits keeps a large offset plus size from wrapping
        // to a small value.
        if (static_cast<uint64>(Mip.BulkOffset) + Mip.BulkSize > static_cast<uint64>(M))
            return false;
    }

    FDistanceFieldVolumeData& Data = *LOD.DistanceFieldData;
    Data.LocalSpaceMeshBounds = Volume.Bounds;
    Data.bMostlyTwoSided = Volume.bMostlyTwoSided;
    for (int32 MipIndex = 0; MipIndex < DistanceField_NumMips; ++MipIndex)
        Data.Mips[MipIndex] = Volume.Mips[MipIndex];
    Data.AlwaysLoadedMip = std::move(Volume.AlwaysLoadedMip);
    Data.StreamableMips.Lock(LOCK_READ_WRITE);
    // Realloc needs the write lock held. It runs for M = 0 too, so an old payload does not
    // survive.
    uint8* Target = static_cast<uint8*>(Data.StreamableMips.Realloc(M));
    if (Target && M > 0)
        std::memcpy(Target, Volume.StreamableMips.data(), static_cast<size_t>(M));
    Data.StreamableMips.Unlock();
    Data.StreamableMips.SetBulkDataFlags(BULKDATA_Force_NOT_InlinePayload);
    return true;
}
