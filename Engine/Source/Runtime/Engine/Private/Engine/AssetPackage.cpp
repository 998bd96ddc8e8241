/*
 * Turns the bytes of a .uasset package into a registered engine object, and writes such packages.
 * LoadPackage settles the full object path, maps it to a file and reads it; LoadFromBytes then
 * checks the framing, parses the JSON header and hands its properties and payload ranges to the
 * builder for the named class. A builder may load other packages through LoadObject, which can
 * re-enter this path on the same thread. The layout is magic, version and header size at four
 * bytes each, then the header, then the payloads; FAssetPackageWriter::Build and LoadFromBytes
 * must agree on it.
 */
#include "Engine/AssetPackage.h"

#include "Engine/StaticMesh.h"
#include "Engine/Texture2D.h"
#include "EngineLog.h"
#include "Materials/Material.h"
#include "Materials/MaterialInstanceDynamic.h"
#include "StaticMeshResources.h"

#include "Dom/JsonObject.h"
#include "HAL/PlatformFileManager.h"
#include "Misc/FileHelper.h"
#include "Misc/Paths.h"
#include "Serialization/JsonSerializer.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/Package.h"
#include "UObject/SoftObjectPath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
using FPayloads = std::map<FString, std::pair<const uint8*, std::size_t>>;

// Hooks the loader into StaticLoadObject as soon as the engine module is in the program.
const bool bLoaderSet = []
{
    SetPackageLoadFunction(&AssetPackage::LoadPackage);
    return true;
}();

// Packages load the packages they name (a parent, textures, mesh materials) through
// StaticLoadObject, so a package naming itself, or two naming each other, would recurse until the
// stack runs out. Each thread keeps the paths it is loading; a repeat or a chain deeper than
// MaxLoadDepth is refused. Empty between loads.
constexpr size_t MaxLoadDepth = 32;
thread_local std::vector<FString> ActiveLoads;

// Holds one path on ActiveLoads for the length of a load. Scopes nest with the call stack, so the
// last entry belongs to the innermost scope that got in, and popping the back removes the right
// one.
class FActiveLoadScope
{
public:
    explicit FActiveLoadScope(const FString& ObjectPath)
    {
        bEntered = ActiveLoads.size() < MaxLoadDepth &&
                   std::find(ActiveLoads.begin(), ActiveLoads.end(), ObjectPath) == ActiveLoads.end();
        if (bEntered)
            ActiveLoads.push_back(ObjectPath);
    }
    ~FActiveLoadScope()
    {
        // A refused scope pushed nothing, so popping here would drop the entry of an outer load
        // that is still running.
        if (bEntered)
            ActiveLoads.pop_back();
    }
    bool IsEntered() const { return bEntered; }

private:
    bool bEntered = false;
};

// Reads a little-endian number whatever the byte order of the machine: bytes 2C 01 00 00 give
// 0x12C, which is 300. Each byte is widened to uint32 first, because shifting a promoted int left
// by 24 could reach its sign bit. The caller must have checked that four bytes are there.
uint32 ReadU32(const uint8* B)
{
    return uint32(B[0]) | uint32(B[1]) << 8 | uint32(B[2]) << 16 | uint32(B[3]) << 24;
}

// Appends the lowest byte first, the order ReadU32 expects.
void PutU32(std::vector<uint8>& Out, uint32 V)
{
    for (int I = 0; I < 4; ++I)
        Out.push_back(static_cast<uint8>(V >> (8 * I)));
}

FString JsonQuote(const FString& Text)
{
    FString Out = "\"";
    for (char C : Text)
    {
        if (C == '"' || C == '\\')
            Out += '\\';
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative
        // there, and so would pass for a control character.
        if (static_cast<unsigned char>(C) < 0x20)
        {
            // Six characters of escape and the terminator need seven bytes.
            char Escaped[8];
            std::snprintf(Escaped, sizeof(Escaped), "\\u%04x", static_cast<unsigned>(C));
            Out += Escaped;
            continue;
        }
        Out += C;
    }
    return Out + "\"";
}

