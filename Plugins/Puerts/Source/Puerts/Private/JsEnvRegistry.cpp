#include "JsEnvRegistry.h"

#include "JsEnvImpl.h"
#include "Misc/AssertionMacros.h"
#include "NodeProcess.h"
#include "ThreadingBase.h"

namespace puerts
{
void FJsEnvRegistry::TickAll()
{
    check(IsInGameThread());
    // A snapshot: a script may create or destroy environments while its own one is pumped.
    for (const std::shared_ptr<FJsEnvImpl>& Env : FNodeProcess::Get().GetLiveEnvironments())
        Env->Tick();
}

int32 FJsEnvRegistry::Num()
{
    int32 Count = 0;
    for (const std::shared_ptr<FJsEnvImpl>& Env : FNodeProcess::Get().GetLiveEnvironments())
        Count += Env->IsAlive() ? 1 : 0;
    return Count;
}
} // namespace puerts
