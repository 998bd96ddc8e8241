/*
 * Builds a renderable mesh from vertex and index arrays supplied at run time, kept as numbered
 * sections. A change to section contents bumps MeshRevision, rebuilds LocalBounds, refreshes the
 * collision body and marks the render state dirty, in that order. Collision triangles have no copy
 * in the component: the body setup pulls them out of the sections through a callback installed
 * when it is first created.
 */
#include "Components/ProceduralMeshComponent.h"

#include "PhysicsEngine/BodySetup.h"

#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/ReflectionBuilder.h"

#include <algorithm>

VELMORA_REGISTER_CLASS(UProceduralMeshComponent, "ProceduralMeshComponent")
{
    Class.Function("ClearAllMeshSections", &UProceduralMeshComponent::ClearAllMeshSections);
    Class.Function("ClearMeshSection", &UProceduralMeshComponent::ClearMeshSection, {"SectionIndex"});
    Class.Function("GetNumSections", &UProceduralMeshComponent::GetNumSections);
    Class.Function("SetMeshSectionVisible", &UProceduralMeshComponent::SetMeshSectionVisible,
                   {"SectionIndex", "bNewVisibility"});
    Class.Property("bUseComplexAsSimpleCollision", &UProceduralMeshComponent::bUseComplexAsSimpleCollision);
    Class.Property("bUseAsyncCooking", &UProceduralMeshComponent::bUseAsyncCooking);
}

UProceduralMeshComponent::UProceduralMeshComponent() = default;

// Passes one shared empty array for the three missing UV channels, which leaves UV1 to UV3 at
// their vertex defaults.
void UProceduralMeshComponent::CreateMeshSection_LinearColor(
    int32 SectionIndex, const std::vector<FVector>& Vertices, const std::vector<int32>& Triangles,
    const std::vector<FVector>& Normals, const std::vector<FVector2D>& UV0,
    const std::vector<FLinearColor>& VertexColors, const std::vector<FProcMeshTangent>& Tangents,
    bool bCreateCollision, bool bSRGBConversion)
{
    static const std::vector<FVector2D> NoUVs;
    CreateMeshSection_LinearColor(SectionIndex, Vertices, Triangles, Normals, UV0, NoUVs, NoUVs, NoUVs,
                                  VertexColors, Tangents, bCreateCollision, bSRGBConversion);
}

