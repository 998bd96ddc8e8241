/*
 * Rejects model files whose header promises more elements than their bytes could hold, and caps
 * address space growth while a guard is alive. The count checks try OFF, then PLY, then binary STL
 * on the start of the model. Each works out the smallest possible body and returns an empty string
 * when that fits or the header can't be read, so doubtful files pass on to the importer. The cap
 * is kept in one process-wide state under a mutex, shared by overlapping guards.
 */
#include "ModelFileGuards.h"

#include "Logging/LogMacros.h"
#include "String/Printf.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace
{
// Enough for any header these formats carry in practice; a longer one is left to the importer.
constexpr size_t HeadBytes = 64 * 1024;

// Tokens of a text header, with '#' comments skipped.
class FHeaderTokens
{
public:
    // Keeps only a view, so the text must outlive this object and the tokens it returns.
    explicit FHeaderTokens(std::string_view InText) : Text(InText) {}

    std::optional<std::string_view> Next()
    {
        for (;;)
        {
            // The cast matters: std::isspace is undefined for negative char values, which bytes
            // above 127 can be. Carriage returns count as space, so CRLF headers read the same.
            while (Position < Text.size() && std::isspace(static_cast<unsigned char>(Text[Position])))
            {
                ++Position;
            }
            // Only a '#' at the start of a token opens a comment; "a#b" stays one token.
            if (Position < Text.size() && Text[Position] == '#')
            {
                while (Position < Text.size() && Text[Position] != '\n')
                {
                    ++Position;
                }
                continue;
            }
            break;
        }
        if (Position >= Text.size())
        {
            return std::nullopt;
        }
        const size_t Start = Position;
        while (Position < Text.size() && !std::isspace(static_cast<unsigned char>(Text[Position])))
        {
            ++Position;
        }
        return Text.substr(Start, Position - Start);
    }
    // Just past the last token returned; the separator after it is not consumed yet.
    size_t Offset() const { return Position; }

private:
    std::string_view Text;
    size_t Position = 0;
};

// A decimal count; counts beyond what a double holds exactly are still far beyond any file.
std::optional<double> ParseCount(std::optional<std::string_view> Token)
{
    // Thirty digits stay well inside the range of a double, so the sums built on a count remain
    // finite.
    if (!Token || Token->empty() || Token->size() > 30)
    {
        return std::nullopt;
    }
    double Value = 0;
    for (const char Digit : *Token)
    {
        // Signs, points and exponents are refused too: "-5" or "1e9" gives no count, and the
        // callers then raise no objection.
        if (Digit < '0' || Digit > '9')
        {
            return std::nullopt;
        }
        Value = Value * 10 + (Digit - '0');
    }
    return Value;
}

FString CountText(double Count)
{
    return Printf("%.0f", Count);
}

FString TooLarge(const FString& Declared, uint64 TotalSize)
{
    return Printf("the header declares %s, more than the file's %llu bytes can hold", Declared,
                  static_cast<unsigned long long>(TotalSize));
}

bool IsOffKeyword(std::string_view Token)
{
    // OFF with its optional prefixes: ST (texture), C (colour), N (normal), 4 (homogeneous), n.
    if (Token.size() < 3 || Token.size() > 9 || Token.substr(Token.size() - 3) != "OFF")
    {
        return false;
    }
    return std::all_of(Token.begin(), Token.end() - 3,
                       [](char C) { return C == 'S' || C == 'T' || C == 'C' || C == 'N' || C == '4' || C == 'n'; });
}

// OFF: the keyword, then the vertex, face and edge counts. A vertex line holds at least three
// numbers ("0 0 0" and a line break), a face at least its corner count.
FString CheckOff(std::string_view Head, uint64 TotalSize)
{
    FHeaderTokens Tokens(Head);
    const std::optional<std::string_view> Keyword = Tokens.Next();
    if (!Keyword || !IsOffKeyword(*Keyword))
    {
        return FString();
    }
    const std::optional<double> Vertices = ParseCount(Tokens.Next());
    const std::optional<double> Faces = ParseCount(Tokens.Next());
    // A keyword followed by anything but two plain numbers, such as "OFF BINARY", ends here
    // without a verdict.
    if (!Vertices || !Faces)
    {
        return FString();
    }
    // Whatever follows the face count, the edge count included, is treated as body, which errs
    // towards accepting the file.
    const double Remaining = static_cast<double>(TotalSize) - static_cast<double>(Tokens.Offset());
    // The last line may lack its line break, hence the -1. With 3 vertices and 1 face, 3 * 6 + 1 *
    // 2 - 1 = 19 bytes must remain.
    const double Needed = *Vertices * 6 + *Faces * 2 - 1;
    if (Needed > Remaining)
    {
        return TooLarge(CountText(*Vertices) + " vertices and " + CountText(*Faces) + " faces", TotalSize);
    }
    return FString();
}

int32 PlyTypeSize(std::string_view Type)
{
    if (Type == "char" || Type == "uchar" || Type == "int8" || Type == "uint8")
        return 1;
    if (Type == "short" || Type == "ushort" || Type == "int16" || Type == "uint16")
        return 2;
    if (Type == "int" || Type == "uint" || Type == "int32" || Type == "uint32" || Type == "float" ||
        Type == "float32")
        return 4;
    if (Type == "double" || Type == "float64")
        return 8;
    // Zero means an unknown type; CheckPly then gives up instead of guessing a size.
    return 0;
}

// PLY: element lines declare counts, property lines what each element holds. In binary each
// scalar takes its size and a list at least its count; in text each at least a digit and a
// separator.
FString CheckPly(std::string_view Head, uint64 TotalSize)
{
    const size_t HeaderEnd = Head.find("end_header");
    if (Head.substr(0, 3) != "ply" || HeaderEnd == std::string_view::npos)
    {
        return FString();
    }
    // The body starts after the line break that ends the end_header line, or at the end of Head if
    // there is none.
    size_t DataStart = Head.find('\n', HeaderEnd);
    DataStart = DataStart == std::string_view::npos ? Head.size() : DataStart + 1;
    bool bBinary = false;
    struct FElement
    {
        std::string Name;
        double Count = 0;
        double MinBytes = 0;
    };
    std::vector<FElement> Elements;
    size_t LineStart = 0;
    while (LineStart < HeaderEnd)
    {
        size_t LineEnd = Head.find('\n', LineStart);
        LineEnd = LineEnd == std::string_view::npos ? Head.size() : LineEnd;
        FHeaderTokens Line(Head.substr(LineStart, LineEnd - LineStart));
        const std::optional<std::string_view> Kind = Line.Next();
        if (Kind == "format")
        {
            // Anything but "ascii" counts as binary, whichever byte order it names, since only
            // sizes matter here.
            bBinary = Line.Next() != "ascii";
        }
        else if (Kind == "element")
        {
            const std::optional<std::string_view> Name = Line.Next();
            const std::optional<double> Count = ParseCount(Line.Next());
            if (!Name || !Count)
            {
                return FString();
            }
            // MinBytes starts at 0 and grows with the property lines that follow, up to the next
            // element line.
            Elements.push_back({std::string(*Name), *Count, 0});
        }
        else if (Kind == "property" && !Elements.empty())
        {
            const std::optional<std::string_view> Type = Line.Next();
            // For a list only the type of its count is looked up, because a list may be empty and
            // then stores nothing else.
            const std::optional<std::string_view> CountType = Type == "list" ? Line.Next() : Type;
            const int32 Size = CountType ? PlyTypeSize(*CountType) : 0;
            if (Size == 0)
            {
                return FString();
            }
            Elements.back().MinBytes += bBinary ? Size : 2;
        }
        LineStart = LineEnd + 1;
    }
    // Text may omit the final separator, hence the -1. Take 8 vertices with three float properties
    // and 12 faces with one uchar-counted list: binary needs 8 * 12 + 12 * 1 = 108 bytes, text 8 *
    // 6 + 12 * 2 - 1 = 71.
    double Needed = bBinary ? 0 : -1;
    FString Declared;
    for (const FElement& Element : Elements)
    {
        Needed += Element.Count * Element.MinBytes;
        Declared += (Declared.empty() ? "" : " and ") + CountText(Element.Count) + " " + Element.Name +
                    " elements";
    }
    const double Remaining = static_cast<double>(TotalSize) - static_cast<double>(DataStart);
    return Needed > Remaining ? TooLarge(Declared, TotalSize) : FString();
}

// Binary STL: an 80-byte header, a little-endian triangle count, then 50 bytes per triangle.
// Text STL starts with "solid".
FString CheckBinaryStl(std::string_view Head, uint64 TotalSize)
{
    const size_t First = Head.find_first_not_of(" \t\r\n");
    if (TotalSize < 84 || Head.size() < 84 || (First != std::string_view::npos && Head.substr(First, 5) == "solid"))
    {
        return FString();
    }
    const unsigned char* Bytes = reinterpret_cast<const unsigned char*>(Head.data()) + 80;
    // Each byte is widened before its shift, and the 64-bit result keeps 84 + 50 * Count from
    // overflowing even for the largest 32-bit count. For 12 triangles the file needs 684 bytes;
    // extra bytes at the end are accepted.
    const uint64 Count = uint64(Bytes[0]) | uint64(Bytes[1]) << 8 | uint64(Bytes[2]) << 16 | uint64(Bytes[3]) << 24;
    if (84 + 50 * Count > TotalSize)
    {
        return TooLarge(Printf("%llu triangles", static_cast<unsigned long long>(Count)), TotalSize);
    }
    return FString();
}

std::string LowerExtension(const FString& Path)
{
    std::string Extension = std::filesystem::u8path(Path).extension().string();
    // The extension comes with its dot, which is removed to match the form
    // FindImpossibleDeclaredCounts compares with.
    if (!Extension.empty())
    {
        Extension.erase(0, 1);
    }
    std::transform(Extension.begin(), Extension.end(), Extension.begin(),
                   [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
    return Extension;
}

// Mutex covers Active, bBounded and Previous. AllowanceOverride is atomic because it is set
// without the lock. Previous is put back only while bBounded is true.
struct FGuardState
{
    std::mutex Mutex;
    int32 Active = 0;
    bool bBounded = false;
    rlimit Previous{};
    std::atomic<uint64> AllowanceOverride{0};
};

FGuardState& GuardState()
{
    static FGuardState State;
    return State;
}

uint64 CurrentAddressSpaceBytes()
{
    // The first field of statm is the total program size in pages. Zero stands for a failed read,
    // and the guard then sets no bound.
    unsigned long long Pages = 0;
    if (FILE* Statm = std::fopen("/proc/self/statm", "r"))
    {
        if (std::fscanf(Statm, "%llu", &Pages) != 1)
        {
            Pages = 0;
        }
        std::fclose(Statm);
    }
    return static_cast<uint64>(Pages) * static_cast<uint64>(::sysconf(_SC_PAGESIZE));
}
} // namespace

FString FindImpossibleDeclaredCounts(std::string_view Head, uint64 TotalSize, std::string_view Extension)
{
    FString Reason = CheckOff(Head, TotalSize);
    if (Reason.empty())
    {
        Reason = CheckPly(Head, TotalSize);
    }
    // OFF and PLY are recognised by their content under any extension. Binary STL has no
    // signature, so almost any bytes would yield a triangle count; the extension has to vouch for
    // it.
    if (Reason.empty() && Extension == "stl")
    {
        Reason = CheckBinaryStl(Head, TotalSize);
    }
    return Reason;
}

FString FindImpossibleDeclaredCountsInFile(const FString& Path)
{
    std::error_code Error;
    const std::filesystem::path File = std::filesystem::u8path(Path);
    if (!std::filesystem::is_regular_file(File, Error))
    {
        return FString();
    }
    const uint64 Size = std::filesystem::file_size(File, Error);
    std::ifstream In(File, std::ios::binary);
    if (Error || !In)
    {
        return FString();
    }
    // The minimum is taken in 64 bits before narrowing. Only Head is cut short; the full Size
    // still goes to the checks.
    std::string Head(static_cast<size_t>(std::min<uint64>(Size, HeadBytes)), '\0');
    In.read(Head.data(), static_cast<std::streamsize>(Head.size()));
    // A read may deliver less than asked, for instance if the file shrank, and the padding zeros
    // must not be parsed as header.
    Head.resize(static_cast<size_t>(In.gcount()));
    return FindImpossibleDeclaredCounts(Head, Size, LowerExtension(Path));
}

FImportAddressSpaceGuard::FImportAddressSpaceGuard(uint64 InputBytes)
{
    FGuardState& State = GuardState();
    const std::lock_guard<std::mutex> Lock(State.Mutex);
    // Counted before any early return, so the destructor's decrement always matches. A later guard
    // keeps the bound already in force, and its own InputBytes has no effect.
    if (State.Active++ > 0)
    {
        return;
    }
    State.bBounded = false;
    if (::getrlimit(RLIMIT_AS, &State.Previous) != 0)
    {
        return;
    }
    const uint64 Override = State.AllowanceOverride.load();
    constexpr uint64 MinimumAllowance = uint64(4) << 30;
    // The factor of 128 passes the 4 GiB minimum at 32 MiB of input; 100 MiB gives 12.5 GiB.
    // Inputs too big to multiply saturate, and the overflow test below then leaves the process
    // unbounded.
    const uint64 Allowance =
        Override ? Override : std::max(MinimumAllowance, InputBytes > (~uint64(0) >> 8) ? ~uint64(0) : InputBytes * 128);
    const uint64 Current = CurrentAddressSpaceBytes();
    if (Current == 0 || Allowance > ~uint64(0) - Current)
    {
        return;
    }
    rlimit Bounded = State.Previous;
    const rlim_t Wanted = static_cast<rlim_t>(Current + Allowance);
    // The limit is only ever tightened: a stricter existing one stays. Just the soft limit
    // changes, since an unprivileged process could not raise a lowered hard limit again.
    if (Bounded.rlim_cur == RLIM_INFINITY || Wanted < Bounded.rlim_cur)
    {
        Bounded.rlim_cur = Bounded.rlim_max == RLIM_INFINITY ? Wanted : std::min<rlim_t>(Wanted, Bounded.rlim_max);
        State.bBounded = ::setrlimit(RLIMIT_AS, &Bounded) == 0;
    }
}

FImportAddressSpaceGuard::~FImportAddressSpaceGuard()
{
    FGuardState& State = GuardState();
    const std::lock_guard<std::mutex> Lock(State.Mutex);
    // Guards may end in any order; the one that brings the count to zero restores the limit, even
    // if another guard set it.
    if (--State.Active == 0 && State.bBounded)
    {
        State.bBounded = false;
        ::setrlimit(RLIMIT_AS, &State.Previous);
    }
}

void SetImportAddressSpaceAllowance(uint64 Bytes)
{
    // Read when a guard sets the bound, so a change does not affect one already in force.
    GuardState().AllowanceOverride.store(Bytes);
}

uint64 ModelFileSize(const FString& Path)
{
    std::error_code Error;
    const std::filesystem::path File = std::filesystem::u8path(Path);
    if (!std::filesystem::is_regular_file(File, Error))
    {
        return 0;
    }
    const uint64 Size = std::filesystem::file_size(File, Error);
    // On failure file_size returns the largest value, not 0, so the error has to be checked. A
    // size of 0 gives the guard its minimum allowance.
    return Error ? 0 : Size;
}

void LogModelReadFailure(const FString& Source, const FString& Reason)
{
    UE_LOG(LogTemp, Warning, "Runtime Mesh Loader: Read mesh file failure.\n");
    UE_LOG(LogTemp, Warning, "Runtime Mesh Loader: %s: %s", Source,
           Reason.empty() ? FString("the importer gave no reason") : Reason);
}

void LogModelWithoutTriangles(const FString& Source)
{
    UE_LOG(LogTemp, Warning, "Runtime Mesh Loader: %s: no triangles, nothing was built.", Source);
}
