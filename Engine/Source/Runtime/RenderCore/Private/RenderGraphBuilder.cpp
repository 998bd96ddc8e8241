/*
 * Collects passes and the resources they use, then runs the needed ones in the order they were
 * added. Creating a resource only makes a node; memory comes from Allocate when a pass, a pending
 * upload or an extraction needs it. Execute applies uploads to live buffers, culls passes whose
 * results go nowhere, runs the rest, fills the extraction pointers and drops the other graph-owned
 * memory. In immediate mode each pass runs as it is added, and Execute only does the extraction
 * and release steps.
 */
#include "RenderGraphBuilder.h"

#include "RenderCorePrivate.h"

#include "HAL/IConsoleManager.h"
#include "Misc/AssertionMacros.h"
#include "RHI.h"
#include "RHICommandList.h"
#include "ThreadingBase.h"

#include <cstring>
#include <set>

DEFINE_LOG_CATEGORY(LogRDG);

namespace
{
TAutoConsoleVariable<int32> CVarRDGImmediateMode(
    "r.RDG.ImmediateMode", 0,
    "Executes render-graph passes as they are added, without culling; dispatch hints submit at once.");
} // namespace

// The console variable is read once here, so a change while the graph is being built cannot mix
// the two modes.
FRDGBuilder::FRDGBuilder(FRHICommandListImmediate& InRHICmdList, FRDGEventName InName)
    : RHICmdList(InRHICmdList), Name(std::move(InName.Name)),
      bImmediateMode(CVarRDGImmediateMode.GetValueOnAnyThread() != 0)
{
}

// Nothing is run on destruction. A graph with no passes is dropped silently.
FRDGBuilder::~FRDGBuilder()
{
    if (!bExecuted && !Passes.empty())
        UE_LOG(LogRDG, Warning, "Render graph '%s' was destroyed without Execute; %d passes never ran.", Name,
               int32(Passes.size()));
}

// Each node is held by its own unique_ptr, so the returned pointer stays valid as the vector grows
// and until the builder is destroyed.
FRDGTextureRef FRDGBuilder::CreateTexture(const FRDGTextureDesc& Desc, const char* TextureName)
{
    Textures.push_back(std::unique_ptr<FRDGTexture>(new FRDGTexture(TextureName, Desc)));
    return Textures.back().get();
}

FRDGBufferRef FRDGBuilder::CreateBuffer(const FRDGBufferDesc& Desc, const char* BufferName)
{
    Buffers.push_back(std::unique_ptr<FRDGBuffer>(new FRDGBuffer(BufferName, Desc)));
    return Buffers.back().get();
}

FRDGTextureRef FRDGBuilder::RegisterExternalTexture(const FTextureRHIRef& Texture)
{
    if (Texture == nullptr)
        return nullptr;
    // The same texture must map to one node, since culling tells resources apart by node address.
    // Two nodes would hide that one pass reads what another wrote.
    if (auto Found = ExternalTextures.find(Texture.get()); Found != ExternalTextures.end())
        return Found->second;
    FRDGTextureRef Registered = CreateTexture(Texture->GetDesc(), Texture->GetName().c_str());
    Registered->Resource = Texture;
    // Marks writes to it as visible outside the graph, which keeps the writing pass from being
    // culled and the reference from being dropped in Execute.
    Registered->bExternal = true;
    ExternalTextures.emplace(Texture.get(), Registered);
    return Registered;
}

FRDGBufferRef FRDGBuilder::RegisterExternalBuffer(const FBufferRHIRef& Buffer)
{
    if (Buffer == nullptr)
        return nullptr;
    if (auto Found = ExternalBuffers.find(Buffer.get()); Found != ExternalBuffers.end())
        return Found->second;
    // A stride of 0 would divide by zero, so such a buffer is described as single bytes: 1000
    // bytes become 1000 elements of 1.
    const uint32 Stride = Buffer->GetStride() > 0 ? Buffer->GetStride() : 1;
    FRDGBufferRef Registered = CreateBuffer(
        FRDGBufferDesc{Stride, Buffer->GetSize() / Stride, Buffer->GetUsage()}, Buffer->GetName().c_str());
    Registered->Resource = Buffer;
    Registered->bExternal = true;
    ExternalBuffers.emplace(Buffer.get(), Registered);
    return Registered;
}

// Copies the bytes, so the caller may free Data on return. A second upload queued before the first
// is applied replaces it. An upload larger than the buffer is refused as a whole.
void FRDGBuilder::QueueBufferUpload(FRDGBufferRef Buffer, const void* Data, uint64 NumBytes)
{
    if (Buffer == nullptr || NumBytes > Buffer->Desc.GetSize())
    {
        UE_LOG(LogRDG, Error,
               "QueueBufferUpload: %llu bytes do not fit buffer '%s' (%llu bytes); nothing uploaded.",
               NumBytes, Buffer ? Buffer->Name : FString("null"), Buffer ? Buffer->Desc.GetSize() : 0);
        return;
    }
    const uint8* Bytes = static_cast<const uint8*>(Data);
    Buffer->PendingUpload.assign(Bytes, Bytes + NumBytes);
    // A live buffer (external, or already used) takes its upload as the graph starts executing, before
    // any pass; in immediate mode that is now.
    if (bImmediateMode && Buffer->Resource != nullptr)
        Allocate(*Buffer);
}

