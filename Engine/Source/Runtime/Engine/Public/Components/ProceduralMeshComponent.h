// UProceduralMeshComponent: a mesh built at run time from sections of vertices and triangles,
// with normals, four UV channels, linear vertex colours and tangents; section k uses material slot
// k. Sections asked for collision are cooked into the component's own body setup, at once or, with
// bUseAsyncCooking, on a worker. The renderer bridge draws the visible sections like a static mesh.
// Game thread.
#pragma once
#include "Components/MeshComponent.h"
#include "CoreTypes.h"
#include "Math/Box.h"
#include "Math/Color.h"
#include "Math/Vector.h"
#include "Math/Vector2D.h"
#include <vector>

class UBodySetup;

struct FProcMeshTangent
{
    FVector TangentX = FVector(1.0, 0.0, 0.0);
    bool bFlipTangentY = false;

    FProcMeshTangent() = default;
    FProcMeshTangent(double X, double Y, double Z) : TangentX(X, Y, Z) {}
    FProcMeshTangent(const FVector& InTangentX, bool bInFlipTangentY)
        : TangentX(InTangentX), bFlipTangentY(bInFlipTangentY)
    {
    }
};

struct FProcMeshVertex
{
    FVector Position = FVector::ZeroVector;
    FVector Normal = FVector(0.0, 0.0, 1.0);
    FProcMeshTangent Tangent;
    FLinearColor Color = FLinearColor::White;
    FVector2D UV0 = FVector2D(0.0, 0.0);
    FVector2D UV1 = FVector2D(0.0, 0.0);
    FVector2D UV2 = FVector2D(0.0, 0.0);
    FVector2D UV3 = FVector2D(0.0, 0.0);
};

struct FProcMeshSection
{
    std::vector<FProcMeshVertex> ProcVertexBuffer;
    std::vector<uint32> ProcIndexBuffer;
    FBox SectionLocalBox;
    bool bEnableCollision = false;
    bool bSectionVisible = true;
};

class UProceduralMeshComponent : public UMeshComponent
{
    VELMORA_CLASS(UProceduralMeshComponent, UMeshComponent)
    UProceduralMeshComponent();

    // Replaces section SectionIndex (the list grows as needed). Optional arrays may be empty or
    // shorter than Vertices; missing entries take the defaults. Colours stay linear unless
    // bSRGBConversion asks to read them as sRGB. Triangles with an index outside Vertices, and a
    // trailing partial triangle, are dropped.
    void CreateMeshSection_LinearColor(int32 SectionIndex, const std::vector<FVector>& Vertices,
                                       const std::vector<int32>& Triangles,
                                       const std::vector<FVector>& Normals, const std::vector<FVector2D>& UV0,
                                       const std::vector<FLinearColor>& VertexColors,
                                       const std::vector<FProcMeshTangent>& Tangents, bool bCreateCollision,
                                       bool bSRGBConversion = false);
    // The same with all four UV channels (each may be empty or shorter than Vertices).
    void CreateMeshSection_LinearColor(int32 SectionIndex, const std::vector<FVector>& Vertices,
                                       const std::vector<int32>& Triangles,
                                       const std::vector<FVector>& Normals, const std::vector<FVector2D>& UV0,
                                       const std::vector<FVector2D>& UV1, const std::vector<FVector2D>& UV2,
                                       const std::vector<FVector2D>& UV3,
                                       const std::vector<FLinearColor>& VertexColors,
                                       const std::vector<FProcMeshTangent>& Tangents, bool bCreateCollision,
                                       bool bSRGBConversion = false);
    void ClearMeshSection(int32 SectionIndex);
    void ClearAllMeshSections();
    void SetMeshSectionVisible(int32 SectionIndex, bool bNewVisibility);
    int32 GetNumSections() const { return static_cast<int32>(ProcMeshSections.size()); }
    // Null for an index out of range.
    FProcMeshSection* GetProcMeshSection(int32 SectionIndex);
    const FProcMeshSection* GetProcMeshSection(int32 SectionIndex) const;

    int32 GetNumMaterials() const override;
    FBoxSphereBounds CalcBounds(const FTransform& LocalToWorld) const override;
    // The body setup holding the cooked triangles of the collision sections; null before any.
    UBodySetup* GetBodySetup() const { return ProcMeshBodySetup; }
    void AddReferencedObjects(FReferenceCollector& Collector) override;

    // Bumps whenever a section's geometry or visibility changes, so the renderer knows to send it again.
    uint64 GetMeshRevision() const { return MeshRevision; }

    // Collision sections answer simple queries with their triangles too (the body setup's trace flag).
    bool bUseComplexAsSimpleCollision = true;
    // Cook collision on a worker; until it lands, queries see the previous cook.
    bool bUseAsyncCooking = false;

private:
    void UpdateCollision();
    void UpdateLocalBounds();

    std::vector<FProcMeshSection> ProcMeshSections;
    FBox LocalBounds;
    UBodySetup* ProcMeshBodySetup = nullptr;
    uint64 MeshRevision = 0;
};
