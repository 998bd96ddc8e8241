/*
 * Creates, finds and loads objects by name or path, and resolves weak and strong references to
 * them. Construction settles outer and name, then leaves them in the context for the UObject
 * constructor to collect. Loading tries the asset table, then objects in memory, and only then the
 * installed load function. Lookup results pass a liveness and class test before they are returned.
 */
#include "UObject/ObjectGlobals.h"

#include "CoreUObjectLog.h"
#include "UObject/ObjectContext.h"
#include "UObject/Package.h"
#include "UObject/StrongObjectPtr.h"
#include "UObject/WeakObjectPtr.h"

#include "Misc/AssertionMacros.h"
#include "ThreadingBase.h"

namespace
{
// Name_N with the class's counter, skipping numbers another object already took.
FString MakeUniqueName(FUObjectContext& Context, UClass* Class, const UObject* Outer, const FString& Base)
{
    FString Candidate;
    do
    {
        // If the counter gives 3 and Chair_3 exists under this outer, the loop asks for the next
        // number and tries again. The same name under another outer is no conflict.
        Candidate = Base + "_" + std::to_string(Class->TakeNextNameNumber());
    } while (Context.FindByName(Outer, Candidate));
    return Candidate;
}

// "StaticMesh'/Game/Chair.Chair'" -> "/Game/Chair.Chair".
FString StripClassQuotes(const FString& Path)
{
    const size_t Quote = Path.find('\'');
    // For A'/B.C' the quote is at 1 and the length is 7, so 4 characters from position 2 give
    // /B.C. A string without a closing quote, or with a single quote at its very end, comes back
    // unchanged.
    if (Quote != FString::npos && Path.size() > Quote + 1 && Path.back() == '\'')
    {
        return Path.substr(Quote + 1, Path.size() - Quote - 2);
    }
    return Path;
}

// Resolves a path one segment at a time, each found object becoming the outer of the next.
// /Game/Chair.Chair:Mesh splits into /Game/Chair, Chair and Mesh; slashes do not split, and dot
// and colon count the same.
UObject* FindByPath(const FUObjectContext& Context, const FString& Path)
{
    size_t Start = 0;
    const UObject* Outer = nullptr;
    UObject* Current = nullptr;
    while (Start <= Path.size())
    {
        const size_t End = Path.find_first_of(".:", Start);
        const FString Segment = Path.substr(Start, End == FString::npos ? FString::npos : End - Start);
        // An empty path, a doubled separator or a trailing one yields an empty segment and so no
        // object.
        if (Segment.empty())
        {
            return nullptr;
        }
        Current = Context.FindByName(Outer, Segment);
        if (!Current || End == FString::npos)
        {
            return Current;
        }
        Outer = Current;
        Start = End + 1;
    }
    return nullptr;
}

FPackageLoadFunction& PackageLoadFunction()
{
    // A function-local static is ready on first use, even if a loader is installed during static
    // initialisation.
    static FPackageLoadFunction Function = nullptr;
    return Function;
}

bool IsLiveOfClass(const UObject* Object, const UClass* Class)
{
    // A null Class accepts any class. Garbage objects fail even while a strong reference keeps
    // their memory.
    return Object && !Object->IsUnreachable() && !Object->IsGarbage() && (!Class || Object->IsA(Class));
}
} // namespace

UObject* StaticConstructObject(UClass* Class, UObject* Outer, const FString& Name, EObjectFlags Flags)
{
    FUObjectContext& Context = GetObjectContext();
    checkf(IsInGameThread(), "%s", "NewObject runs on the game thread");
    if (!Class || Class->IsAbstract())
    {
        UE_LOG(LogUObject, Error, "NewObject failed: %s",
               Class ? "class " + Class->GetName() + " is abstract" : FString("no class"));
        return nullptr;
    }
    // Only packages may stand without an outer; anything else without one goes into the transient
    // package.
    if (!Outer && !Class->IsChildOf(UPackage::StaticClass()))
    {
        Outer = Context.TransientPackage;
    }
    FString FinalName = Name;
    if (FinalName.empty())
    {
        FinalName = MakeUniqueName(Context, Class, Outer, Class->GetName());
    }
    else if (Context.FindByName(Outer, FinalName))
    {
        // A taken name never replaces the live object; the new one gets a numbered name.
        FinalName = MakeUniqueName(Context, Class, Outer, FinalName);
    }
    // The constructor called next takes this entry from the back of the list, so the push must
    // come directly before it.
    Context.PendingObjects.push_back({Class, Outer, FinalName, Flags});
    return Class->GetConstructor()();
}