// Only records the request. OutTexture is written during Execute, so it must still point to a live
// reference then. A null argument is ignored.
void FRDGBuilder::QueueTextureExtraction(FRDGTextureRef Texture, FTextureRHIRef* OutTexture)
{
    if (Texture != nullptr && OutTexture != nullptr)
        TextureExtractions.emplace_back(Texture, OutTexture);
}

void FRDGBuilder::QueueBufferExtraction(FRDGBufferRef Buffer, FBufferRHIRef* OutBuffer)
{
    if (Buffer != nullptr && OutBuffer != nullptr)
        BufferExtractions.emplace_back(Buffer, OutBuffer);
}

FRDGPassRef FRDGBuilder::AddPassInternal(FRDGEventName&& PassName, const FRDGPassParameters& Parameters,
                                         ERDGPassFlags Flags,
                                         std::function<void(FRHICommandListImmediate&)> Lambda)
{
    checkf(!bExecuted, "pass '%s' added to render graph '%s' after Execute", PassName.Name, Name);
    auto Pass = std::make_unique<FRDGPass>();
    Pass->Name = std::move(PassName.Name);
    Pass->Flags = Flags;
    Pass->Parameters = Parameters;
    Pass->Lambda = std::move(Lambda);
    Passes.push_back(std::move(Pass));
    // The pass is complete and stored before it runs, and the lambda runs before this call
    // returns. Whatever it captures must therefore be ready already.
    if (bImmediateMode)
        ExecutePass(*Passes.back());
    return Passes.back().get();
}

// In deferred mode the hint is attached to the last pass added and is submitted when that pass has
// run. With no pass yet there is nothing to attach it to.
void FRDGBuilder::AddDispatchHint()
{
    if (bImmediateMode)
    {
        RHICmdList.SubmitCommandsHint();
        return;
    }
    if (!Passes.empty())
        Passes.back()->bDispatchAfterExecute = true;
}

// With duplicate names the earliest pass added is returned, and null if there is none.
FRDGPassRef FRDGBuilder::FindPass(const FString& PassName) const
{
    for (const std::unique_ptr<FRDGPass>& Pass : Passes)
        if (Pass->Name == PassName)
            return Pass.get();
    return nullptr;
}

void FRDGBuilder::CullPasses()
{
    // Walk backwards from what leaves the graph: extractions, external resources and never-cull passes.
    std::set<const void*> Needed;
    for (const auto& [Texture, Out] : TextureExtractions)
        Needed.insert(Texture);
    for (const auto& [Buffer, Out] : BufferExtractions)
        Needed.insert(Buffer);
    // Going backwards means the later users of a resource have had their say before its writer is
    // judged. Say A writes T, B reads T and writes U, C writes V, and U is extracted: C is culled,
    // B is kept for U, which makes T needed and keeps A.
    for (auto It = Passes.rbegin(); It != Passes.rend(); ++It)
    {
        FRDGPass& Pass = **It;
        bool bKeep = EnumHasAnyFlags(Pass.Flags, ERDGPassFlags::NeverCull);
        for (const FRDGPassParameters::FAccess& Access : Pass.Parameters.Accesses)
        {
            const bool bExternal = Access.Texture ? Access.Texture->bExternal : Access.Buffer->bExternal;
            const void* Resource = Access.Texture ? static_cast<const void*>(Access.Texture) : Access.Buffer;
            // Reading an external or needed resource does not keep a pass; it must write one or
            // carry the NeverCull flag.
            bKeep = bKeep || (Access.bWrite && (bExternal || Needed.count(Resource) > 0));
        }
        if (!bKeep)
        {
            Pass.State = ERDGPassState::Culled;
            continue;
        }
        // Written resources are added as well as read ones, so earlier passes that wrote the same
        // resource are also kept.
        for (const FRDGPassParameters::FAccess& Access : Pass.Parameters.Accesses)
            Needed.insert(Access.Texture ? static_cast<const void*>(Access.Texture) : Access.Buffer);
    }
}

bool FRDGBuilder::Allocate(FRDGTexture& Texture)
{
    if (Texture.Resource == nullptr && !Texture.bAllocationFailed)
    {
        Texture.Resource = RHICreateTexture(FRHITextureCreateDesc(Texture.Desc, Texture.Name));
        // Remembers the failure so that later passes using the texture do not repeat the request.
        Texture.bAllocationFailed = Texture.Resource == nullptr;
    }
    return Texture.Resource != nullptr;
}

