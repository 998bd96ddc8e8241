// Box meshes as a script writes them for the web-import actors.
#pragma once
#include "QMStaticMeshActor.h"

// A closed box from Min to Max as one record, its faces wound counter-clockwise seen from outside in
// the usual right-handed sense, without normals: what a script writes by hand.
inline FMeshInfo2 BoxRecord(const FVector& Min, const FVector& Max)
{
    FMeshInfo2 Info;
    for (const double Z : {Min.Z, Max.Z})
        for (const double Y : {Min.Y, Max.Y})
            for (const double X : {Min.X, Max.X})
                Info.Vertices.push_back(FVector(X, Y, Z));
    const int32 Faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                               {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& F : Faces)
        Info.Triangles.insert(Info.Triangles.end(), {F[0], F[1], F[2], F[0], F[2], F[3]});
    return Info;
}