// Replaces the whole section at SectionIndex. Vertices alone decides the vertex count: shorter
// attribute arrays leave the remaining vertices at their defaults, and surplus entries are
// ignored. A negative index changes nothing.
void UProceduralMeshComponent::CreateMeshSection_LinearColor(
    int32 SectionIndex, const std::vector<FVector>& Vertices, const std::vector<int32>& Triangles,
    const std::vector<FVector>& Normals, const std::vector<FVector2D>& UV0, const std::vector<FVector2D>& UV1,
    const std::vector<FVector2D>& UV2, const std::vector<FVector2D>& UV3,
    const std::vector<FLinearColor>& VertexColors, const std::vector<FProcMeshTangent>& Tangents,
    bool bCreateCollision, bool bSRGBConversion)
{
    if (SectionIndex < 0)
    {
        return;
    }
    // Indices may be sparse: with one section present, index 3 grows the array to four and leaves
    // 1 and 2 as default sections. Growth can move the sections, so pointers obtained earlier from
    // GetProcMeshSection must not be kept across this call.
    if (static_cast<size_t>(SectionIndex) >= ProcMeshSections.size())
    {
        ProcMeshSections.resize(static_cast<size_t>(SectionIndex) + 1);
    }
    FProcMeshSection& Section = ProcMeshSections[static_cast<size_t>(SectionIndex)];
    // Starting from a fresh section resets the flags as well as the buffers, so a section hidden
    // earlier returns to the default visibility.
    Section = FProcMeshSection();
    Section.ProcVertexBuffer.resize(Vertices.size());
    for (size_t I = 0; I < Vertices.size(); ++I)
    {
        FProcMeshVertex& Vertex = Section.ProcVertexBuffer[I];
        Vertex.Position = Vertices[I];
        if (I < Normals.size())
        {
            Vertex.Normal = Normals[I];
        }
        if (I < UV0.size())
        {
            Vertex.UV0 = UV0[I];
        }
        if (I < UV1.size())
        {
            Vertex.UV1 = UV1[I];
        }
        if (I < UV2.size())
        {
            Vertex.UV2 = UV2[I];
        }
        if (I < UV3.size())
        {
            Vertex.UV3 = UV3[I];
        }
        if (I < VertexColors.size())
        {
            // With conversion on, the colour passes through FColor and is read back as sRGB; with
            // it off, the float values are stored unchanged.
            Vertex.Color = bSRGBConversion ? FLinearColor::FromSRGBColor(VertexColors[I].ToFColor(false))
                                           : VertexColors[I];
        }
        if (I < Tangents.size())
        {
            Vertex.Tangent = Tangents[I];
        }
        // The box covers each supplied vertex, including those no triangle refers to.
        Section.SectionLocalBox += Vertex.Position;
    }
    // A trailing partial triangle is dropped: seven indices give triangles starting at 0 and 3,
    // and the seventh is ignored. Adding to I, rather than subtracting from the unsigned size,
    // keeps an empty array from wrapping round.
    for (size_t I = 0; I + 2 < Triangles.size(); I += 3)
    {
        const int32 A = Triangles[I];
        const int32 B = Triangles[I + 1];
        const int32 C = Triangles[I + 2];
        const int32 Count = static_cast<int32>(Vertices.size());
        // One bad index discards the whole triangle, so the stored buffer holds only complete
        // triangles with in-range indices. With four vertices, the triangle 1, 2, 4 is skipped.
        if (A < 0 || B < 0 || C < 0 || A >= Count || B >= Count || C >= Count)
        {
            continue;
        }
        Section.ProcIndexBuffer.insert(
            Section.ProcIndexBuffer.end(),
            {static_cast<uint32>(A), static_cast<uint32>(B), static_cast<uint32>(C)});
    }
    // Must be set before UpdateCollision, because the cooking callback uses this flag to decide
    // whether the section contributes.
    Section.bEnableCollision = bCreateCollision;
    ++MeshRevision;
    UpdateLocalBounds();
    UpdateCollision();
    MarkRenderStateDirty();
}

// Resets the slot instead of erasing it, so later sections keep their indices. An index out of
// range leaves even MeshRevision untouched.
void UProceduralMeshComponent::ClearMeshSection(int32 SectionIndex)
{
    if (SectionIndex >= 0 && static_cast<size_t>(SectionIndex) < ProcMeshSections.size())
    {
        ProcMeshSections[static_cast<size_t>(SectionIndex)] = FProcMeshSection();
        ++MeshRevision;
        UpdateLocalBounds();
        UpdateCollision();
        MarkRenderStateDirty();
    }
}

void UProceduralMeshComponent::ClearAllMeshSections()
{
    ProcMeshSections.clear();
    ++MeshRevision;
    UpdateLocalBounds();
    UpdateCollision();
    MarkRenderStateDirty();
}

// Bounds and collision are left alone, so a hidden section still counts towards both.
void UProceduralMeshComponent::SetMeshSectionVisible(int32 SectionIndex, bool bNewVisibility)
{
    if (FProcMeshSection* Section = GetProcMeshSection(SectionIndex))
    {
        Section->bSectionVisible = bNewVisibility;
        ++MeshRevision;
        MarkRenderStateDirty();
    }
}

// Returns null for an index out of range. The pointer is good only until the section array is next
// resized or cleared.
FProcMeshSection* UProceduralMeshComponent::GetProcMeshSection(int32 SectionIndex)
{
    return SectionIndex >= 0 && static_cast<size_t>(SectionIndex) < ProcMeshSections.size()
               ? &ProcMeshSections[static_cast<size_t>(SectionIndex)]
               : nullptr;
}

