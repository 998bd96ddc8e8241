// Outward faces by default for imported OBJ files, and one warning for each result that would
// otherwise fail silently (best-effort booleans, emptied solids, inward-facing edits, refused OBJ
// faces, failed collision cooks), never for sound inputs.
#include "DynamicMeshTestSupport.h"
#include "DynamicPMCActor.h"
#include "DynamicSMCActor.h"

#include "Engine/StaticMesh.h"
#include "Logging/LogCapture.h"
#include "PhysicsEngine/BodySetup.h"
#include "TempFolder.h"

#include <functional>
#include <string>

using namespace DynamicMeshTest;

namespace
{
using DynamicMeshWarnings = FDynamicMeshActorTest;

// A cube of side 1 centred at the origin, counter-clockwise seen from outside: outward in the
// file's own convention, with outward corner normals.
const char* const OutwardCubeObj =
    "v -0.5 -0.5 -0.5\nv 0.5 -0.5 -0.5\nv 0.5 0.5 -0.5\nv -0.5 0.5 -0.5\n"
    "v -0.5 -0.5 0.5\nv 0.5 -0.5 0.5\nv 0.5 0.5 0.5\nv -0.5 0.5 0.5\n"
    "vn -1 -1 -1\nvn 1 -1 -1\nvn 1 1 -1\nvn -1 1 -1\nvn -1 -1 1\nvn 1 -1 1\nvn 1 1 1\nvn -1 1 1\n"
    "f 1//1 4//4 3//3\nf 1//1 3//3 2//2\nf 5//5 6//6 7//7\nf 5//5 7//7 8//8\nf 1//1 2//2 6//6\n"
    "f 1//1 6//6 5//5\nf 2//2 3//3 7//7\nf 2//2 7//7 6//6\nf 3//3 4//4 8//8\nf 3//3 8//8 7//7\n"
    "f 4//4 1//1 5//5\nf 4//4 5//5 8//8\n";

// Normal elements on the triangle's side: +1 when every corner's normal points where the face
// fronts, -1 when every one points the other way, 0 when mixed or missing.
int32 NormalsAgreeWithFaces(const FDynamicMesh3& Mesh)
{
    const FDynamicMeshNormalOverlay* Normals =
        Mesh.Attributes() ? Mesh.Attributes()->PrimaryNormals() : nullptr;
    if (!Normals)
        return 0;
    int32 Agree = 0, Disagree = 0;
    for (int32 TriangleID : Mesh.TriangleIndicesItr())
    {
        const FIndex3i Elements = Normals->GetTriangle(TriangleID);
        if (Elements.A < 0)
            return 0;
        const FVector Front = Mesh.GetTriNormal(TriangleID);
        for (int32 Corner = 0; Corner < 3; ++Corner)
            ((FVector(Normals->GetElement(Elements[Corner])) | Front) > 0 ? Agree : Disagree)++;
    }
    return Disagree == 0 ? 1 : (Agree == 0 ? -1 : 0);
}

int32 CountWarnings(const FScopedLogCapture& Capture)
{
    int32 Count = 0;
    for (const FCapturedLogLine& Line : Capture.GetLines())
        Count += Line.Verbosity == ELogVerbosity::Warning ? 1 : 0;
    return Count;
}

int32 CountLinesWith(const FScopedLogCapture& Capture, const std::string& Text)
{
    int32 Count = 0;
    for (const FCapturedLogLine& Line : Capture.GetLines())
        Count += Line.Text.find(Text) != FString::npos ? 1 : 0;
    return Count;
}
} // namespace

