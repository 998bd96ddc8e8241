/*
 * Tests for creating transient textures, writing their top mip and handing the pixels to a render
 * resource. The tests share one path: CreateTransient makes a texture without a resource, bytes go
 * into mip 0 under a bulk data lock, UpdateResource builds the resource, and
 * FlushRenderingCommands waits until queued work is done before its state is read. Refusals are
 * checked as a null result plus one log line. Each test creates its own textures, and the last one
 * also starts and stops a rendering thread.
 */
#include "Engine/Texture2D.h"
#include "TextureResource.h"

#include "Logging/LogCapture.h"
#include "Math/Float16.h"
#include "RenderingThread.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/Package.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <limits>

namespace
{
// Fills mip 0 through the lock the way importers do.
void WriteMip0(UTexture2D* Texture, const std::vector<uint8>& Bytes)
{
    // A failed ASSERT returns from this helper only, so the calling test carries on with its next
    // statement. The size check comes before the copy because memcpy would otherwise run past the
    // end of the mip or leave part of it unwritten.
    FByteBulkData& Bulk = Texture->GetPlatformData()->Mips[0].BulkData;
    void* Data = Bulk.Lock(LOCK_READ_WRITE);
    ASSERT_NE(Data, nullptr);
    ASSERT_EQ(static_cast<size_t>(Bulk.GetBulkDataSize()), Bytes.size());
    std::memcpy(Data, Bytes.data(), Bytes.size());
    Bulk.Unlock();
}
} // namespace

// Accepted sizes must yield one mip of exactly width * height * bytes per pixel; refused ones must
// yield null. For example 2x3 in a 4-byte format gives 24 bytes, and 2x2 with four 32-bit floats
// per pixel gives 4 * 16 = 64.
TEST(Texture2D, CreateTransientValidatesSizeAndFormat)
{
    struct FCase
    {
        const char* Name;
        int32 SizeX;
        int32 SizeY;
        EPixelFormat Format;
        int64 ExpectedBytes; // -1: refused
    };
    // The limits are tested from both sides: the maximum dimension itself is accepted and one more
    // is refused. The expected byte count is widened to int64 before the multiplication so that it
    // cannot overflow int32.
    const FCase Cases[] = {
        {"bgra 2x3", 2, 3, PF_B8G8R8A8, 24},
        {"rgba8 1x1", 1, 1, PF_R8G8B8A8, 4},
        {"half 1x1", 1, 1, PF_FloatRGBA, 8},
        {"float 2x2", 2, 2, PF_A32B32G32R32F, 64},
        {"largest side", UTexture2D::GetMaxTextureDimension(), 1, PF_B8G8R8A8,
         int64(UTexture2D::GetMaxTextureDimension()) * 4},
        {"zero width", 0, 4, PF_B8G8R8A8, -1},
        {"negative height", 4, -1, PF_B8G8R8A8, -1},
        {"too wide", UTexture2D::GetMaxTextureDimension() + 1, 1, PF_B8G8R8A8, -1},
        {"unknown format", 4, 4, PF_Unknown, -1},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // A new capture for each case keeps the count of one line below from including messages of
        // earlier cases.
        FScopedLogCapture Log;
        UTexture2D* Texture = UTexture2D::CreateTransient(Case.SizeX, Case.SizeY, Case.Format);
        if (Case.ExpectedBytes < 0)
        {
            EXPECT_EQ(Texture, nullptr);
            EXPECT_EQ(Log.GetLines().size(), 1u);
            continue;
        }
        ASSERT_NE(Texture, nullptr);
        EXPECT_TRUE(Texture->HasAnyFlags(RF_Transient));
        EXPECT_EQ(Texture->GetOuter(), GetTransientPackage());
        EXPECT_EQ(Texture->GetSizeX(), Case.SizeX);
        EXPECT_EQ(Texture->GetSizeY(), Case.SizeY);
        EXPECT_EQ(Texture->GetPixelFormat(), Case.Format);
        ASSERT_EQ(Texture->GetNumMips(), 1);
        EXPECT_EQ(Texture->GetPlatformData()->Mips[0].BulkData.GetBulkDataSize(), Case.ExpectedBytes);
        // Creation alone makes no render resource; that takes a call to UpdateResource.
        EXPECT_EQ(Texture->GetResource(), nullptr);
    }
}