// Copies a named payload into a typed array, with the element count taken from the byte size: 24
// bytes read as uint32 give 6 elements, while 26 bytes are refused. A missing payload and one of
// uneven size both return false and leave Out alone. An empty payload succeeds with an empty
// array, so callers that need data must test for that.
template <typename T> bool PayloadAs(const FPayloads& Payloads, const FString& Name, std::vector<T>& Out)
{
    auto It = Payloads.find(Name);
    if (It == Payloads.end() || It->second.second % sizeof(T) != 0)
        return false;
    Out.resize(It->second.second / sizeof(T));
    // The bytes are copied, not viewed through a T pointer, because a payload can start at any
    // offset in the file and need not be aligned for T. An empty vector may have a null data
    // pointer, which memcpy must not be given.
    if (!Out.empty())
        std::memcpy(Out.data(), It->second.first, It->second.second);
    return true;
}

// Takes the object name from the end of a path: "/Game/Maps/Showroom" gives "Showroom" and
// "/Game/Props/Rock.Rock" gives "Rock".
FString NameOf(const FString& ObjectPath)
{
    const size_t Dot = ObjectPath.rfind('.');
    const size_t Slash = ObjectPath.rfind('/');
    // A dot counts only after the last slash, so a folder such as "v1.2" in "/Game/v1.2/Rock" does
    // not split the name.
    if (Dot != FString::npos && (Slash == FString::npos || Dot > Slash))
        return ObjectPath.substr(Dot + 1);
    return Slash == FString::npos ? ObjectPath : ObjectPath.substr(Slash + 1);
}

// Accepts three or four finite numbers; with three, alpha stays 1. Out is written only once every
// component has been read, so a failure leaves it unchanged.
bool ReadColor(const FJsonValue& Value, FLinearColor& Out)
{
    const FJsonValueArrayType* Array = nullptr;
    if (!Value.TryGetArray(Array) || Array->size() < 3 || Array->size() > 4)
        return false;
    float C[4] = {0, 0, 0, 1};
    for (size_t I = 0; I < Array->size(); ++I)
    {
        double D = 0;
        if (!(*Array)[I]->TryGetNumber(D) || !std::isfinite(D))
            return false;
        C[I] = static_cast<float>(D);
    }
    Out = FLinearColor(C[0], C[1], C[2], C[3]);
    return true;
}

// Scalar, vector and texture parameters shared by materials and instances; Set receives each.
template <typename FScalar, typename FVectorSet, typename FTextureSet>
bool ReadParameters(const FJsonObject& Properties, FScalar SetScalar, FVectorSet SetVector,
                    FTextureSet SetTexture)
{
    // An absent group is skipped and is no error. Values reach the setters one at a time, so a
    // false return can leave the target half filled; both callers discard their object in that
    // case.
    const std::shared_ptr<FJsonObject>* Group = nullptr;
    if (Properties.TryGetObjectField("ScalarParameters", Group))
        for (const FJsonField& Field : (*Group)->Values())
        {
            double D = 0;
            if (!Field.Value->TryGetNumber(D) || !std::isfinite(D))
                return false;
            SetScalar(Field.Key, static_cast<float>(D));
        }
    if (Properties.TryGetObjectField("VectorParameters", Group))
        for (const FJsonField& Field : (*Group)->Values())
        {
            FLinearColor Color;
            if (!ReadColor(*Field.Value, Color))
                return false;
            SetVector(Field.Key, Color);
        }
    if (Properties.TryGetObjectField("TextureParameters", Group))
        for (const FJsonField& Field : (*Group)->Values())
        {
            FString Path;
            if (!Field.Value->TryGetString(Path))
                return false;
            // An empty path is a deliberate "no texture" and is passed on as null, while a path
            // that fails to load fails the whole package. The load can come back into LoadPackage
            // for the texture's own package.
            UTexture* Texture = Path.empty() ? nullptr : LoadObject<UTexture>(nullptr, Path);
            if (!Path.empty() && !Texture)
                return false;
            SetTexture(Field.Key, Texture);
        }
    return true;
}