TEST_F(DynamicMeshWarnings, ImportedObjFacesOutwardWithTheDefaults)
{
    FTempFolder Folder;
    const FString Path = Folder.Write("cube.obj", OutwardCubeObj);
    struct FCase
    {
        const char* Name;
        bool bFacesToFront;
        double Sign;
    };
    const FCase Cases[] = {{"default", true, 1.0}, {"the other value reverses", false, -1.0}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        ADynamicSMCActor* Actor = Spawn<ADynamicSMCActor>();
        Actor->bEnableInsideQueries = true;
        Actor->SourceType = EDynamicMeshActorSourceType::ImportedMesh;
        Actor->ImportPath = Path;
        Actor->ImportScale = 100.0f;
        Actor->bReverseOrientation = Case.bFacesToFront;
        FScopedLogCapture Capture;
        Actor->RebuildActorMesh();
        ASSERT_EQ(Actor->GetTriangleCount(), 12);
        EXPECT_NEAR(EnclosedVolume(Actor->GetActorMesh()), Case.Sign * 1e6, 1.0);
        EXPECT_EQ(NormalsAgreeWithFaces(Actor->GetActorMesh()), 1) << "the normals turn with the faces";
        EXPECT_EQ(Actor->ContainsPoint(FVector::ZeroVector, 0.5f), Case.Sign > 0);
        // One warning for the inward-facing result, none for the outward one.
        EXPECT_EQ(CountWarnings(Capture), Case.Sign > 0 ? 0 : 1);

        Actor->SolidifyMesh(64, 0.5f);
        if (Case.Sign > 0)
        {
            EXPECT_GT(Actor->GetTriangleCount(), 0);
            EXPECT_NEAR(EnclosedVolume(Actor->GetActorMesh()), 1e6, 0.05e6);
        }
        else
        {
            EXPECT_EQ(Actor->GetTriangleCount(), 0) << "an inward-facing mesh encloses nothing";
        }
    }

    // ImportMesh's flag reads the same way.
    ADynamicPMCActor* Actor = Spawn<ADynamicPMCActor>();
    FScopedLogCapture Quiet;
    ASSERT_TRUE(Actor->ImportMesh(Path, true, false));
    EXPECT_NEAR(EnclosedVolume(Actor->GetActorMesh()), 1.0, 1e-9);
    ASSERT_TRUE(Actor->ImportMesh(Path, false, false));
    EXPECT_NEAR(EnclosedVolume(Actor->GetActorMesh()), -1.0, 1e-9);
}