UObject* StaticFindObject(const UClass* Class, const UObject* Outer, const FString& Name)
{
    const FUObjectContext& Context = GetObjectContext();
    // With an outer, Name is the name of a direct child and is not split; without one it is a full
    // path.
    UObject* Found = Outer ? Context.FindByName(Outer, Name) : FindByPath(Context, Name);
    return IsLiveOfClass(Found, Class) ? Found : nullptr;
}

UObject* StaticLoadObject(const UClass* Class, const UObject* Outer, const FString& Name,
                          const FString& FileName)
{
    const FUObjectContext& Context = GetObjectContext();
    const FString Path = StripClassQuotes(Name);
    if (!Outer)
    {
        auto Asset = Context.Assets.find(Path);
        if (Asset != Context.Assets.end())
        {
            // A registered asset settles the question: if it is garbage or of another class the
            // result is null, and no load is tried.
            return IsLiveOfClass(Asset->second, Class) ? Asset->second : nullptr;
        }
    }
    if (UObject* Found = StaticFindObject(Class, Outer, Path))
    {
        return Found;
    }
    // Loading needs a full path, so it is not tried when an outer is given.
    if (Outer || !PackageLoadFunction() || Path.empty())
    {
        return nullptr;
    }
    UObject* Loaded = PackageLoadFunction()(Class, Path, FileName);
    // The loader's result gets the same test, so an object of the wrong class is not passed on.
    return IsLiveOfClass(Loaded, Class) ? Loaded : nullptr;
}

UObject* FindRegisteredAsset(const FString& Path)
{
    const FUObjectContext& Context = GetObjectContext();
    auto Asset = Context.Assets.find(StripClassQuotes(Path));
    return Asset != Context.Assets.end() && IsLiveOfClass(Asset->second, nullptr) ? Asset->second : nullptr;
}

void SetPackageLoadFunction(FPackageLoadFunction Function)
{
    PackageLoadFunction() = Function;
}

void RegisterAsset(const FString& Path, UObject* Asset)
{
    FUObjectContext& Context = GetObjectContext();
    if (Asset)
    {
        // A later registration under the same path replaces the earlier one. Lookups strip the
        // class quotes first, so Path should be the plain form.
        Context.Assets[Path] = Asset;
    }
    else
    {
        Context.Assets.erase(Path);
    }
}

void UnregisterAsset(const FString& Path)
{
    GetObjectContext().Assets.erase(Path);
}

FWeakObjectPtr& FWeakObjectPtr::operator=(const UObject* Object)
{
    const int32 Index = Object ? Object->GetUniqueID() : INDEX_NONE;
    // Null and objects that no longer have a slot both leave the weak pointer empty.
    if (Index == INDEX_NONE)
    {
        Reset();
        return *this;
    }
    ObjectIndex = Index;
    // Index and serial together identify the object, since the index alone may later belong to
    // another one.
    SerialNumber = GetObjectContext().Objects[Index].SerialNumber.load();
    return *this;
}

UObject* FWeakObjectPtr::Get() const
{
    if (ObjectIndex == INDEX_NONE)
    {
        return nullptr;
    }
    const FUObjectContext& Context = GetObjectContext();
    if (ObjectIndex >= Context.Objects.Num())
    {
        return nullptr;
    }
    const FObjectSlot& Slot = Context.Objects[ObjectIndex];
    UObject* Object = Slot.Object.load(std::memory_order_acquire);
    // The object is read before the serial. Add stores them in the opposite order, so a reader
    // that sees a new occupant also sees its new serial and rejects it.
    if (Slot.SerialNumber.load(std::memory_order_acquire) != SerialNumber || !::IsValid(Object))
    {
        return nullptr;
    }
    return Object;
}

namespace StrongObjectRefs
{
void Add(UObject* Object)
{
    // A count above zero makes the object a root for the collector. Object must not be null and
    // must still have its slot, and each Add needs one matching Release.
    ++GetObjectContext().Objects[Object->GetUniqueID()].StrongRefs;
}

void Release(UObject* Object)
{
    --GetObjectContext().Objects[Object->GetUniqueID()].StrongRefs;
}
} // namespace StrongObjectRefs
