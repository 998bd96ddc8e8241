#pragma once
#include "NNERuntimeORT.h"

#include <onnxruntime_cxx_api.h>

// The process's one ONNX Runtime environment; valid while the library is loaded.
Ort::Env& GetOrtEnv();