// Builds a texture with one mip from the "Mip0" payload. Everything is checked before the texture
// is made, so the refusals up to that point have no object to clean up.
UObject* BuildTexture(const FString& Name, const FJsonObject& Properties, const FPayloads& Payloads)
{
    int32 SizeX = 0, SizeY = 0;
    FString Format;
    if (!Properties.TryGetNumberField("SizeX", SizeX) || !Properties.TryGetNumberField("SizeY", SizeY) ||
        !Properties.TryGetStringField("PixelFormat", Format))
        return nullptr;
    EPixelFormat PixelFormat = PF_Unknown;
    // Just these two formats are accepted, both with four bytes per pixel, which is what the size
    // check below relies on.
    for (EPixelFormat Candidate : {PF_B8G8R8A8, PF_R8G8B8A8})
        if (Format == GetPixelFormatString(Candidate))
            PixelFormat = Candidate;
    std::vector<uint8> Pixels;
    // The payload must fill the mip exactly: 64 by 32 pixels need 64 * 32 * 4 = 8192 bytes. The
    // cast comes first so that the product is computed in size_t and not in int32. The memcpy
    // below depends on this match.
    if (PixelFormat == PF_Unknown || SizeX < 1 || SizeY < 1 || SizeX > UTexture2D::GetMaxTextureDimension() ||
        SizeY > UTexture2D::GetMaxTextureDimension() || !PayloadAs(Payloads, "Mip0", Pixels) ||
        Pixels.size() != static_cast<size_t>(SizeX) * SizeY * 4)
        return nullptr;
    UTexture2D* Texture = UTexture2D::CreateTransient(SizeX, SizeY, PixelFormat, Name);
    if (!Texture)
        return nullptr;
    // This texture comes from a package, so it gives up the transient flag.
    Texture->ClearFlags(RF_Transient);
    FByteBulkData& Bulk = Texture->GetPlatformData()->Mips[0].BulkData;
    std::memcpy(Bulk.Lock(LOCK_READ_WRITE), Pixels.data(), Pixels.size());
    Bulk.Unlock();
    bool bSRGB = true;
    if (Properties.TryGetBoolField("SRGB", bSRGB))
        Texture->SRGB = bSRGB;
    FString Address;
    // Pairs each property name with the field it sets, so both axes share one loop. An absent
    // property keeps the texture's own setting, while an unrecognised name becomes TA_Wrap.
    const std::pair<const char*, TextureAddress*> Addresses[] = {{"AddressX", &Texture->AddressX},
                                                                 {"AddressY", &Texture->AddressY}};
    for (const auto& [Field, Target] : Addresses)
    {
        if (!Properties.TryGetStringField(Field, Address))
            continue;
        *Target = Address == "TA_Clamp" ? TA_Clamp : Address == "TA_Mirror" ? TA_Mirror : TA_Wrap;
    }
    // Comes last so that the resource is made from the finished pixels, colour space and address
    // modes.
    Texture->UpdateResource();
    return Texture;
}

// An enum property given by its number or its name; false for a value outside Names.
template <typename EnumType, size_t Count>
bool ReadEnumField(const FJsonObject& Properties, const char* Field, const char* const (&Names)[Count],
                   EnumType& OutValue)
{
    int32 Number = -1;
    FString Text;
    if (Properties.TryGetNumberField(Field, Number))
    {
        // A number outside the table fails here, before the cast could make an enum value that has
        // no name.
        if (Number < 0 || Number >= int32(Count))
            return false;
        OutValue = static_cast<EnumType>(Number);
        return true;
    }
    if (!Properties.TryGetStringField(Field, Text))
        return true; // absent: the default stays
    for (size_t I = 0; I < Count; ++I)
        if (Text == Names[I])
        {
            OutValue = static_cast<EnumType>(I);
            return true;
        }
    return false;
}

