// PakTool: builds and reads paks, and cooks packages.
//   PakTool create <pak> <folder> [-compress] [-key=<Base64 of 32 bytes>]
//   PakTool list <pak> [-key=<Base64>]
//   PakTool extract <pak> <folder> [-key=<Base64>]
//   PakTool cook <source .png/.json/.obj> <package .uasset>
// The key is never printed.
#include "PakCook.h"

#include "PakFormat.h"
#include "PakWriter.h"

#include "HAL/PlatformFileManager.h"
#include "Misc/Base64.h"
#include "Misc/FileHelper.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace
{
// Returns the exit code for wrong usage, so main can print and leave in one statement.
int Usage()
{
    std::fprintf(stderr, "usage: PakTool create <pak> <folder> [-compress] [-key=<Base64>]\n"
                         "       PakTool list <pak> [-key=<Base64>]\n"
                         "       PakTool extract <pak> <folder> [-key=<Base64>]\n"
                         "       PakTool cook <source> <package>\n");
    return 2;
}

// A malformed key is kept apart from an absent one: bBadKey stops the program, while an empty Key
// means that none was given.
struct FArgs
{
    std::vector<std::string> Positional;
    bool bCompress = false;
    std::optional<FPakKey> Key;
    bool bBadKey = false;
};

// Starts at 2, behind the command word. Options may stand anywhere among the paths. An unknown
// option counts as a path, so it normally upsets the count that each command checks and leads to
// the usage text.
FArgs Parse(int Argc, char** Argv)
{
    FArgs Args;
    for (int I = 2; I < Argc; ++I)
    {
        const std::string Arg = Argv[I];
        if (Arg == "-compress")
            Args.bCompress = true;
        else if (Arg.rfind("-key=", 0) == 0)
        {
            std::vector<uint8> Bytes;
            // The length must match before the copy, because Key has a fixed size and std::copy
            // does not check the end of its target.
            if (!FBase64::Decode(Arg.substr(5), Bytes) || Bytes.size() != PakFormat::KeySize)
                Args.bBadKey = true;
            else
            {
                FPakKey Key;
                std::copy(Bytes.begin(), Bytes.end(), Key.begin());
                Args.Key = Key;
            }
        }
        else
            Args.Positional.push_back(Arg);
    }
    return Args;
}

// Needs at least one positional argument, which the callers check first. It prints the reason for
// a failure itself, so they only have to return 1.
std::unique_ptr<FPakArchive> OpenPak(const FArgs& Args)
{
    FPakStatus Status;
    std::unique_ptr<FPakArchive> Pak =
        FPakArchive::Open(Args.Positional[0].c_str(), Args.Key ? &*Args.Key : nullptr, Status);
    if (!Pak)
        std::fprintf(stderr, "PakTool: cannot open %s: %s\n", Args.Positional[0].c_str(),
                     Status.Message.c_str());
    return Pak;
}
} // namespace

int main(int Argc, char** Argv)
{
    if (Argc < 3)
        return Usage();
    const std::string Command = Argv[1];
    const FArgs Args = Parse(Argc, Argv);
    // Tested before any command runs, so a mistyped key ends the program instead of creating a pak
    // as if no key had been given.
    if (Args.bBadKey)
    {
        std::fprintf(stderr, "PakTool: the key must be standard Base64 of exactly 32 bytes\n");
        return 2;
    }
    // Each command also tests its number of paths; a wrong number matches no branch and falls
    // through to the usage text at the end.
    if (Command == "create" && Args.Positional.size() == 2)
    {
        FPakWriteOptions Options;
        Options.bCompress = Args.bCompress;
        Options.Key = Args.Key;
        FPakWriter Writer(Options);
        // The folder must be gathered before the pak is written, and Write is skipped if that
        // fails. One status carries the error of either step.
        FPakStatus Status = Writer.AddFolder(Args.Positional[1]);
        if (Status)
            Status = Writer.Write(Args.Positional[0]);
        if (!Status)
        {
            std::fprintf(stderr, "PakTool: %s\n", Status.Message.c_str());
            return 1;
        }
        return 0;
    }
    if (Command == "list" && Args.Positional.size() == 1)
    {
        std::unique_ptr<FPakArchive> Pak = OpenPak(Args);
        if (!Pak)
            return 1;
        // Prints path, size, stored size and two flag letters: "z-" is compressed only, "-e"
        // encrypted only, "ze" both and "--" neither.
        for (const FPakEntry& Entry : Pak->GetEntries())
            std::printf("%s %lld %lld %s%s\n", Entry.Path.c_str(), static_cast<long long>(Entry.Size),
                        static_cast<long long>(Entry.StoredSize),
                        (Entry.Flags & PakFormat::FlagCompressed) ? "z" : "-",
                        (Entry.Flags & PakFormat::FlagEncrypted) ? "e" : "-");
        return 0;
    }
    if (Command == "extract" && Args.Positional.size() == 2)
    {
        std::unique_ptr<FPakArchive> Pak = OpenPak(Args);
        if (!Pak)
            return 1;
        // A bad entry is counted and the loop goes on, so one failure does not keep the others
        // from being extracted. The exit code is 1 if there was at least one.
        int Failures = 0;
        for (const FPakEntry& Entry : Pak->GetEntries())
        {
            // Entry paths were checked on open: they stay inside the output folder.
            const std::filesystem::path Out = std::filesystem::path(Args.Positional[1]) / Entry.Path;
            std::vector<uint8> Bytes;
            const FPakStatus Status = Pak->ReadEntry(Entry, Bytes);
            // An error in making the folder is not reported here, because the write that follows
            // then fails and is reported for this entry.
            std::error_code Ignored;
            std::filesystem::create_directories(Out.parent_path(), Ignored);
            if (!Status || !FFileHelper::WriteFileAtomically(Out.string().c_str(), Bytes))
            {
                // A failed read brings its own message; if the read succeeded, it was the write
                // that failed.
                std::fprintf(stderr, "PakTool: %s: %s\n", Entry.Path.c_str(),
                             Status ? "cannot write" : Status.Message.c_str());
                ++Failures;
            }
        }
        return Failures ? 1 : 0;
    }
    if (Command == "cook" && Args.Positional.size() == 2)
    {
        FString Error;
        if (!CookPackage(Args.Positional[0], Args.Positional[1], Error))
        {
            std::fprintf(stderr, "PakTool: %s\n", Error.c_str());
            return 1;
        }
        return 0;
    }
    return Usage();
}