// While a lock is held, a second lock of either kind is refused with null. Realloc works only
// under the write lock and refuses negative sizes, and the refused calls must leave the first lock
// usable.
TEST(Texture2D, BulkDataAllowsOneLockAtATime)
{
    UTexture2D* Texture = UTexture2D::CreateTransient(2, 2, PF_B8G8R8A8);
    ASSERT_NE(Texture, nullptr);
    FByteBulkData& Bulk = Texture->GetPlatformData()->Mips[0].BulkData;
    EXPECT_EQ(Bulk.Realloc(8), nullptr) << "resizing needs a write lock";
    void* Data = Bulk.Lock(LOCK_READ_WRITE);
    ASSERT_NE(Data, nullptr);
    EXPECT_EQ(Bulk.Lock(LOCK_READ_ONLY), nullptr);
    EXPECT_EQ(Bulk.LockReadOnly(), nullptr);
    EXPECT_EQ(Bulk.Realloc(-1), nullptr);
    // The mip starts at 2 * 2 * 4 = 16 bytes, so 32 proves a real change of size, made after three
    // refused calls under the same lock.
    EXPECT_NE(Bulk.Realloc(32), nullptr);
    EXPECT_EQ(Bulk.GetBulkDataSize(), 32);
    Bulk.Unlock();
    EXPECT_FALSE(Bulk.IsLocked());
    // Locking again after Unlock shows that the refused attempts left no lock behind.
    EXPECT_NE(Bulk.LockReadOnly(), nullptr);
    Bulk.Unlock();
}

// The resource holds a copy of the pixels and sampler settings taken at UpdateResource. The test
// edits the texture afterwards and checks both the old resource and its replacement.
TEST(Texture2D, UpdateResourceSnapshotsTopMip)
{
    UTexture2D* Texture = UTexture2D::CreateTransient(2, 1, PF_B8G8R8A8, "Snapshot");
    ASSERT_NE(Texture, nullptr);
    // rfind with start position 0 can match only at the beginning, so this tests for a prefix and
    // allows the name to carry a suffix.
    EXPECT_EQ(Texture->GetName().rfind("Snapshot", 0), 0u) << Texture->GetName();
    const std::vector<uint8> First = {1, 2, 3, 4, 5, 6, 7, 8};
    WriteMip0(Texture, First);
    Texture->AddressX = TA_Clamp;
    Texture->AddressY = TA_Mirror;
    Texture->UpdateResource();
    FlushRenderingCommands();

    // The shared pointer keeps the first resource alive across the second update. Without it the
    // address comparison further down would mean nothing, since a freed address can be used again.
    std::shared_ptr<FTextureResource> Resource = Texture->GetResourceShared();
    ASSERT_NE(Resource, nullptr);
    EXPECT_TRUE(Resource->IsInitialized());
    EXPECT_EQ(Resource->GetSizeX(), 2);
    EXPECT_EQ(Resource->GetFormat(), PF_B8G8R8A8);
    EXPECT_EQ(Resource->GetPixelData(), First);
    EXPECT_EQ(Resource->GetAddressX(), TA_Clamp);
    EXPECT_EQ(Resource->GetAddressY(), TA_Mirror);

    // Later CPU edits reach the renderer only through the next UpdateResource.
    const std::vector<uint8> Second = {9, 9, 9, 9, 8, 8, 8, 8};
    WriteMip0(Texture, Second);
    EXPECT_EQ(Resource->GetPixelData(), First);
    Texture->UpdateResource();
    FlushRenderingCommands();
    EXPECT_NE(Texture->GetResource(), Resource.get());
    EXPECT_EQ(Texture->GetResource()->GetPixelData(), Second);
    EXPECT_EQ(Resource->GetPixelData(), First) << "a holder of the old resource keeps its pixels";

    Texture->AddressX = TA_Wrap;
    // Only the address mode changed, so the sampler state is refreshed without a new
    // UpdateResource.
    Texture->RefreshSamplerStates();
    FlushRenderingCommands();
    EXPECT_EQ(Texture->GetResource()->GetAddressX(), TA_Wrap);
}

