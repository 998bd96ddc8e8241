// Counters of the asynchronous engine systems a capture settles before each frame. The engine here
// streams nothing (levels, textures and virtual-texture pages are resident, materials compile at
// once), so each settle is a counted no-op that tests and diagnostics can read.
#pragma once
#include "CoreTypes.h"

struct FSettleAsyncSystemsCounts
{
    uint64 LevelStreaming = 0;
    uint64 SubmitMaterialJobs = 0;
    uint64 TextureStreaming = 0;
    uint64 VirtualTexturePages = 0;
};
const FSettleAsyncSystemsCounts& GetSettleAsyncSystemsCounts();
