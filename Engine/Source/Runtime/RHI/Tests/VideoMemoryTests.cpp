/*
 * Checks the simulated video memory accounting: what textures and buffers add to usage, when the
 * budget refuses them, and what the statistics and the console dump report. Usage is one total
 * shared by the whole process, so the tests take a reading first and compare against it. Resources
 * are reference counted and give their bytes back when the last reference goes, which makes the
 * lifetime of locals and temporaries part of what is tested. Budget changes are scoped, so a later
 * test sees the default again.
 */
#include "RHI.h"

#include "RHITestHelpers.h"

#include "HAL/IConsoleManager.h"
#include "Logging/LogCapture.h"
#include "Misc/OutputDevice.h"
#include "String/Printf.h"

#include <gtest/gtest.h>

namespace
{
constexpr uint64 MiB = 1024 * 1024;

FTextureRHIRef MakeTexture(const char* Name, int32 Width, int32 Height, EPixelFormat Format)
{
    return RHICreateTexture(FRHITextureCreateDesc::Create2D(Name, Width, Height, Format));
}
} // namespace

TEST(RHIVideoMemory, CreateAndReleaseUpdateUsageAndPeak)
{
    // Drops any higher peak left by earlier work, so the peak read later can only come from the
    // resources made here.
    RHIResetVideoMemoryPeak();
    const FRHIVideoMemoryInfo Before = RHIGetVideoMemoryInfo();
    FTextureMemoryStats StatsBefore;
    RHIGetTextureMemoryStats(StatsBefore);

    FTextureRHIRef Texture = MakeTexture("PathTracer.Radiance", 16, 16, PF_FloatRGBA); // 16 × 16 × 8 bytes
    FTextureRHIRef Staging = RHICreateTexture(FRHITextureCreateDesc::Create2D("Staging", 3, 2, PF_B8G8R8A8)
                                                  .SetFlags(ETextureCreateFlags::CPUReadback));
    FBufferRHIRef Buffer =
        RHICreateBuffer(FRHIBufferDesc{1000, 4, EBufferUsageFlags::UnorderedAccess}, "Mask");
    ASSERT_TRUE(Texture && Staging && Buffer);
    // Ordinary textures are charged without row padding. The staging texture has 12-byte rows,
    // which are charged as 256 each.
    EXPECT_EQ(Texture->GetAllocatedBytes(), 2048u);
    EXPECT_EQ(Staging->GetAllocatedBytes(), 512u); // two rows padded to 256 bytes

    const FRHIVideoMemoryInfo During = RHIGetVideoMemoryInfo();
    // The buffer is charged its exact 1000 bytes, with no rounding, for a total of 3560.
    EXPECT_EQ(During.UsageBytes - Before.UsageBytes, 2048u + 512u + 1000u);
    EXPECT_EQ(During.TextureBytes - Before.TextureBytes, 2560u);
    EXPECT_EQ(During.BufferBytes - Before.BufferBytes, 1000u);
    FTextureMemoryStats StatsDuring;
    RHIGetTextureMemoryStats(StatsDuring);
    EXPECT_EQ(StatsDuring.NonStreamingMemorySize - StatsBefore.NonStreamingMemorySize, 2560);

    // This is the only reference, so the 2048 bytes are released at once and 1512 remain above the
    // first reading.
    Texture.reset();
    const FRHIVideoMemoryInfo After = RHIGetVideoMemoryInfo();
    EXPECT_EQ(After.UsageBytes - Before.UsageBytes, 512u + 1000u);
    EXPECT_EQ(After.PeakUsageBytes, During.UsageBytes); // the peak remembers the texture
    RHIResetVideoMemoryPeak();
    // A reset brings the peak down to current usage, not to zero.
    EXPECT_EQ(RHIGetVideoMemoryInfo().PeakUsageBytes, After.UsageBytes);
}

// With a budget of 1 MiB, tries one texture and one buffer that fit and one of each that do not.
// The refusal message must name the resource and the exact byte counts.
TEST(RHIVideoMemory, RefusesAllocationsOverTheBudgetWithALogLine)
{
    FScopedConsoleInt Budget("r.RHI.SimulatedVideoMemoryMB", 1);
    const uint64 UsageBefore = RHIGetVideoMemoryInfo().UsageBytes;
    // The accepted cases need up to 256 KiB, so usage has to start well below the budget for the
    // table to hold.
    ASSERT_LT(UsageBefore, 256 * 1024u) << "another test left resources alive";
    struct FCase
    {
        const char* Name;
        int32 Width; // of a BGRA8 texture, or 0 for a buffer of BufferBytes
        uint32 BufferBytes;
        bool bAccepted;
    };
    const FCase Cases[] = {{"texture of 4 MiB", 1024, 0, false},
                           {"texture of 256 KiB", 256, 0, true},
                           {"buffer of 2 MiB", 0, 2 * 1024 * 1024, false},
                           {"buffer of 64 KiB", 0, 64 * 1024, true}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FScopedLogCapture Log;
        // The created resource is a temporary that dies at the end of this statement. Only the yes
        // or no survives, and usage is back to its starting value before the checks.
        const bool bCreated =
            Case.Width > 0 ? MakeTexture(Case.Name, Case.Width, Case.Width, PF_B8G8R8A8) != nullptr
                           : RHICreateBuffer(FRHIBufferDesc{Case.BufferBytes, 4, EBufferUsageFlags::None},
                                             Case.Name) != nullptr;
        EXPECT_EQ(bCreated, Case.bAccepted);
        const uint64 Requested = Case.Width > 0 ? uint64(Case.Width) * Case.Width * 4 : Case.BufferBytes;
        // The last number is the budget, which is exactly 1 MiB because the variable is set to 1.
        // UsageBefore still holds at this point because earlier cases released their memory.
        const bool bLogged = Log.Contains(Printf("Out of video memory: '%s' needs %llu bytes, %llu of %llu "
                                                 "bytes are in use (r.RHI.SimulatedVideoMemoryMB).",
                                                 FString(Case.Name), Requested, UsageBefore, MiB));
        EXPECT_EQ(bLogged, !Case.bAccepted);
        EXPECT_EQ(RHIGetVideoMemoryInfo().UsageBytes, UsageBefore); // refused or released again
    }
}

