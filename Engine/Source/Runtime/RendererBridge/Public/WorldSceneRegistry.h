// One renderer scene per world: made when the world's first primitive or light component registers
// (or when first asked for), kept in step with the components' render-state events through render
// commands, and released at the world's cleanup once the commands before it have run. Game thread;
// the scene itself belongs to the rendering thread.
#pragma once
#include "CoreTypes.h"
#include "SceneTypes.h"

class FScene;
class ULightComponentBase;
class UPrimitiveComponent;
class UWorld;

struct FWorldSceneRegistry
{
    // The world's scene, made when it has none; null for a null world. Use it in render commands
    // enqueued before the world's cleanup, or on the game thread after FlushRenderingCommands.
    static FScene* GetScene(UWorld* World);
    // The world's scene, or null without making one.
    static FScene* FindScene(const UWorld* World);
    // The component's primitive or light in its world's scene, or 0 when it has none. Reflects the
    // render commands that have run: flush first on the game thread.
    static FPrimitiveId FindPrimitiveId(const UPrimitiveComponent* Component);
    static FLightId FindLightId(const ULightComponentBase* Light);
    // Reads the shown materials again, since material instances change without an event; called
    // before the world is rendered.
    static void SyncMaterialParameters(const UWorld* World);
};
