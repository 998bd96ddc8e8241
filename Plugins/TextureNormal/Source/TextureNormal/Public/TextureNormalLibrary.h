// Normal maps from textures for scripts: a job that owns a half-float render target filled by one
// compute pass on the rendering thread, and the neutral normal texture. Game thread.
#pragma once
#include "CoreTypes.h"
#include "Engine/TextureDefines.h"
#include "UObject/Object.h"

class UTexture2D;
class UTextureRenderTarget2D;

class UTextureNormalJob : public UObject
{
    VELMORA_CLASS(UTextureNormalJob, UObject)

    // The job leaves the root set once it is both complete and released.
    void Release();
    // Ends the job; runs on the game thread after the pass (or at once for a refused source).
    void Finish(const FString& InError);

    bool bComplete = false;
    FString Error;
    UTextureRenderTarget2D* Result = nullptr;
    UTexture2D* Source = nullptr;
    bool bReleaseRequested = false;
};

class UTextureNormalLibrary : public UObject
{
    VELMORA_CLASS(UTextureNormalLibrary, UObject)

    // Never null; the job completes on a later frame unless the source is refused.
    static UTextureNormalJob* GenerateNormal(UTexture2D* Source, int32 MaxSize, float ConversionScale,
                                             TextureAddress AddressX, TextureAddress AddressY);
    static UTexture2D* GetNeutralNormalTexture();
};
