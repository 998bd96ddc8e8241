// What the static-mesh builds of this module ask of the background distance-field and card
// builds and of the world's mesh job count. A fresh process uses the background build module
// (MeshUtilities2) and the world's UMeshManager; FRecordedMeshBuildTasks only records the requests,
// so tests can see what was asked. Game thread.
#pragma once
#include "CoreTypes.h"
#include "UObject/WeakObjectPtr.h"
#include <vector>

class UStaticMesh;
class UWorld;

class IMeshBuildTasks
{
public:
    virtual ~IMeshBuildTasks() = default;
    // Cancels every distance-field and card build of Mesh; returns once its workers have stopped.
    virtual void CancelMeshBuildTasks(UStaticMesh* Mesh) = 0;
    // Queues a distance-field build of Mesh, which must have render data; the card build follows.
    virtual void QueueMeshDistanceFieldBuild(UStaticMesh* Mesh, int32 RetryCount) = 0;
    // Whether the "[MeshBuild]" diagnostics are on for the calling thread.
    virtual bool IsMeshBuildDiagnosticsEnabled() const = 0;
    // One mesh of World finished without a background build.
    virtual void DoneJob(UWorld* World) = 0;
};

enum class EMeshBuildRequest : uint8
{
    Cancel,
    QueueDistanceField,
    DoneJob,
};

struct FMeshBuildRequest
{
    EMeshBuildRequest Kind;
    TWeakObjectPtr<UStaticMesh> Mesh; // null for DoneJob
    TWeakObjectPtr<UWorld> World;     // DoneJob only
    int32 RetryCount = 0;
};

// Keeps the requests in order and which meshes have a queued, uncancelled build.
class FRecordedMeshBuildTasks : public IMeshBuildTasks
{
public:
    void CancelMeshBuildTasks(UStaticMesh* Mesh) override;
    void QueueMeshDistanceFieldBuild(UStaticMesh* Mesh, int32 RetryCount) override;
    bool IsMeshBuildDiagnosticsEnabled() const override { return bDiagnostics; }
    void DoneJob(UWorld* World) override;

    const std::vector<FMeshBuildRequest>& GetRequests() const { return Requests; }
    bool HasPendingBuild(const UStaticMesh* Mesh) const;
    void Reset();

    bool bDiagnostics = false;

private:
    std::vector<FMeshBuildRequest> Requests;
    std::vector<TWeakObjectPtr<UStaticMesh>> Pending;
};

// The module's build-task state (the installed implementation, the module's recorder and the
// rebuild number) has one owner, made on first use, never during static initialisation; these
// functions reach it.

// The background build module's queues and the world's job manager.
class FMeshUtilitiesBuildTasks : public IMeshBuildTasks
{
public:
    void CancelMeshBuildTasks(UStaticMesh* Mesh) override;
    void QueueMeshDistanceFieldBuild(UStaticMesh* Mesh, int32 RetryCount) override;
    bool IsMeshBuildDiagnosticsEnabled() const override;
    void DoneJob(UWorld* World) override;
};

// The implementation in use: the installed one; a fresh process has the background build module's.
IMeshBuildTasks& GetMeshBuildTasks();
// Installs Tasks (not owned; it must outlive its installation), or the recorder again for null.
void SetMeshBuildTasks(IMeshBuildTasks* Tasks);
// The module's own recorder, whether or not it is in use.
FRecordedMeshBuildTasks& GetRecordedMeshBuildTasks();
// Back to a clean test state: the recorder in use with nothing recorded and diagnostics off, and
// the rebuild number at 0. Tests call it between cases so none sees another's state.
void ResetMeshBuildTasks();

// Installs Tasks for the scope's lifetime and puts the previous implementation back afterwards.
class FScopedMeshBuildTasks
{
public:
    explicit FScopedMeshBuildTasks(IMeshBuildTasks& Tasks);
    ~FScopedMeshBuildTasks();
    FScopedMeshBuildTasks(const FScopedMeshBuildTasks&) = delete;
    FScopedMeshBuildTasks& operator=(const FScopedMeshBuildTasks&) = delete;

private:
    IMeshBuildTasks* Previous;
};
