// The engine's two ray-tracing tests. Render thread.
#pragma once

// The project allows ray tracing ("r.RayTracing", read once at start; on by default).
bool IsRayTracingAllowed();
// Allowed, and "r.Raytracing.Enable" is on.
bool IsRayTracingEnabled();
