// Scenes the denoiser is trained and measured on: random training scenes built from generated shapes,
// procedural textures and every light type, and the two held-out scenes training never sees.
#pragma once
#include "CoreTypes.h"
#include "Math/Rotator.h"
#include "Math/Vector.h"

#include <random>

class FScene;

namespace DenoiserScenes
{
struct FShot
{
    FVector Location;
    FRotator Rotation;
    float HorizontalFov = 60.0f;
};

// Held out: a room with a table, a sofa, a glossy and a metallic sphere, a textured floor and a
// window-like emitter in one wall.
FShot AddInterior(FScene& Scene);
// Held out: one object on a seamless backdrop under a rect light.
FShot AddProductShot(FScene& Scene);

// A random training scene; the shot looks at something in it.
FShot AddRandomScene(FScene& Scene, std::mt19937& Rng);
// Another view of the same random scene (a new camera around the scene's centre).
FShot RandomShot(std::mt19937& Rng);
} // namespace DenoiserScenes
