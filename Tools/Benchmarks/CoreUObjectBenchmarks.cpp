// Costs of the object system the frame loop and the script bridge pay: a full collection over a
// large object graph, and a reflected call by name against the direct call it stands for.
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/ReflectedValue.h"
#include "UObject/ReflectionBuilder.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
class UBenchNode : public UObject
{
    VELMORA_CLASS(UBenchNode, UObject)

    int32 Add(int32 A, int32 B) const { return A + B; }

    std::vector<UObject*> Children;
    UBenchNode* Next = nullptr;
};
} // namespace

VELMORA_REGISTER_CLASS(UBenchNode, "CoreUObjectBenchmarks")
{
    Class.Property("Children", &UBenchNode::Children).Property("Next", &UBenchNode::Next);
    Class.Function("Add", &UBenchNode::Add, {"A", "B"});
}

namespace
{
// Range(0) objects, all reachable from one rooted node (arrays of 100 hanging off a chain), so
// the pass marks everything and destroys nothing.
void BM_CollectGarbageAllReachable(benchmark::State& State)
{
    const int32 Count = static_cast<int32>(State.range(0));
    UBenchNode* Root = NewObject<UBenchNode>();
    Root->AddToRoot();
    UBenchNode* Tail = Root;
    for (int32 Made = 0; Made < Count;)
    {
        UBenchNode* Group = NewObject<UBenchNode>();
        Tail->Next = Group;
        Tail = Group;
        ++Made;
        for (int32 Child = 0; Child < 99 && Made < Count; ++Child, ++Made)
        {
            Group->Children.push_back(NewObject<UBenchNode>());
        }
    }
    for (auto _ : State)
    {
        benchmark::DoNotOptimize(CollectGarbage());
    }
    State.SetItemsProcessed(State.iterations() * Count);
    Root->RemoveFromRoot();
    CollectGarbage();
}
BENCHMARK(BM_CollectGarbageAllReachable)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Range(0) unreferenced objects made before each pass and destroyed by it.
void BM_CollectGarbageAllUnreachable(benchmark::State& State)
{
    const int32 Count = static_cast<int32>(State.range(0));
    for (auto _ : State)
    {
        State.PauseTiming();
        for (int32 Made = 0; Made < Count; ++Made)
        {
            NewObject<UBenchNode>();
        }
        State.ResumeTiming();
        benchmark::DoNotOptimize(CollectGarbage());
    }
    State.SetItemsProcessed(State.iterations() * Count);
}
BENCHMARK(BM_CollectGarbageAllUnreachable)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_CallDirect(benchmark::State& State)
{
    UBenchNode* Node = NewObject<UBenchNode>();
    int32 A = 1, B = 2;
    for (auto _ : State)
    {
        benchmark::DoNotOptimize(A);
        benchmark::DoNotOptimize(Node);
        benchmark::DoNotOptimize(Node->Add(A, B));
    }
    State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_CallDirect);

// What a script bridge does per call: find the function by name, convert, call, convert back.
void BM_CallByName(benchmark::State& State)
{
    UBenchNode* Node = NewObject<UBenchNode>();
    FReflectedValue Result;
    for (auto _ : State)
    {
        std::vector<FReflectedValue> Args = {1, 2.0};
        benchmark::DoNotOptimize(Node->CallFunctionByName("Add", Args, &Result));
    }
    State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_CallByName);

// The same with the function looked up once, as a bridge that caches bindings would.
void BM_CallFoundFunction(benchmark::State& State)
{
    UBenchNode* Node = NewObject<UBenchNode>();
    const UFunction* Add = Node->FindFunction("Add");
    FReflectedValue Result;
    for (auto _ : State)
    {
        std::vector<FReflectedValue> Args = {1, 2.0};
        benchmark::DoNotOptimize(Add->Invoke(Node, Args, &Result));
    }
    State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_CallFoundFunction);
} // namespace
BENCHMARK_MAIN();