// The non-const overload only reads, so casting const away here lets both share one range check.
const FProcMeshSection* UProceduralMeshComponent::GetProcMeshSection(int32 SectionIndex) const
{
    return const_cast<UProceduralMeshComponent*>(this)->GetProcMeshSection(SectionIndex);
}

// Gives each section a material slot even when the base class reports fewer: a base count of 1
// with three sections yields 3.
int32 UProceduralMeshComponent::GetNumMaterials() const
{
    return std::max(Super::GetNumMaterials(), GetNumSections());
}

FBoxSphereBounds UProceduralMeshComponent::CalcBounds(const FTransform& LocalToWorld) const
{
    // With no valid local box, a zero-size box at the local origin is used, which places the
    // bounds at the component's own location.
    const FBox Local = LocalBounds.IsValid ? LocalBounds : FBox(FVector::ZeroVector, FVector::ZeroVector);
    return FBoxSphereBounds(Local).TransformBy(LocalToWorld);
}

void UProceduralMeshComponent::AddReferencedObjects(FReferenceCollector& Collector)
{
    Super::AddReferencedObjects(Collector);
    // Reporting the body setup to the collector keeps garbage collection from reclaiming it while
    // the component uses it.
    Collector.AddReferencedObject(ProcMeshBodySetup);
}

void UProceduralMeshComponent::UpdateLocalBounds()
{
    // Starts again from an empty box because adding boxes can only enlarge the result; a cleared
    // or shrunken section would otherwise leave its old extent behind.
    LocalBounds = FBox();
    for (const FProcMeshSection& Section : ProcMeshSections)
    {
        LocalBounds += Section.SectionLocalBox;
    }
    UpdateBounds();
}

void UProceduralMeshComponent::UpdateCollision()
{
    // The body setup and its callback are made once and reused. The callback reads the sections
    // when it is called, so later edits need no new callback.
    if (!ProcMeshBodySetup)
    {
        ProcMeshBodySetup = NewObject<UBodySetup>(this, "ProcMeshBodySetup", RF_Transient);
        // The callback may outlive the component, so it holds a weak pointer and reports failure
        // once the component is gone.
        TWeakObjectPtr<UProceduralMeshComponent> WeakThis(this);
        ProcMeshBodySetup->TriMeshSource =
            [WeakThis](std::vector<FVector3f>& Positions, std::vector<uint32>& Indices)
        {
            const UProceduralMeshComponent* Self = WeakThis.Get();
            if (!Self)
            {
                return false;
            }
            for (const FProcMeshSection& Section : Self->ProcMeshSections)
            {
                if (!Section.bEnableCollision)
                {
                    continue;
                }
                // Taken before this section's vertices are appended, to shift its local indices
                // into the combined array. After a first section of four vertices, index 0 of the
                // second becomes 4.
                const uint32 Base = static_cast<uint32>(Positions.size());
                for (const FProcMeshVertex& Vertex : Section.ProcVertexBuffer)
                {
                    Positions.push_back(FVector3f(Vertex.Position));
                }
                for (uint32 Index : Section.ProcIndexBuffer)
                {
                    Indices.push_back(Base + Index);
                }
            }
            // False tells the caller there is no triangle to cook, even if some vertices were
            // collected.
            return !Indices.empty();
        };
    }
    // Applied on each update, so a change to bUseComplexAsSimpleCollision takes effect the next
    // time collision is refreshed.
    ProcMeshBodySetup->CollisionTraceFlag =
        bUseComplexAsSimpleCollision ? CTF_UseComplexAsSimple : CTF_UseDefault;
    if (bUseAsyncCooking)
    {
        // The previous cook answers queries until this one lands; a newer cook supersedes it.
        ProcMeshBodySetup->CreatePhysicsMeshesAsync([](bool) {});
        return;
    }
    ProcMeshBodySetup->InvalidatePhysicsData();
    ProcMeshBodySetup->CreatePhysicsMeshes();
}
