/*
 * Carries path tracer export settings between owners, records the first denoiser failure and
 * decides whether a view belongs to an export. The failure record is shared through a pointer and
 * its message is guarded by the record's own lock. A missing record is a normal state that the
 * name helpers accept.
 */
#include "PathTracerExport.h"

#include "Misc/ScopeLock.h"
#include "SceneView.h"

#include <new>
#include <utility>

// Copies the settings but moves the failure record, so Source is left without one. The record is
// taken out first so that the plain assignment cannot make both objects share it. A record this
// object held before is let go.
void FPathTracerExportSettings::CopyFrom(FPathTracerExportSettings& Source)
{
    if (&Source == this)
        return;
    std::shared_ptr<FDenoiserFailureRecord> Record = std::move(Source.FailureRecord);
    Source.FailureRecord.reset();
    *this = Source;
    FailureRecord = std::move(Record);
}

// Turns an out-of-memory exception into null, so the caller carries on without a record.
std::shared_ptr<FDenoiserFailureRecord> MakeDenoiserFailureRecord()
{
    try
    {
        return std::make_shared<FDenoiserFailureRecord>();
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

void SetFirstDenoiserFailure(FDenoiserFailureRecord& Record, FString Message)
{
    {
        FScopeLock Guard(&Record.Lock);
        // The first non-empty message wins: after "A", a later "B" is dropped. An empty message
        // does not claim the slot.
        if (Record.FirstFailureMessage.empty())
            Record.FirstFailureMessage = std::move(Message);
    }
    // A message that was not taken is freed here, outside the lock.
}

FString GetFirstDenoiserFailure(FDenoiserFailureRecord& Record)
{
    FScopeLock Guard(&Record.Lock);
    // Copied while the lock is held; a reference would be read after the lock is gone.
    return Record.FirstFailureMessage;
}

const FString& GetDenoiserCaptureName(const FPathTracerExportSettings& Settings)
{
    // Static so that the returned reference stays valid when there is no record. Otherwise it
    // points into the record and lasts only as long as that does.
    static const FString Empty;
    return Settings.FailureRecord ? Settings.FailureRecord->CaptureName : Empty;
}

FString GetDenoiserCaptureLabel(const FPathTracerExportSettings& Settings)
{
    const FString& Name = GetDenoiserCaptureName(Settings);
    return Name.empty() ? FString("unassigned") : Name;
}

bool IsPathTracingExportView(const FSceneView& View)
{
    // The null test on Family must come before the two reads through it. A view with no family is
    // not an export view.
    return View.PathTracerExportSettings.bExportPipeline && View.bIsOfflineRender && View.Family != nullptr &&
           View.Family->bPathTracedExportFamily && View.Family->EngineShowFlags.PathTracing;
}