// Builds a material whose parameter defaults come straight from the header. The object exists
// before its properties are read, because they are read into its fields, so each failure has to
// mark it as garbage before returning null.
UObject* BuildMaterial(const FString& Name, const FJsonObject& Properties)
{
    UMaterial* Material = NewObject<UMaterial>(GetTransientPackage(), Name);
    // A name's position in these tables is the value it is cast to, so the order must follow the
    // enum: "MD_PostProcess" is found at index 4 and becomes value 4. Inserting a name in the
    // middle would shift those after it.
    static constexpr const char* DomainNames[] = {"MD_Surface", "MD_DeferredDecal", "MD_LightFunction",
                                                  "MD_Volume",  "MD_PostProcess",   "MD_UI"};
    static constexpr const char* LocationNames[] = {"BL_SceneColorAfterTonemapping", "BL_SceneColorAfterDOF",
                                                    "BL_TranslucencyAfterDOF", "BL_ReplacingTonemapper",
                                                    "BL_SSRInput"};
    if (!ReadEnumField(Properties, "MaterialDomain", DomainNames, Material->MaterialDomain) ||
        !ReadEnumField(Properties, "BlendableLocation", LocationNames, Material->BlendableLocation))
    {
        Material->MarkAsGarbage();
        return nullptr;
    }
    bool bTwoSided = false;
    if (Properties.TryGetBoolField("TwoSided", bTwoSided))
        Material->TwoSided = bTwoSided;
    int32 Blend = 0;
    // A blend mode out of range is ignored and the default stays, unlike the domain and location
    // above, where a bad value fails the material.
    if (Properties.TryGetNumberField("BlendMode", Blend) && Blend >= 0 && Blend <= BLEND_AlphaHoldout)
        Material->BlendMode = static_cast<EBlendMode>(Blend);
    const bool bOk = ReadParameters(
        Properties, [&](const FString& N, float V) { Material->ScalarParameterDefaults[N] = V; },
        [&](const FString& N, const FLinearColor& V) { Material->VectorParameterDefaults[N] = V; },
        [&](const FString& N, UTexture* V) { Material->TextureParameterDefaults[N] = V; });
    if (!bOk)
    {
        Material->MarkAsGarbage();
        return nullptr;
    }
    return Material;
}

// Builds an instance on top of a parent, which must load first because Create takes it. An
// instance that names itself as parent comes back to LoadFromBytes with the same path, is refused
// there, gets a null parent here and so fails as well.
UObject* BuildMaterialInstance(const FString& Name, const FJsonObject& Properties)
{
    FString ParentPath;
    if (!Properties.TryGetStringField("Parent", ParentPath))
        return nullptr;
    UMaterialInterface* Parent = LoadObject<UMaterialInterface>(nullptr, ParentPath);
    if (!Parent)
        return nullptr;
    UMaterialInstanceDynamic* Instance =
        UMaterialInstanceDynamic::Create(Parent, GetTransientPackage(), Name);
    const bool bOk = ReadParameters(
        Properties, [&](const FString& N, float V) { Instance->SetScalarParameterValue(N, V); },
        [&](const FString& N, const FLinearColor& V) { Instance->SetVectorParameterValue(N, V); },
        [&](const FString& N, UTexture* V) { Instance->SetTextureParameterValue(N, V); });
    if (!bOk)
    {
        Instance->MarkAsGarbage();
        return nullptr;
    }
    return Instance;
}

