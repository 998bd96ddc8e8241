// Loading the runtimes and the map library by path, and binding its entries by name.
#pragma once
#include <string>

namespace QMAIRunner
{
using FPbrFn = int (*)(int Argc, const char** Argv);
using FPbrLastErrorFn = const char* (*)();
using FPbrRequestCancelFn = void (*)();

// The three entries the worker uses; pbr_shutdown is never bound and the library never unloaded.
struct FOrvantisEntries
{
    FPbrFn Pbr = nullptr;
    FPbrLastErrorFn LastError = nullptr;
    FPbrRequestCancelFn RequestCancel = nullptr;
};

// Loads a runtime ahead of the library with global symbols, so that the library finds it loaded.
// Label is "ONNX Runtime" or "OpenCV". Throws FRunnerExit (code 4) with the loader's error text.
void PreloadLibrary(const std::string& Path, const std::string& Label);

// Loads the library (its own dependencies resolve through its RUNPATH) and binds pbr,
// pbr_last_error and pbr_request_cancel. Throws FRunnerExit (code 4).
FOrvantisEntries BindOrvantis(const std::string& LibraryPath);
} // namespace QMAIRunner