TEST(Texture2D, UpdateResourceRefusesUnusableMip)
{
    struct FCase
    {
        const char* Name;
        int64 BulkBytes;
        bool bLeaveLocked;
    };
    // A 2x2 texture at 4 bytes per pixel needs 16 bytes. The first two cases fall short of that,
    // while the locked case has the full 16, so only the open lock can cause its refusal.
    const FCase Cases[] = {{"short mip", 4, false}, {"empty mip", 0, false}, {"locked mip", 16, true}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        UTexture2D* Texture = UTexture2D::CreateTransient(2, 2, PF_B8G8R8A8);
        ASSERT_NE(Texture, nullptr);
        FByteBulkData& Bulk = Texture->GetPlatformData()->Mips[0].BulkData;
        Bulk.Lock(LOCK_READ_WRITE);
        Bulk.Realloc(Case.BulkBytes);
        if (!Case.bLeaveLocked)
        {
            Bulk.Unlock();
        }
        // Capturing starts after the lock and resize, so the one expected line has to come from
        // UpdateResource.
        FScopedLogCapture Log;
        Texture->UpdateResource();
        EXPECT_EQ(Texture->GetResource(), nullptr);
        EXPECT_EQ(Log.GetLines().size(), 1u);
        Bulk.Unlock();
    }
}

TEST(Texture2D, NeutralNormalTexelKeepsItsHalfBits)
{
    // A 1x1 half-float texel written as bits reads back as the same floats.
    UTexture2D* Texture = UTexture2D::CreateTransient(1, 1, PF_FloatRGBA);
    ASSERT_NE(Texture, nullptr);
    Texture->SRGB = false;
    // In a half float 0x3800 has exponent bits 14 and no fraction, giving 2^(14-15) = 0.5, and
    // 0x3C00 has exponent bits 15, giving 1.0. Both are exact in float too, so the comparison
    // below needs no tolerance.
    const uint16 Bits[4] = {0x3800, 0x3800, 0x3C00, 0x3800};
    std::vector<uint8> Bytes(sizeof(Bits));
    std::memcpy(Bytes.data(), Bits, sizeof(Bits));
    WriteMip0(Texture, Bytes);
    Texture->UpdateResource();
    FlushRenderingCommands();
    ASSERT_NE(Texture->GetResource(), nullptr);
    EXPECT_FALSE(Texture->GetResource()->IsSRGB());
    const FLinearColor Texel =
        DecodePixelToLinear(Texture->GetResource()->GetPixelData().data(), PF_FloatRGBA, false);
    EXPECT_EQ(Texel, FLinearColor(0.5f, 0.5f, 1.0f, 0.5f));
}

TEST(Texture2D, ReleaseResourceDropsIt)
{
    UTexture2D* Texture = UTexture2D::CreateTransient(1, 1, PF_B8G8R8A8);
    ASSERT_NE(Texture, nullptr);
    Texture->UpdateResource();
    std::shared_ptr<FTextureResource> Held = Texture->GetResourceShared();
    Texture->ReleaseResource();
    // The flush has to come before the count is read, because a queued command may own a reference
    // of its own until it has run.
    FlushRenderingCommands();
    EXPECT_EQ(Texture->GetResource(), nullptr);
    EXPECT_EQ(Held.use_count(), 1) << "only the test still holds the released resource";
}

// A resource counts as pending from UpdateResource until the rendering thread has initialised it.
// Blocking that thread makes the middle state observable without relying on timing.
TEST(Texture2D, ResourceIsPendingUntilTheRenderingThreadInitialisesIt)
{
    UTexture2D* Texture = UTexture2D::CreateTransient(1, 1, PF_B8G8R8A8);
    ASSERT_NE(Texture, nullptr);
    EXPECT_FALSE(Texture->HasPendingInitOrStreaming()) << "no resource, nothing pending";

    // The wait queued below has to run on another thread, since this one is the only one that
    // fulfils the promise.
    StartRenderingThread();
    // Holds the rendering thread so the initialising command stays queued.
    std::promise<void> Release;
    std::shared_future<void> Released = Release.get_future().share();
    ENQUEUE_RENDER_COMMAND(TestHoldRenderingThread)([Released]() { Released.wait(); });
    Texture->UpdateResource();
    // This must be read before the promise is set; afterwards the rendering thread may finish the
    // initialisation at any moment.
    const bool bPendingWhileHeld = Texture->HasPendingInitOrStreaming();
    // Setting the promise has to precede the flush, which would otherwise wait for a command that
    // is itself waiting for this thread.
    Release.set_value();
    FlushRenderingCommands();
    const bool bPendingAfterFlush = Texture->HasPendingInitOrStreaming();
    StopRenderingThread();

    EXPECT_TRUE(bPendingWhileHeld);
    EXPECT_FALSE(bPendingAfterFlush);
}