// Builds a mesh with a single LOD from raw vertex and index payloads. Positions and indices are
// required, normals and UVs optional. The UStaticMesh is created at the very end, so an early
// return only frees local data.
UObject* BuildStaticMesh(const FString& Name, const FJsonObject& Properties, const FPayloads& Payloads)
{
    std::vector<FVector3f> Positions, Normals;
    std::vector<FVector2f> UVs;
    std::vector<uint32> Indices;
    if (!PayloadAs(Payloads, "Positions", Positions) || !PayloadAs(Payloads, "Indices", Indices) ||
        Positions.empty() || Indices.empty() || Indices.size() % 3 != 0)
        return nullptr;
    const bool bNormals = PayloadAs(Payloads, "Normals", Normals);
    const bool bUVs = PayloadAs(Payloads, "UV0", UVs);
    // Normals and UVs are read by vertex number below, so when present they need one entry per
    // position.
    if ((bNormals && Normals.size() != Positions.size()) || (bUVs && UVs.size() != Positions.size()))
        return nullptr;
    // An index must name an existing vertex: with 8 positions, 7 is the highest allowed. One bad
    // index refuses the mesh.
    for (uint32 Index : Indices)
        if (Index >= Positions.size())
            return nullptr;

    auto RenderData = std::make_unique<FStaticMeshRenderData>();
    FStaticMeshLODResources& LOD = RenderData->LODResources.emplace_back();
    // Taken now because Positions is moved into its buffer further down, while the sections still
    // need the count.
    const uint32 NumVertices = static_cast<uint32>(Positions.size());
    LOD.VertexBuffers.StaticMeshVertexBuffer.Init(NumVertices, 1);
    for (uint32 V = 0; V < NumVertices; ++V)
    {
        // Without normals, every vertex points straight up.
        const FVector3f Normal = bNormals ? Normals[V] : FVector3f(0, 0, 1);
        // The package holds no tangents, so one is derived by crossing the Z axis with the normal:
        // normal (1, 0, 0) gives (0, 1, 0). For a normal close to Z that product shrinks towards
        // zero, so the X axis is used from 0.9 upwards.
        const FVector3f TangentX =
            std::fabs(Normal.Z) < 0.9f ? FVector3f(0, 0, 1) ^ Normal : FVector3f(1, 0, 0);
        LOD.VertexBuffers.StaticMeshVertexBuffer.SetVertexTangents(V, TangentX, Normal ^ TangentX, Normal);
        LOD.VertexBuffers.StaticMeshVertexBuffer.SetVertexUV(V, 0, bUVs ? UVs[V] : FVector2f(0, 0));
    }
    // Positions is empty or unspecified after this move. Indices is not moved, because its size is
    // read again below.
    LOD.VertexBuffers.PositionVertexBuffer.Init(std::move(Positions));
    LOD.IndexBuffer.SetIndices(Indices, EIndexBufferStride::AutoDetect);

    const FJsonValueArrayType* Sections = nullptr;
    const uint32 NumTriangles = static_cast<uint32>(Indices.size() / 3);
    // Sections split the index buffer into ranges, each drawn with one material slot. Without any,
    // a single section covers all triangles.
    if (Properties.TryGetArrayField("Sections", Sections) && !Sections->empty())
    {
        for (const std::shared_ptr<FJsonValue>& Value : *Sections)
        {
            const std::shared_ptr<FJsonObject>& Object = Value->AsObject();
            FStaticMeshSection Section;
            int32 Material = 0;
            uint32 First = 0, Count = 0;
            // A range must start on a triangle and end inside the buffer. With 12 triangles,
            // FirstIndex 30 starts at triangle 10 and leaves room for 2 more. The start is tested
            // first so that the unsigned subtraction cannot wrap.
            if (!Object || !Object->TryGetNumberField("MaterialIndex", Material) ||
                !Object->TryGetNumberField("FirstIndex", First) ||
                !Object->TryGetNumberField("NumTriangles", Count) || Material < 0 || First % 3 != 0 ||
                First / 3 > NumTriangles || Count > NumTriangles - First / 3)
                return nullptr;
            Section.MaterialIndex = Material;
            Section.FirstIndex = First;
            Section.NumTriangles = Count;
            // An upper bound taken from the whole vertex buffer, not the highest index this
            // section really uses.
            Section.MaxVertexIndex = NumVertices - 1;
            LOD.Sections.push_back(Section);
        }
    }
    else
    {
        FStaticMeshSection Section;
        Section.NumTriangles = NumTriangles;
        Section.MaxVertexIndex = NumVertices - 1;
        LOD.Sections.push_back(Section);
    }

    std::vector<FStaticMaterial> Materials;
    const FJsonValueArrayType* Slots = nullptr;
    if (Properties.TryGetArrayField("Materials", Slots))
    {
        for (const std::shared_ptr<FJsonValue>& Value : *Slots)
        {
            FStaticMaterial Slot;
            const FString Path = Value->AsString();
            // An empty path still adds a slot, with no material in it, so that later slots keep
            // the positions the sections' MaterialIndex refers to. A named material that cannot be
            // loaded fails the mesh.
            Slot.MaterialInterface = Path.empty() ? nullptr : LoadObject<UMaterialInterface>(nullptr, Path);
            if (!Path.empty() && !Slot.MaterialInterface)
                return nullptr;
            Materials.push_back(Slot);
        }
    }
    // Needs the LOD's positions in place, and must run before RenderData is handed over to the
    // mesh.
    RenderData->ComputeBoundsFromLOD0();
    UStaticMesh* Mesh = NewObject<UStaticMesh>(GetTransientPackage(), Name);
    Mesh->SetStaticMaterials(std::move(Materials));
    Mesh->SetRenderData(std::move(RenderData));
    return Mesh;
}
} // namespace

