// libFuzzer target: the OBJ reader behind the dynamic-mesh loader. The first byte picks the
// normals, texture coordinates, vertex colours and orientation switches; the rest is the file. A
// crash, a hang or an allocation beyond the limit is a finding, and so is a mesh that breaks its
// own consistency checks.
#include "FuzzSupport.h"

#include "DynamicMesh/DynamicMesh3.h"
#include "DynamicMeshOBJReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size < 1)
        return 0;
    const std::string Path = FuzzWriteFile("mesh.obj", Data + 1, Size - 1);
    const uint8 Flags = Data[0];
    FDynamicMesh3 Mesh;
    if (LoadObjIntoDynamicMesh(Path, Mesh, Flags & 1, Flags & 2, Flags & 4, Flags & 8) &&
        !Mesh.CheckValidity())
        FuzzFinding("the reader built an inconsistent mesh");
    return 0;
}
