// The engine's own Embree device for collision scenes, made on first use. Any thread.
#pragma once
#include "EmbreeShim.h"

RTCDevice GetCollisionDevice();