namespace AssetPackage
{
// Maps a path under "/Game/" to a file in the project's content folder:
// "/Game/Maps/Showroom.Showroom" becomes "Maps/Showroom.uasset" there. Returns an empty string for
// any other root or for a path with an unacceptable part.
FString ObjectPathToFilename(const FString& ObjectPath)
{
    static const FString Root = "/Game/";
    if (ObjectPath.compare(0, Root.size(), Root) != 0)
        return FString();
    FString PackagePath = ObjectPath.substr(Root.size());
    const size_t Slash = PackagePath.rfind('/');
    // The search starts at the last slash, so a dot in a folder name is kept and just the object
    // suffix is cut off.
    const size_t Dot = PackagePath.find('.', Slash == FString::npos ? 0 : Slash);
    if (Dot != FString::npos)
        PackagePath.resize(Dot);
    size_t Start = 0;
    // Refuses empty parts, "." and "..", and backslashes, so the result cannot climb out of the
    // content folder by its parts. The <= lets the loop see the empty part after a trailing slash:
    // "Maps/" has size 5, Start becomes 5, and the part found there is empty.
    while (Start <= PackagePath.size())
    {
        const size_t End = PackagePath.find('/', Start);
        const FString Part = PackagePath.substr(Start, End == FString::npos ? FString::npos : End - Start);
        if (Part.empty() || Part == "." || Part == ".." || Part.find('\\') != FString::npos)
            return FString();
        if (End == FString::npos)
            break;
        Start = End + 1;
    }
    return FPaths::ProjectContentDir() + PackagePath + ".uasset";
}

// Reads a whole file, trying the current platform layer first and the pak layer second. An empty
// file counts as a success here and is turned away later by LoadFromBytes for being shorter than
// 12 bytes.
bool ReadPackageFile(const FString& Filename, std::vector<uint8>& OutBytes)
{
    OutBytes.clear();
    IPlatformFile& Current = FPlatformFileManager::Get().GetPlatformFile();
    std::unique_ptr<IFileHandle> Handle = Current.OpenRead(Filename.c_str());
    // Mounted paks are seen by path from any caller, not only while their layer is the current one;
    // an initialised pak layer falls through to the disk for everything it does not hold.
    IPlatformFile* Pak = FPlatformFileManager::Get().GetPlatformFile("PakFile");
    // A lower level shows that the pak layer has been initialised. If it is already the current
    // layer, it has just been asked.
    if (!Handle && Pak && Pak != &Current && Pak->GetLowerLevel())
        Handle = Pak->OpenRead(Filename.c_str());
    if (!Handle)
        return false;
    const int64 Size = Handle->Size();
    // Caps a package at 2 GiB less one byte and rejects a negative size before it is cast to
    // size_t.
    if (Size < 0 || Size > 0x7FFFFFFF)
        return false;
    OutBytes.resize(static_cast<size_t>(Size));
    return Size == 0 || Handle->Read(OutBytes.data(), Size);
}

// Checks a package from the outside in, builds its object and registers it under ObjectPath. A
// null Class accepts any type. Payload entries point into Bytes, so Bytes must stay alive and
// unchanged until the builder returns.
UObject* LoadFromBytes(const UClass* Class, const FString& ObjectPath, const std::vector<uint8>& Bytes)
{
    // The length is tested first, so the reads of the three four-byte fields stay inside the
    // buffer, and the subtraction of 12 below cannot wrap.
    if (Bytes.size() < 12 || std::memcmp(Bytes.data(), Magic, 4) != 0 || ReadU32(Bytes.data() + 4) != Version)
    {
        UE_LOG(LogEngine, Warning, "Package for %s is not a package file", ObjectPath.c_str());
        return nullptr;
    }
    const uint32 HeaderSize = ReadU32(Bytes.data() + 8);
    if (HeaderSize > Bytes.size() - 12)
    {
        UE_LOG(LogEngine, Warning, "Package for %s is truncated", ObjectPath.c_str());
        return nullptr;
    }
    std::shared_ptr<FJsonObject> Header;
    const FString HeaderText(reinterpret_cast<const char*>(Bytes.data() + 12), HeaderSize);
    FString ClassName;
    const std::shared_ptr<FJsonObject>* Properties = nullptr;
    const std::shared_ptr<FJsonObject>* PayloadTable = nullptr;
    if (!FJsonSerializer::Deserialize(HeaderText, Header) || !Header->TryGetStringField("Class", ClassName) ||
        !Header->TryGetObjectField("Properties", Properties) ||
        !Header->TryGetObjectField("Payloads", PayloadTable))
    {
        UE_LOG(LogEngine, Warning, "Package for %s has a damaged header", ObjectPath.c_str());
        return nullptr;
    }
    const uint8* PayloadStart = Bytes.data() + 12 + HeaderSize;
    const uint64 PayloadBytes = Bytes.size() - 12 - HeaderSize;
    FPayloads Payloads;
    for (const FJsonField& Field : (*PayloadTable)->Values())
    {
        const FJsonValueArrayType* Range = nullptr;
        uint64 Offset = 0, Size = 0;
        // Offsets count from the end of the header. With 100 payload bytes, an entry at offset 60
        // may hold up to 40. Comparing against the remainder avoids the sum of offset and size,
        // which could wrap in 64 bits.
        if (!Field.Value->TryGetArray(Range) || Range->size() != 2 || !(*Range)[0]->TryGetNumber(Offset) ||
            !(*Range)[1]->TryGetNumber(Size) || Offset > PayloadBytes || Size > PayloadBytes - Offset)
        {
            UE_LOG(LogEngine, Warning, "Package for %s has a payload outside the file", ObjectPath.c_str());
            return nullptr;
        }
        Payloads[Field.Key] = {PayloadStart + Offset, static_cast<size_t>(Size)};
    }
    // Stays in force until this function returns, so it covers the nested loads the builders
    // start. Those see this path on ActiveLoads and are refused if they lead back to it.
    const FActiveLoadScope LoadScope(ObjectPath);
    if (!LoadScope.IsEntered())
    {
        UE_LOG(LogEngine, Warning, "Package for %s refers back to a package still being loaded",
               ObjectPath.c_str());
        return nullptr;
    }
    const FString Name = NameOf(ObjectPath);
    UObject* Object = nullptr;
    if (ClassName == "Texture2D")
        Object = BuildTexture(Name, **Properties, Payloads);
    else if (ClassName == "Material")
        Object = BuildMaterial(Name, **Properties);
    else if (ClassName == "MaterialInstance")
        Object = BuildMaterialInstance(Name, **Properties);
    else if (ClassName == "StaticMesh")
        Object = BuildStaticMesh(Name, **Properties, Payloads);
    else
    {
        UE_LOG(LogEngine, Warning, "Package for %s holds the unknown class %s", ObjectPath.c_str(),
               ClassName.c_str());
        return nullptr;
    }
    if (!Object)
    {
        UE_LOG(LogEngine, Warning, "Package for %s has missing or bad %s data", ObjectPath.c_str(),
               ClassName.c_str());
        return nullptr;
    }
    // A package of another class than asked for is dropped before it is registered, so later
    // lookups do not find it.
    if (Class && !Object->IsA(Class))
    {
        Object->MarkAsGarbage();
        return nullptr;
    }
    // Registration waits until the object is complete and its class is accepted; a failed load
    // leaves no entry behind.
    RegisterAsset(ObjectPath, Object);
    return Object;
}

// The loader installed by bLoaderSet. A given FileName overrides the file derived from the path.
// Passing on the full path gives both spellings of a name one key in the registry and in
// ActiveLoads.
UObject* LoadPackage(const UClass* Class, const FString& ObjectPath, const FString& FileName)
{
    (void)bLoaderSet;
    // "/Game/Dir/Name" names the object "Name" inside the package; register it by its full path.
    const FString FullPath = FSoftObjectPath(ObjectPath).ToString();
    if (FullPath != ObjectPath)
    {
        // The caller used the short spelling, so the object may already be registered under the
        // full one. Finding it here avoids building it a second time.
        if (UObject* Registered = FindRegisteredAsset(FullPath))
            return Registered;
    }
    const FString File = FileName.empty() ? ObjectPathToFilename(FullPath) : FileName;
    std::vector<uint8> Bytes;
    // File is empty when the path does not map to a file in the content folder.
    if (File.empty() || !ReadPackageFile(File, Bytes))
        return nullptr;
    return LoadFromBytes(Class, FullPath, Bytes);
}
} // namespace AssetPackage

