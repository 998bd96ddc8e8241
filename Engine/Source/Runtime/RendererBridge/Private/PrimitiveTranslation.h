// Primitive and light components as the renderer's scene records. Game thread.
#pragma once
#include "CoreTypes.h"
#include "MaterialTranslation.h"
#include "SceneTypes.h"
#include <vector>

class ULightComponentBase;
class UPrimitiveComponent;
class USkyLightComponent;
struct FStaticMeshRenderData;

// LOD 0 of a static mesh component's render data, or null when it shows nothing (no mesh, no
// render data, no vertices, or not a static mesh component).
const FStaticMeshRenderData* FindDrawnRenderData(const UPrimitiveComponent& Component);

// Geometry of LOD 0 (positions, normals, UV channel 0, indices, sections) without transform,
// flags or materials. RenderData must be the component's FindDrawnRenderData.
void FillMeshGeometry(const FStaticMeshRenderData& RenderData, FMeshPrimitiveDesc& OutDesc);

// One entry per material slot the sections use, read from the component's materials.
std::vector<FMaterialParameters> ReadComponentMaterials(const UPrimitiveComponent& Component,
                                                        const FStaticMeshRenderData& RenderData);

// What a component draws, for telling whether its geometry changed: the render data of a static
// mesh component, or the procedural mesh component itself with its mesh revision. Key is null when
// the component draws nothing (no mesh, no render data, no visible triangles, another class).
struct FDrawnGeometry
{
    const void* Key = nullptr;
    uint64 Revision = 0;
    bool operator==(const FDrawnGeometry&) const = default;
};
FDrawnGeometry FindDrawnGeometry(const UPrimitiveComponent& Component);

// Geometry of what FindDrawnGeometry found, in the component's local space: LOD 0 of a static mesh,
// or the visible sections of a procedural mesh one after another (section k with material slot k).
void FillComponentGeometry(const UPrimitiveComponent& Component, FMeshPrimitiveDesc& OutDesc);

// One entry per material slot the drawn sections use, read from the component's materials.
std::vector<FMaterialParameters> ReadDrawnMaterials(const UPrimitiveComponent& Component);

// Shown when visible and not hidden with its actor.
bool IsPrimitiveShown(const UPrimitiveComponent& Component);

// Whether the light reaches the scene at all: visible, affecting the world, of a kind the renderer
// draws (point, spot, rect, directional; sky lights are the environment).
bool IsLightShown(const ULightComponentBase& Light);
FLightDesc MakeLightDesc(const ULightComponentBase& Light);
FSceneEnvironment MakeSkyEnvironment(const USkyLightComponent& SkyLight);
