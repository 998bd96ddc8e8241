#include "HAL/PlatformFile.h"

#include "HAL/PosixFileOps.h"

#include <vector>

namespace
{
FString ParentOf(const FString& Path)
{
    const auto Slash = Path.rfind('/');
    if (Slash == FString::npos)
        return FString();
    return Slash == 0 ? FString("/") : Path.substr(0, Slash);
}

FString WithoutTrailingSlashes(FString Path)
{
    while (Path.size() > 1 && Path.back() == '/')
        Path.pop_back();
    return Path;
}
} // namespace

bool IPlatformFile::IterateDirectoryRecursively(const char* Directory, const FDirectoryVisitorFunc& Visitor)
{
    // Folders are visited before their contents, so a visitor can stop a descent early.
    std::vector<FString> Pending{Directory};
    while (!Pending.empty())
    {
        const FString Current = std::move(Pending.back());
        Pending.pop_back();
        std::vector<FString> Found;
        const bool bContinue = IterateDirectory(Current.c_str(),
                                                [&](const char* Path, bool bIsDirectory)
                                                {
                                                    if (bIsDirectory)
                                                        Found.emplace_back(Path);
                                                    return Visitor(Path, bIsDirectory);
                                                });
        if (!bContinue)
            return false;
        Pending.insert(Pending.end(), Found.rbegin(), Found.rend());
    }
    return true;
}

bool IPlatformFile::CreateDirectoryTree(const char* Directory)
{
    FString Path = WithoutTrailingSlashes(Directory == nullptr ? FString() : FString(Directory));
    if (Path.empty())
        return false;
    if (DirectoryExists(Path.c_str()))
        return true;
    std::vector<FString> Missing;
    while (!Path.empty() && !DirectoryExists(Path.c_str()))
    {
        Missing.push_back(Path);
        Path = ParentOf(Path);
    }
    for (auto It = Missing.rbegin(); It != Missing.rend(); ++It)
    {
        if (!CreateDirectory(It->c_str()))
            return false;
    }
    return true;
}

bool IPlatformFile::DeleteDirectoryRecursively(const char* Directory)
{
    if (Directory == nullptr || !DirectoryExists(Directory))
        return false;
    std::vector<FString> Folders;
    bool bOk = true;
    IterateDirectory(Directory,
                     [&](const char* Path, bool bIsDirectory)
                     {
                         if (bIsDirectory)
                             Folders.emplace_back(Path);
                         else
                             bOk = DeleteFile(Path) && bOk;
                         return true;
                     });
    for (const FString& Folder : Folders)
        bOk = DeleteDirectoryRecursively(Folder.c_str()) && bOk;
    return DeleteDirectory(Directory) && bOk;
}

bool IPlatformFile::CopyFile(const char* To, const char* From, bool bReplace)
{
    std::unique_ptr<IFileHandle> Source = OpenRead(From);
    if (!Source || (!bReplace && FileExists(To)))
        return false;
    const int64 Size = Source->Size();
    std::vector<uint8> Bytes(static_cast<size_t>(Size > 0 ? Size : 0));
    if (Size < 0 || (!Bytes.empty() && !Source->Read(Bytes.data(), Size)))
        return false;
    const FString Temp = PosixFileOps::TempNameFor(To);
    std::unique_ptr<IFileHandle> Target = OpenWrite(Temp.c_str(), false, false);
    const bool bWritten = Target && Target->Write(Bytes.data(), Size) && Target->Flush(true);
    Target.reset();
    if (bWritten && (bReplace ? MoveFileReplace(To, Temp.c_str()) : MoveFile(To, Temp.c_str())))
        return true;
    DeleteFile(Temp.c_str());
    return false;
}
