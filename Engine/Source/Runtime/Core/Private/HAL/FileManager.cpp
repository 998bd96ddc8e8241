#include "HAL/FileManager.h"

#include "HAL/PlatformFileManager.h"
#include "Misc/Paths.h"

namespace
{
IPlatformFile& Layer()
{
    return FPlatformFileManager::Get().GetPlatformFile();
}
} // namespace

IFileManager& IFileManager::Get()
{
    static IFileManager Manager;
    return Manager;
}

bool IFileManager::MakeDirectory(const char* Path, bool Tree)
{
    return Tree ? Layer().CreateDirectoryTree(Path) : Layer().CreateDirectory(Path);
}

bool IFileManager::DeleteDirectory(const char* Path, bool RequireExists, bool Tree)
{
    if (!Layer().DirectoryExists(Path))
        return !RequireExists;
    return Tree ? Layer().DeleteDirectoryRecursively(Path) : Layer().DeleteDirectory(Path);
}

bool IFileManager::Delete(const char* Filename, bool RequireExists)
{
    if (!Layer().FileExists(Filename))
        return !RequireExists;
    return Layer().DeleteFile(Filename);
}

bool IFileManager::Move(const char* Dest, const char* Src, bool Replace)
{
    if (Dest == nullptr || Src == nullptr)
        return false;
    const FString Folder = FPaths::GetPath(Dest);
    if (!Folder.empty() && !Layer().CreateDirectoryTree(Folder.c_str()))
        return false;
    return Replace ? Layer().MoveFileReplace(Dest, Src) : Layer().MoveFile(Dest, Src);
}

uint32 IFileManager::Copy(const char* Dest, const char* Src, bool Replace)
{
    return Layer().CopyFile(Dest, Src, Replace) ? COPY_OK : COPY_Fail;
}

bool IFileManager::FileExists(const char* Filename)
{
    return Layer().FileExists(Filename);
}

bool IFileManager::DirectoryExists(const char* Directory)
{
    return Layer().DirectoryExists(Directory);
}

int64 IFileManager::FileSize(const char* Filename)
{
    return Layer().FileSize(Filename);
}

FFileTimePoint IFileManager::GetTimeStamp(const char* Filename)
{
    return Layer().GetTimeStamp(Filename);
}

bool IFileManager::SetTimeStamp(const char* Filename, FFileTimePoint TimeStamp)
{
    return Layer().SetTimeStamp(Filename, TimeStamp);
}

void IFileManager::FindFiles(std::vector<FString>& FoundFiles, const char* Directory,
                             const char* FileExtension)
{
    FString Wanted = FileExtension == nullptr ? FString() : FString(FileExtension);
    if (Wanted.starts_with("*"))
        Wanted.erase(0, 1);
    if (!Wanted.empty() && Wanted.front() != '.')
        Wanted = "." + Wanted;
    Layer().IterateDirectory(Directory,
                             [&](const char* Path, bool bIsDirectory)
                             {
                                 if (!bIsDirectory)
                                 {
                                     FString Name = FPaths::GetCleanFilename(Path);
                                     if (Wanted.empty() || Wanted == "." ||
                                         FPaths::GetExtension(Name, true) == Wanted)
                                         FoundFiles.push_back(std::move(Name));
                                 }
                                 return true;
                             });
}

bool IFileManager::IterateDirectory(const char* Directory, const FDirectoryVisitorFunc& Visitor)
{
    return Layer().IterateDirectory(Directory, Visitor);
}

bool IFileManager::IterateDirectoryRecursively(const char* Directory, const FDirectoryVisitorFunc& Visitor)
{
    return Layer().IterateDirectoryRecursively(Directory, Visitor);
}
