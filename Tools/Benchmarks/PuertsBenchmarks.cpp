// Calls from script into a reflected native function through the bridge, beside the same loop
// calling a plain script function, in one environment. Items are single calls.
#include "JsEnv.h"
#include "TempProject.h"
#include "UObject/DynamicDelegates.h"
#include "UObject/GarbageCollection.h"
#include "UObject/Object.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/ReflectionBuilder.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

DECLARE_DYNAMIC_DELEGATE_OneParam(FBenchLoop, int32, Count);

class UBridgeBenchTarget : public UObject
{
    VELMORA_CLASS(UBridgeBenchTarget, UObject)

    int32 Add(int32 A, int32 B) const { return A + B; }

    // Bound by the script: each runs Count calls in a script loop.
    FBenchLoop RunReflected;
    FBenchLoop RunPlain;
};

VELMORA_REGISTER_CLASS(UBridgeBenchTarget, "PuertsBenchmarks")
{
    Class.Property("RunReflected", &UBridgeBenchTarget::RunReflected)
        .Property("RunPlain", &UBridgeBenchTarget::RunPlain);
    Class.Function("Add", &UBridgeBenchTarget::Add, {"A", "B"});
}

namespace
{
const char* const BenchScript = R"js(
const target = puerts.getNamedObject('Target');
let sink = 0;
function plainAdd(a, b) { return a + b; }
target.RunReflected = (count) => { for (let i = 0; i < count; ++i) sink += target.Add(i, 1); };
target.RunPlain = (count) => { for (let i = 0; i < count; ++i) sink += plainAdd(i, 1); };
globalThis.benchSink = () => sink;
)js";

// One environment for the whole run, in a temporary project folder removed at the end.
class FBenchScene
{
public:
    FBenchScene()
    {
        Project.WriteScript("Bench.js", BenchScript);
        Target = NewObject<UBridgeBenchTarget>();
        Target->AddToRoot();
        Env = std::make_unique<puerts::FJsEnv>();
        Env->Start("Bench", {{"Target", Target}});
    }
    ~FBenchScene()
    {
        Env.reset();
        Target->RemoveFromRoot();
        CollectGarbage();
    }

    UBridgeBenchTarget* Target = nullptr;

private:
    // First, so it goes after the environment that reads from it.
    FTempProject Project{"VelmoraPuertsBench"};
    std::unique_ptr<puerts::FJsEnv> Env;
};

FBenchScene* Scene = nullptr;

void RunLoop(benchmark::State& State, const FBenchLoop& Loop)
{
    const int32 Count = static_cast<int32>(State.range(0));
    if (!Loop.IsBound())
    {
        State.SkipWithError("the bench script did not bind its loops");
        return;
    }
    for (auto _ : State)
    {
        benchmark::DoNotOptimize(Loop.ExecuteIfBound(Count));
    }
    State.SetItemsProcessed(State.iterations() * Count);
}

void BM_ScriptCallsReflectedFunction(benchmark::State& State)
{
    RunLoop(State, Scene->Target->RunReflected);
}
BENCHMARK(BM_ScriptCallsReflectedFunction)->Arg(1000)->Arg(100000);

void BM_ScriptCallsPlainFunction(benchmark::State& State)
{
    RunLoop(State, Scene->Target->RunPlain);
}
BENCHMARK(BM_ScriptCallsPlainFunction)->Arg(1000)->Arg(100000);
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    FBenchScene BenchScene;
    Scene = &BenchScene;
    benchmark::RunSpecifiedBenchmarks();
    Scene = nullptr;
    benchmark::Shutdown();
    return 0;
}
