// Writes the renderer's full-frame reflection proxy to an EXR file, to check it by eye. A debugging
// aid: every outcome is a log line and the capture goes on unaffected.
#pragma once
#include "CoreTypes.h"
#include "Math/Float16Color.h"
#include "Math/IntPoint.h"
#include "RHIResources.h"

#include <vector>

class FRHICommandListImmediate;

// Game thread; blocks until the read-back is done. The file is written under a temporary name and
// moved over Path only when complete, so a failed dump keeps an older file.
void DumpReflectionProxy(const FTextureRHIRef& Proxy, FIntPoint Extent, const FString& Path);
// Rendering thread: the rectangle (0, 0)..Extent as half-float RGBA from a half- or full-float RGBA
// surface; empty, with a warning, for any other format.
void ReadReflectionProxyPixels(const FTextureRHIRef& Proxy, FIntPoint Extent,
                               std::vector<FFloat16Color>& OutPixels, FRHICommandListImmediate& RHICmdList);
// Where the prewarm dumps the proxy: the evidence report's path + "_refl.exr" when a report was
// written, else, only with r.RenderExport.ReflProxy.Dump non-zero, "<output folder>/<stem>_refl.exr";
// empty for no dump.
FString GetReflectionProxyDumpPath(const FString& EvidenceReportPath, const FString& OutputPath);
