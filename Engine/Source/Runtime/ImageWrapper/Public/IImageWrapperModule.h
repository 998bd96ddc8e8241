// The codec module, loaded by name ("ImageWrapper"): makes wrappers and recognises encoded data by its
// first bytes. Any thread once loaded.
#pragma once
#include "CoreTypes.h"
#include "IImageWrapper.h"
#include "Modules/ModuleInterface.h"
#include <memory>

class IImageWrapperModule : public IModuleInterface
{
public:
    // Null for a format this module has no codec for (PNG, JPEG, EXR and WebP encode and decode;
    // BMP, ICO and ICNS decode).
    virtual std::shared_ptr<IImageWrapper> CreateImageWrapper(EImageFormat Format) = 0;
    // From the magic bytes; Invalid when none matches.
    virtual EImageFormat DetectImageFormat(const void* CompressedData, int64 CompressedSize) = 0;
};
