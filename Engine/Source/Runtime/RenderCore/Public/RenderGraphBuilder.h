// The render graph: passes recorded on the rendering thread with the resources they read and write, then
// executed in order, on the rendering thread, by Execute. Passes whose writes nobody reads (no later kept
// pass, no extraction, no external resource) are culled unless flagged NeverCull. With "r.RDG.ImmediateMode"
// set at construction, each pass executes as it is added and nothing is culled.
#pragma once
#include "CoreTypes.h"
#include "RenderGraphDefinitions.h"
#include "RenderGraphResources.h"
#include "Rendering/RHICommandListImmediate.h"
#include <functional>
#include <map>
#include <memory>
#include <type_traits>
#include <vector>

// What a pass reads and writes. A write keeps earlier writers of the same resource, since a pass may
// write only part of it. Null references are ignored, for optional inputs.
class FRDGPassParameters
{
public:
    FRDGPassParameters& Read(FRDGTextureRef Texture) { return Add(Texture, nullptr, false); }
    FRDGPassParameters& Write(FRDGTextureRef Texture) { return Add(Texture, nullptr, true); }
    FRDGPassParameters& Read(FRDGBufferRef Buffer) { return Add(nullptr, Buffer, false); }
    FRDGPassParameters& Write(FRDGBufferRef Buffer) { return Add(nullptr, Buffer, true); }

private:
    friend class FRDGBuilder;
    struct FAccess
    {
        FRDGTextureRef Texture = nullptr;
        FRDGBufferRef Buffer = nullptr;
        bool bWrite = false;
    };
    FRDGPassParameters& Add(FRDGTextureRef Texture, FRDGBufferRef Buffer, bool bWrite)
    {
        if (Texture != nullptr || Buffer != nullptr)
            Accesses.push_back(FAccess{Texture, Buffer, bWrite});
        return *this;
    }
    std::vector<FAccess> Accesses;
};

enum class ERDGPassState : uint8
{
    Pending,
    Executed,
    Culled,
    // Not run because a resource it uses could not be allocated.
    Skipped,
};

class FRDGPass
{
public:
    const FString& GetName() const { return Name; }
    ERDGPassFlags GetFlags() const { return Flags; }
    ERDGPassState GetState() const { return State; }
    // Set by a dispatch hint: the command list is submitted right after the pass executes.
    bool IsDispatchAfterExecute() const { return bDispatchAfterExecute; }

private:
    friend class FRDGBuilder;
    FString Name;
    ERDGPassFlags Flags = ERDGPassFlags::None;
    FRDGPassParameters Parameters;
    std::function<void(FRHICommandListImmediate&)> Lambda;
    ERDGPassState State = ERDGPassState::Pending;
    bool bDispatchAfterExecute = false;
};

using FRDGPassRef = const FRDGPass*;

class FRDGBuilder
{
public:
    // Rendering thread; the builder records onto this command list.
    explicit FRDGBuilder(FRHICommandListImmediate& InRHICmdList, FRDGEventName InName = FRDGEventName());
    ~FRDGBuilder();
    FRDGBuilder(const FRDGBuilder&) = delete;
    FRDGBuilder& operator=(const FRDGBuilder&) = delete;

    FRHICommandListImmediate& RHICmdList;

    FRDGTextureRef CreateTexture(const FRDGTextureDesc& Desc, const char* Name);
    FRDGBufferRef CreateBuffer(const FRDGBufferDesc& Desc, const char* Name);
    // The same resource registered twice gives the same graph resource; null for a null resource.
    FRDGTextureRef RegisterExternalTexture(const FTextureRHIRef& Texture);
    FRDGBufferRef RegisterExternalBuffer(const FBufferRHIRef& Buffer);
    // Copies the bytes now; they are written into the buffer when it gets its memory.
    void QueueBufferUpload(FRDGBufferRef Buffer, const void* Data, uint64 NumBytes);
    // After Execute, *OutTexture (*OutBuffer) holds the device resource, or null when it could not be
    // allocated. An extracted resource counts as read, so its writers are kept.
    void QueueTextureExtraction(FRDGTextureRef Texture, FTextureRHIRef* OutTexture);
    void QueueBufferExtraction(FRDGBufferRef Buffer, FBufferRHIRef* OutBuffer);

    // Lambda takes FRHICommandListImmediate& (or nothing) and runs when the graph executes the pass.
    template <typename LambdaType>
    FRDGPassRef AddPass(FRDGEventName&& Name, const FRDGPassParameters& Parameters, ERDGPassFlags Flags,
                        LambdaType&& Lambda)
    {
        auto Shared = std::make_shared<std::decay_t<LambdaType>>(std::forward<LambdaType>(Lambda));
        return AddPassInternal(
            std::move(Name), Parameters, Flags,
            [Shared](FRHICommandListImmediate& CmdList)
            {
                if constexpr (std::is_invocable_v<std::decay_t<LambdaType>&, FRHICommandListImmediate&>)
                    (*Shared)(CmdList);
                else
                    (*Shared)();
            });
    }
    // A pass that declares no resources; it is culled unless flagged NeverCull.
    template <typename LambdaType>
    FRDGPassRef AddPass(FRDGEventName&& Name, ERDGPassFlags Flags, LambdaType&& Lambda)
    {
        return AddPass(std::move(Name), FRDGPassParameters(), Flags, std::forward<LambdaType>(Lambda));
    }

    // Submits the command list after the last added pass executes; in immediate mode, submits at once.
    void AddDispatchHint();
    bool IsImmediateMode() const { return bImmediateMode; }

    // Rendering thread. Culls, executes the kept passes in order, then performs the extractions. Once.
    void Execute();

    const std::vector<std::unique_ptr<FRDGPass>>& GetPasses() const { return Passes; }
    // The first pass of that name, or null.
    FRDGPassRef FindPass(const FString& Name) const;

private:
    FRDGPassRef AddPassInternal(FRDGEventName&& Name, const FRDGPassParameters& Parameters,
                                ERDGPassFlags Flags, std::function<void(FRHICommandListImmediate&)> Lambda);
    void CullPasses();
    void ExecutePass(FRDGPass& Pass);
    bool Allocate(FRDGTexture& Texture);
    bool Allocate(FRDGBuffer& Buffer);

    FString Name;
    bool bImmediateMode = false;
    bool bExecuted = false;
    std::vector<std::unique_ptr<FRDGTexture>> Textures;
    std::vector<std::unique_ptr<FRDGBuffer>> Buffers;
    std::map<const FRHITexture*, FRDGTexture*> ExternalTextures;
    std::map<const FRHIBuffer*, FRDGBuffer*> ExternalBuffers;
    std::vector<std::unique_ptr<FRDGPass>> Passes;
    std::vector<std::pair<FRDGTextureRef, FTextureRHIRef*>> TextureExtractions;
    std::vector<std::pair<FRDGBufferRef, FBufferRHIRef*>> BufferExtractions;
};