FAssetPackageWriter::FAssetPackageWriter(FString InClassName, FString InObjectName)
    : ClassName(std::move(InClassName)), ObjectName(std::move(InObjectName))
{
}

// Adding a name again replaces its earlier bytes.
void FAssetPackageWriter::AddPayload(const FString& Name, std::vector<uint8> Bytes)
{
    Payloads[Name] = std::move(Bytes);
}

// Lays out the package in memory. Payload positions are relative to the end of the header, so they
// can be written into the header before its own length is known.
std::vector<uint8> FAssetPackageWriter::Build() const
{
    // PropertiesJson goes in as it is, without quoting, so it must already be a valid JSON object;
    // LoadFromBytes looks for an object under that key.
    FString Header = "{\"Class\":" + JsonQuote(ClassName) + ",\"Name\":" + JsonQuote(ObjectName) +
                     ",\"Properties\":" + PropertiesJson + ",\"Payloads\":{";
    uint64 Offset = 0;
    bool bFirst = true;
    for (const auto& [Name, Bytes] : Payloads)
    {
        // Two payloads of 16 and 12 bytes are listed as [0,16] and [16,12]. The loop that appends
        // the bytes below walks the same container, so the order matches these offsets.
        Header += (bFirst ? "" : ",") + JsonQuote(Name) + ":[" + std::to_string(Offset) + "," +
                  std::to_string(Bytes.size()) + "]";
        Offset += Bytes.size();
        bFirst = false;
    }
    Header += "}}";
    std::vector<uint8> Out(AssetPackage::Magic, AssetPackage::Magic + 4);
    PutU32(Out, AssetPackage::Version);
    PutU32(Out, static_cast<uint32>(Header.size()));
    Out.insert(Out.end(), Header.begin(), Header.end());
    for (const auto& [Name, Bytes] : Payloads)
        Out.insert(Out.end(), Bytes.begin(), Bytes.end());
    return Out;
}

bool FAssetPackageWriter::Save(const FString& Filename) const
{
    return static_cast<bool>(FFileHelper::WriteFileAtomically(Filename.c_str(), Build()));
}
