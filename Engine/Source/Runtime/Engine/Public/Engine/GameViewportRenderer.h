// The seam through which a renderer module draws the world into game viewports, so that the engine
// never links the renderer. Game thread.
#pragma once

class FViewport;
class UGameViewportClient;

class IGameViewportRenderer
{
public:
    virtual ~IGameViewportRenderer() = default;
    // Renders the client's world at the viewport's size and keeps the frame on the viewport
    // (FViewport::GetFrame), from render commands or at once. Called only when world rendering is
    // enabled.
    virtual void DrawWorld(UGameViewportClient& Client, FViewport& Viewport) = 0;
};

struct FGameViewportRendering
{
    // Set by the renderer module when it loads; null leaves viewports without frames.
    static IGameViewportRenderer* Renderer;
};
