// libFuzzer target: package loading. The input is the package at /Game/Fuzz.Fuzz, written to a
// Content folder that also holds a material, a texture and an instance it may refer to, so its
// references (to those, to itself, to missing packages) run through the engine's loader. A crash, a
// hang, a stack overflow or an allocation beyond the limit is a finding.
#include "FuzzSupport.h"

#include "Engine/AssetPackage.h"
#include "Logging/LogCapture.h"
#include "Misc/Paths.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"

#include <vector>

namespace
{
void WritePackage(const char* Class, const char* Name, const char* Properties,
                  const std::vector<std::pair<const char*, std::vector<uint8>>>& Payloads = {})
{
    FAssetPackageWriter Writer(Class, Name);
    Writer.SetPropertiesJson(Properties);
    for (const auto& [Payload, Bytes] : Payloads)
        Writer.AddPayload(Payload, Bytes);
    const std::vector<uint8> Bytes = Writer.Build();
    FuzzWriteFile(std::string("Project/Content/") + Name + ".uasset", Bytes.data(), Bytes.size());
}

bool SetUpContent()
{
    FPaths::SetProjectDir(FuzzScratchFolder() + "/Project/");
    WritePackage("Material", "Base", "{\"TwoSided\":true}");
    WritePackage("Texture2D", "T", "{\"SizeX\":2,\"SizeY\":2,\"PixelFormat\":\"PF_B8G8R8A8\"}",
                 {{"Mip0", std::vector<uint8>(16, 128)}});
    WritePackage("MaterialInstance", "Inst", "{\"Parent\":\"/Game/Base.Base\"}");
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    static const bool bContent = SetUpContent();
    static int32 Runs = 0;
    (void)bContent;
    const FScopedLogCapture Quiet;
    FuzzWriteFile("Project/Content/Fuzz.uasset", Data, Size);
    const std::vector<uint8> Bytes(Data, Data + Size);
    if (UObject* Object = AssetPackage::LoadFromBytes(nullptr, "/Game/Fuzz.Fuzz", Bytes))
        Object->MarkAsGarbage(); // the next input loads afresh
    if (++Runs % 512 == 0)
        CollectGarbage();
    return 0;
}