// The budget is expected to follow the console variable at once, both when it changes and when the
// scope restores it.
TEST(RHIVideoMemory, BudgetFollowsTheConsoleVariable)
{
    EXPECT_EQ(RHIGetVideoMemoryInfo().BudgetBytes, 12288 * MiB);      // the default
    FTextureRHIRef Held = MakeTexture("Held", 512, 512, PF_B8G8R8A8); // 1 MiB
    ASSERT_NE(Held, nullptr);
    {
        FScopedConsoleInt Budget("r.RHI.SimulatedVideoMemoryMB", 2048);
        FTextureMemoryStats Stats;
        RHIGetTextureMemoryStats(Stats);
        EXPECT_EQ(Stats.DedicatedVideoMemory, int64(2048 * MiB));
        EXPECT_EQ(Stats.TotalGraphicsMemory, int64(2048 * MiB));
        EXPECT_EQ(RHIGetVideoMemoryInfo().BudgetBytes, 2048 * MiB);
    }
    {
        // Lowered below what is in use: what exists stays, nothing new fits until memory is released.
        FScopedConsoleInt Budget("r.RHI.SimulatedVideoMemoryMB", 0);
        FScopedLogCapture Log;
        // Even 4 bytes are refused, since the 1 MiB held already exceeds a budget of 0.
        EXPECT_EQ(MakeTexture("Small", 1, 1, PF_B8G8R8A8), nullptr);
        EXPECT_NE(Held->GetAllocatedBytes(), 0u);
    }
    // The scope has ended and the default budget applies again, so the same request now succeeds.
    EXPECT_NE(MakeTexture("Small", 1, 1, PF_B8G8R8A8), nullptr);
}

TEST(RHIVideoMemory, InvalidDescriptionsAreRefusedWithALogLine)
{
    struct FCase
    {
        const char* Name;
        FRHITextureCreateDesc Desc;
    };
    FRHITextureCreateDesc TwoMips = FRHITextureCreateDesc::Create2D("TwoMips", 4, 4, PF_FloatRGBA);
    // Changed on the description itself, which is otherwise valid, so the mip count is the sole
    // reason for refusal.
    TwoMips.NumMips = 2;
    const FCase Cases[] = {
        {"zero width", FRHITextureCreateDesc::Create2D("ZeroWidth", 0, 4, PF_FloatRGBA)},
        {"negative height", FRHITextureCreateDesc::Create2D("NegativeHeight", 4, -1, PF_FloatRGBA)},
        {"unknown format", FRHITextureCreateDesc::Create2D("Unknown", 4, 4, PF_Unknown)},
        {"two mips", TwoMips}};
    const uint64 UsageBefore = RHIGetVideoMemoryInfo().UsageBytes;
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FScopedLogCapture Log;
        EXPECT_EQ(RHICreateTexture(Case.Desc), nullptr);
        // An ASSERT, because the next line indexes the first log entry. Exactly one line is
        // expected for each refusal.
        ASSERT_EQ(Log.GetLines().size(), 1u);
        EXPECT_NE(Log.GetLines()[0].Text.find(Case.Desc.DebugName), FString::npos);
    }
    FScopedLogCapture Log;
    EXPECT_EQ(RHICreateBuffer(FRHIBufferDesc{0, 4, EBufferUsageFlags::None}, "Empty"), nullptr);
    EXPECT_TRUE(Log.Contains("RHICreateBuffer: 'Empty' cannot be created with a size of 0 bytes."));
    // None of the refused requests may have been charged.
    EXPECT_EQ(RHIGetVideoMemoryInfo().UsageBytes, UsageBefore);
}

// Runs the console command and looks for a line with the budget and usage that the accounting
// reports.
TEST(RHIVideoMemory, DumpMemoryPrintsTheAccountingAndNothingIsNonLocal)
{
    FScopedConsoleInt Budget("r.RHI.SimulatedVideoMemoryMB", 2048);
    FTextureRHIRef Texture = MakeTexture("Dumped", 512, 256, PF_FloatRGBA); // 1 MiB
    // Read after the texture exists and with no allocation before the command runs, so both see
    // the same usage.
    const FRHIVideoMemoryInfo Info = RHIGetVideoMemoryInfo();
    EXPECT_EQ(Info.NonLocalUsageBytes, 0u);
    FScopedLogCapture Log;
    EXPECT_TRUE(IConsoleManager::Get().Exec(nullptr, "rhi.DumpMemory", *GLog));
    bool bFound = false;
    // The text may sit anywhere in a line and other lines may surround it. Both sides format usage
    // to one decimal, so rounding cannot make them differ.
    for (const FCapturedLogLine& Line : Log.GetLines())
        bFound |= Line.Text.find(Printf("rhi.DumpMemory: budget=2048.0MB usage=%.1fMB",
                                        double(Info.UsageBytes) / double(MiB))) != FString::npos;
    EXPECT_TRUE(bFound);
}