TEST_F(DynamicMeshWarnings, SilentFailuresWarnOnceAndSoundInputsNever)
{
    FTempFolder Folder;
    const FString Cube = Folder.Write("cube.obj", OutwardCubeObj);
    // The cube's first face again: a third triangle on three of its edges.
    const FString Refused = Folder.Write("refused.obj", std::string(OutwardCubeObj) + "f 1 4 3\n");
    // The cube without its top: open.
    std::string OpenText = OutwardCubeObj;
    OpenText = OpenText.substr(0, OpenText.find("f 5//5 6//6 7//7")) +
               OpenText.substr(OpenText.find("f 1//1 2//2 6//6"));
    const FString Open = Folder.Write("open.obj", OpenText);
    // Two cubes in one mesh, overlapping: it intersects itself.
    std::string Doubled = OutwardCubeObj;
    Doubled += "v -0.2 -0.2 -0.2\nv 0.8 -0.2 -0.2\nv 0.8 0.8 -0.2\nv -0.2 0.8 -0.2\n"
               "v -0.2 -0.2 0.8\nv 0.8 -0.2 0.8\nv 0.8 0.8 0.8\nv -0.2 0.8 0.8\n"
               "f 9 12 11\nf 9 11 10\nf 13 14 15\nf 13 15 16\nf 9 10 14\nf 9 14 13\nf 10 11 15\n"
               "f 10 15 14\nf 11 12 16\nf 11 16 15\nf 12 9 13\nf 12 13 16\n";
    const FString SelfIntersecting = Folder.Write("doubled.obj", Doubled);

    // The other actor of a boolean, read from Path (with its orientation flag), or the sphere.
    auto Other = [&](const FString& Path, bool bFacesToFront)
    {
        ADynamicPMCActor* Actor = Spawn<ADynamicPMCActor>(FTransform(FVector(0.3, 0.2, 0.1)));
        if (Path.empty())
        {
            Actor->PrimitiveType = EDynamicMeshActorPrimitiveType::Sphere;
            Actor->MinimumRadius = 0.4f;
            Actor->RebuildActorMesh();
        }
        else
        {
            EXPECT_TRUE(Actor->ImportMesh(Path, bFacesToFront, false));
        }
        return Actor;
    };
    auto CubeActor = [&]()
    {
        ADynamicPMCActor* Actor = Spawn<ADynamicPMCActor>();
        FScopedLogCapture Quiet;
        EXPECT_TRUE(Actor->ImportMesh(Cube, true, false));
        return Actor;
    };
    // Made before any case's log is watched: an inside-out input warns as it is made.
    ADynamicPMCActor* const Sphere = Other("", true);
    ADynamicPMCActor* const OpenCube = Other(Open, true);
    ADynamicPMCActor* const DoubledCube = Other(SelfIntersecting, true);
    ADynamicPMCActor* const InsideOutCube = Other(Cube, false);
    struct FCase
    {
        const char* Name;
        std::function<void()> Run;
        const char* Expected; // null: a sound input, no warning
    };
    const FCase Cases[] = {
        {"boolean of sound inputs", [&] { CubeActor()->SubtractMesh(Sphere); }, nullptr},
        {"boolean with an open input", [&] { CubeActor()->SubtractMesh(OpenCube); },
         "Mesh boolean subtraction: best-effort result (the second input is open)"},
        {"boolean with a self-intersecting input", [&] { CubeActor()->UnionWithMesh(DoubledCube); },
         "Mesh boolean union: best-effort result (the second input intersects itself)"},
        {"boolean with an inside-out input", [&] { CubeActor()->IntersectWithMesh(InsideOutCube); },
         "Mesh boolean intersection: best-effort result (the second input faces inward"},
        {"solidify of a closed outward mesh", [&] { CubeActor()->SolidifyMesh(16, 0.5f); }, nullptr},
        {"solidify that empties an open sliver",
         [&]
         {
             ADynamicPMCActor* Actor = CubeActor();
             Actor->EditActorMesh(
                 [](FDynamicMesh3& Mesh)
                 {
                     Mesh.Clear();
                     Mesh.AppendTriangle(Mesh.AppendVertex(FVector(0, 0, 0)),
                                         Mesh.AppendVertex(FVector(1, 0, 0)),
                                         Mesh.AppendVertex(FVector(0, 1, 0)));
                 });
             Actor->SolidifyMesh(16, 0.5f);
         },
         "SolidifyMesh: no cell is inside the mesh"},
        {"edit that leaves an outward mesh", [&] { CubeActor()->ImportMesh(Cube, true, true); }, nullptr},
        {"edit that leaves an inward-facing closed mesh", [&] { CubeActor()->ImportMesh(Cube, false, true); },
         "the edited mesh is closed but faces inward"},
        {"OBJ whose faces all load", [&] { Spawn<ADynamicPMCActor>()->ImportMesh(Cube, true, false); },
         nullptr},
        {"OBJ with a refused face", [&] { Spawn<ADynamicPMCActor>()->ImportMesh(Refused, true, false); },
         "OBJ import: 1 of 13 triangles of"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FScopedLogCapture Capture;
        Case.Run();
        FString Logged;
        for (const FCapturedLogLine& Line : Capture.GetLines())
            Logged += Line.Text + "\n";
        EXPECT_EQ(CountWarnings(Capture), Case.Expected ? 1 : 0) << Logged;
        if (Case.Expected)
            EXPECT_EQ(CountLinesWith(Capture, Case.Expected), 1) << Logged;
    }
}

TEST_F(DynamicMeshWarnings, OnlyAFailedFinalCollisionCookReportsFailure)
{
    // Edited again and again in its spawn frame: every cook but the last is superseded.
    ADynamicSMCActor* Actor = Spawn<ADynamicSMCActor>();
    UBodySetup* Body = Actor->StaticMesh->GetBodySetup();
    ASSERT_NE(Body, nullptr);
    {
        FScopedLogCapture Capture;
        Actor->SetCollisionMode(EDynamicMeshActorCollisionMode::ComplexAsSimple);
        for (int32 Edit = 0; Edit < 5; ++Edit)
        {
            Actor->MinimumRadius = 40.0f + Edit;
            Actor->RebuildActorMesh();
        }
        ASSERT_TRUE(PumpUntil([&] { return !Body->IsCookPending(); }));
        EXPECT_EQ(CountLinesWith(Capture, "Your Cook Fail"), 0);
        ASSERT_TRUE(Body->HasCookedTriMesh());
        EXPECT_EQ(Body->GetTriMesh()->NumTriangles(), 588);
    }
    // Cooks the physics refuses: the final one reports once, however many it superseded.
    UBodySetup::SetFailCooksForTesting(true);
    FScopedLogCapture Capture;
    for (int32 Edit = 0; Edit < 5; ++Edit)
    {
        Actor->MinimumRadius = 30.0f + Edit;
        Actor->RebuildActorMesh();
    }
    const bool bSettled = PumpUntil([&] { return !Body->IsCookPending(); });
    UBodySetup::SetFailCooksForTesting(false);
    ASSERT_TRUE(bSettled);
    EXPECT_EQ(CountLinesWith(Capture, "Your Cook Fail"), 1);
}
