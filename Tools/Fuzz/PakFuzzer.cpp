// libFuzzer target: the pak archive reader and the "PakFile" platform-file layer. The first byte
// picks the mode. Even: the rest is a whole pak file. Odd (structured): the next two bytes give the
// length of an entry-data region, the rest after it is the index; the pak is assembled around them
// with a footer whose index hash is right, so the fuzzer gets past the hash check to the entry
// records and their reads. A crash, a hang or an allocation beyond the limit is a finding.
#include "FuzzSupport.h"

#include "HAL/PlatformFileManager.h"
#include "IPlatformFilePak.h"
#include "Logging/LogCapture.h"
#include "Misc/SecureHash.h"
#include "PakFormat.h"

#include <memory>
#include <vector>

namespace
{
void PutU32(std::vector<uint8>& Out, uint32 V)
{
    for (int I = 0; I < 4; ++I)
        Out.push_back(uint8(V >> (8 * I)));
}
void PutU64(std::vector<uint8>& Out, uint64 V)
{
    for (int I = 0; I < 8; ++I)
        Out.push_back(uint8(V >> (8 * I)));
}

std::vector<uint8> AssemblePak(const uint8* Data, size_t Size)
{
    const size_t DataLength = Size >= 2 ? std::min<size_t>(Data[0] | Data[1] << 8, Size - 2) : 0;
    const uint8* Entries = Data + std::min<size_t>(Size, 2);
    const uint8* Index = Entries + DataLength;
    const size_t IndexLength = Size - std::min<size_t>(Size, 2) - DataLength;
    std::vector<uint8> Pak(PakFormat::HeaderMagic, PakFormat::HeaderMagic + 4);
    PutU32(Pak, PakFormat::Version);
    PutU64(Pak, 0);
    Pak.insert(Pak.end(), Entries, Entries + DataLength);
    const uint64 IndexOffset = Pak.size();
    Pak.insert(Pak.end(), Index, Index + IndexLength);
    Pak.insert(Pak.end(), PakFormat::FooterMagic, PakFormat::FooterMagic + 4);
    PutU32(Pak, PakFormat::Version);
    PutU64(Pak, IndexOffset);
    PutU64(Pak, IndexLength);
    PutU32(Pak, 0);
    Pak.insert(Pak.end(), PakFormat::IvSize, 0);
    const FSHA256Signature Hash = FSHA256::HashBuffer(Index, IndexLength);
    Pak.insert(Pak.end(), Hash.Signature.begin(), Hash.Signature.end());
    return Pak;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size < 1)
        return 0;
    const FScopedLogCapture Quiet;
    const std::vector<uint8> Pak =
        Data[0] % 2 == 0 ? std::vector<uint8>(Data + 1, Data + Size) : AssemblePak(Data + 1, Size - 1);
    const std::string Path = FuzzWriteFile("fuzz.pak", Pak.data(), Pak.size());

    FPakKey Key;
    for (int32 I = 0; I < PakFormat::KeySize; ++I)
        Key[I] = uint8(I * 7 + 1);
    FPakStatus Status;
    std::unique_ptr<FPakArchive> Archive = FPakArchive::Open(Path.c_str(), &Key, Status);
    if (Archive)
    {
        size_t Read = 0;
        for (const FPakEntry& Entry : Archive->GetEntries())
        {
            std::vector<uint8> Bytes;
            Archive->ReadEntry(Entry, Bytes);
            if (++Read == 64)
                break;
        }
    }

    // The same file through the layer: mount, then every entry through a file handle.
    FPakPlatformFile Layer;
    if (!Layer.Initialize(&FPlatformFileManager::GetPhysicalPlatformFile(), ""))
        FuzzFinding("the pak layer did not initialise");
    const std::string Mount = FuzzScratchFolder() + "/mount/";
    if (Layer.Mount(Path.c_str(), 1, Mount.c_str()) && Archive)
    {
        size_t Read = 0;
        for (const FPakEntry& Entry : Archive->GetEntries())
        {
            std::unique_ptr<IFileHandle> Handle = Layer.OpenRead((Mount + Entry.Path).c_str());
            if (Handle)
            {
                std::vector<uint8> Bytes(size_t(std::max<int64>(Handle->Size(), 0)) + 1);
                Handle->Read(Bytes.data(), Handle->Size());
                Handle->Read(Bytes.data(), 0);
                Handle->Seek(Handle->Size());
            }
            Layer.FileSize((Mount + Entry.Path).c_str());
            if (++Read == 64)
                break;
        }
    }
    return 0;
}
