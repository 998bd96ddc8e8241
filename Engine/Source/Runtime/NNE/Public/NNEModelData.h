// A model file held in memory, as runtimes receive it: the file type, the bytes, an identifier, and the
// payload each runtime derived from the bytes (cached by runtime name).
#pragma once
#include "CoreTypes.h"
#include "Logging/LogMacros.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

DECLARE_LOG_CATEGORY_EXTERN(LogNNE, Log, All);

class UNNEModelData
{
public:
    // False, with an Error line, for an empty file type or no bytes; the data then stays as it was.
    bool Init(const FString& FileType, const std::vector<uint8>& FileData);
    const FString& GetFileType() const { return FileType; }
    // The object path it was loaded from ("/NNEDenoiser/Models/spatial"), for diagnostics and caches.
    void SetPathName(FString InPathName) { PathName = std::move(InPathName); }
    const FString& GetPathName() const { return PathName; }
    const std::vector<uint8>& GetFileData() const { return FileData; }
    // A new identifier at every Init: 32 upper-case hexadecimal digits. Empty before the first.
    const FString& GetFileId() const { return FileId; }
    // The payload the runtime made of the file (made once, on the first request), or null when the
    // runtime cannot use the file. Any thread.
    std::shared_ptr<const std::vector<uint8>> GetModelData(const FString& RuntimeName);

private:
    FString FileType;
    std::vector<uint8> FileData;
    FString FileId;
    FString PathName;
    std::mutex Mutex;
    std::map<FString, std::shared_ptr<const std::vector<uint8>>> Payloads;
};
