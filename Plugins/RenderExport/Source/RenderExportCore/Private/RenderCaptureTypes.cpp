/*
 * Plain lookups that turn capture settings and enum values into an export format, a file extension
 * or a display name, each with a fixed fallback for unlisted values. They keep no state and return
 * string literals, so callers have nothing to free.
 */
#include "RenderCaptureTypes.h"

EImageExportFormat MapOutputFormat(ERenderOutputFormat Format)
{
    switch (Format)
    {
    case ERenderOutputFormat::PNG:
        return EImageExportFormat::PNG;
    case ERenderOutputFormat::JPEG:
        return EImageExportFormat::JPEG;
    // Unlisted output settings end up as EXR, whereas GetImageExtension falls back to png.
    default:
        return EImageExportFormat::EXR;
    }
}

EImageExportFormat EffectiveExportFormat(const FRenderCaptureParams& Params)
{
    // The override wins outright and OutputFormat is then ignored. Without it, an output setting
    // of JPEG gives JPEG, whose extension is jpg.
    return Params.bOverrideExportFormat ? Params.ExportFormatOverride : MapOutputFormat(Params.OutputFormat);
}

const char* GetImageExtension(EImageExportFormat Format)
{
    switch (Format)
    {
    case EImageExportFormat::JPEG:
        return "jpg";
    case EImageExportFormat::WebP:
        return "webp";
    case EImageExportFormat::EXR:
        return "exr";
    default:
        return "png";
    }
}

const char* GetCaptureResultName(ERenderCaptureResult Result)
{
    switch (Result)
    {
    case ERenderCaptureResult::Success:
        return "Success";
    case ERenderCaptureResult::Cancelled:
        return "Cancelled";
    case ERenderCaptureResult::Failed:
        return "Failed";
    default:
        return "Unknown";
    }
}

const char* GetCaptureTechName(ERenderCaptureTech Tech)
{
    switch (Tech)
    {
    case ERenderCaptureTech::Lumen:
        return "Lumen";
    case ERenderCaptureTech::RayTracing:
        return "RayTracing";
    case ERenderCaptureTech::PathTracer:
        return "PathTracer";
    case ERenderCaptureTech::Panorama:
        return "Panorama(legacy)";
    default:
        return "Unknown";
    }
}