bool FRDGBuilder::Allocate(FRDGBuffer& Buffer)
{
    if (Buffer.Resource == nullptr && !Buffer.bAllocationFailed)
    {
        const uint64 Size = Buffer.Desc.GetSize();
        // The device description takes a 32-bit size, and a larger one would be cut short by the
        // cast and give a buffer that is too small.
        if (Size <= UINT32_MAX)
            Buffer.Resource = RHICreateBuffer(
                FRHIBufferDesc{uint32(Size), Buffer.Desc.BytesPerElement, Buffer.Desc.Usage}, Buffer.Name);
        else
            UE_LOG(LogRDG, Error, "Buffer '%s' of %llu bytes exceeds the 4 GiB a buffer can hold.",
                   Buffer.Name, Size);
        Buffer.bAllocationFailed = Buffer.Resource == nullptr;
    }
    // Reached for existing buffers too, so an upload queued after the first allocation is still
    // applied. Clearing it afterwards ensures it is written once and does not overwrite what a
    // pass stored later.
    if (Buffer.Resource != nullptr && !Buffer.PendingUpload.empty())
    {
        const uint32 Bytes = uint32(Buffer.PendingUpload.size());
        if (void* Data = RHICmdList.LockBuffer(Buffer.Resource.get(), 0, Bytes, RLM_WriteOnly))
        {
            std::memcpy(Data, Buffer.PendingUpload.data(), Bytes);
            RHICmdList.UnlockBuffer(Buffer.Resource.get());
        }
        Buffer.PendingUpload.clear();
    }
    return Buffer.Resource != nullptr;
}

void FRDGBuilder::ExecutePass(FRDGPass& Pass)
{
    // Every resource the pass names must have memory before the lambda runs. One failure skips
    // this pass alone, and the graph goes on with the next.
    for (const FRDGPassParameters::FAccess& Access : Pass.Parameters.Accesses)
    {
        const bool bAllocated = Access.Texture ? Allocate(*Access.Texture) : Allocate(*Access.Buffer);
        if (!bAllocated)
        {
            UE_LOG(LogRDG, Error, "Pass '%s' of render graph '%s' skipped: '%s' has no memory.", Pass.Name,
                   Name, Access.Texture ? Access.Texture->Name : Access.Buffer->Name);
            Pass.State = ERDGPassState::Skipped;
            return;
        }
    }
    Pass.Lambda(RHICmdList);
    Pass.Lambda = nullptr; // captures are released as soon as the pass has run
    Pass.State = ERDGPassState::Executed;
    if (Pass.bDispatchAfterExecute)
        RHICmdList.SubmitCommandsHint();
}

void FRDGBuilder::Execute()
{
    checkf(!bExecuted, "render graph '%s' executed twice", Name);
    checkf(IsInRenderingThread(), "render graph '%s' executed off the rendering thread", Name);
    // Set before any pass runs, so a lambda that tries to add a pass to this graph trips the check
    // in AddPassInternal.
    bExecuted = true;
    if (!bImmediateMode)
    {
        // Limited to buffers that already have memory. The others receive their upload when first
        // allocated, so a buffer used only by culled passes never takes any.
        for (std::unique_ptr<FRDGBuffer>& Buffer : Buffers)
            if (Buffer->Resource != nullptr && !Buffer->PendingUpload.empty())
                Allocate(*Buffer);
        CullPasses();
        for (std::unique_ptr<FRDGPass>& Pass : Passes)
            if (Pass->State == ERDGPassState::Pending)
                ExecutePass(*Pass);
    }
    // An extracted resource no kept pass touched still leaves the graph, with its upload or zeros.
    for (auto& [Texture, Out] : TextureExtractions)
        *Out = Allocate(*Texture) ? Texture->Resource : nullptr;
    // If memory cannot be had, the caller's reference is set to null instead of keeping its old
    // value.
    for (auto& [Buffer, Out] : BufferExtractions)
        *Out = Allocate(*Buffer) ? Buffer->Resource : nullptr;
    // Graph-owned memory goes back to the device now, except what was extracted.
    std::set<const void*> Kept;
    for (const auto& [Texture, Out] : TextureExtractions)
        Kept.insert(Texture);
    for (const auto& [Buffer, Out] : BufferExtractions)
        Kept.insert(Buffer);
    // Runs after the extraction pointers are filled. This drops the graph's own reference, so a
    // resource that someone else still references stays alive.
    for (std::unique_ptr<FRDGTexture>& Texture : Textures)
        if (!Texture->bExternal && Kept.count(Texture.get()) == 0)
            Texture->Resource.reset();
    for (std::unique_ptr<FRDGBuffer>& Buffer : Buffers)
        if (!Buffer->bExternal && Kept.count(Buffer.get()) == 0)
            Buffer->Resource.reset();
}
