/*
 * Turns one source file into one package: the ending of the source picks the branch, which
 * describes the asset in a JSON property string and, for images and meshes, adds binary payloads.
 * CookPackage loads the file and owns the writer; CookTexture and CookMesh only fill it and report
 * success. Saving comes last and only after the content was accepted, so a rejected source writes
 * no package. Errors travel back as text in OutError.
 */
#include "PakCook.h"

#include "Engine/AssetPackage.h"
#include "IImageWrapperModule.h"
#include "Modules/ModuleManager.h"

#include "Dom/JsonObject.h"
#include "Math/Vector.h"
#include "Math/Vector2D.h"
#include "Misc/FileHelper.h"
#include "Serialization/JsonSerializer.h"
#include "String/StringUtils.h"

#include <cstring>
#include <sstream>

namespace
{
// The folder is cut off first, so a dot in a folder name is not taken for an ending. Only the last
// ending goes: "Art.v1/Rock.big.uasset" gives "Rock.big".
FString BaseName(const FString& Path)
{
    const size_t Slash = Path.find_last_of("/\\");
    FString Name = Slash == FString::npos ? Path : Path.substr(Slash + 1);
    const size_t Dot = Name.rfind('.');
    return Dot == FString::npos ? Name : Name.substr(0, Dot);
}

// Only Text is lowered, so End must be given in lower case. The cast to unsigned char is needed
// because tolower is undefined for negative values.
bool EndsWithNoCase(const FString& Text, const FString& End)
{
    if (Text.size() < End.size())
        return false;
    for (size_t I = 0; I < End.size(); ++I)
        if (std::tolower(static_cast<unsigned char>(Text[Text.size() - End.size() + I])) != End[I])
            return false;
    return true;
}

// Copies the raw memory of the elements, so T must be trivially copyable and the payload has the
// byte order of this machine. The empty case skips memcpy, as data() may then be null.
template <typename T> std::vector<uint8> AsBytes(const std::vector<T>& Values)
{
    std::vector<uint8> Bytes(Values.size() * sizeof(T));
    if (!Bytes.empty())
        std::memcpy(Bytes.data(), Values.data(), Bytes.size());
    return Bytes;
}

bool CookTexture(const std::vector<uint8>& Bytes, FAssetPackageWriter& Writer, FString& OutError)
{
    auto& Module = FModuleManager::LoadModuleChecked<IImageWrapperModule>("ImageWrapper");
    std::shared_ptr<IImageWrapper> Png = Module.CreateImageWrapper(EImageFormat::PNG);
    std::vector<uint8> Raw;
    if (!Png || !Png->SetCompressed(Bytes.data(), static_cast<int64>(Bytes.size())) ||
        !Png->GetRaw(ERGBFormat::BGRA, 8, Raw))
    {
        OutError = "not a readable PNG image";
        return false;
    }
    // The format named here must match the 8-bit BGRA layout requested from the decoder above,
    // since the payload holds bare pixels without a header.
    Writer.SetPropertiesJson("{\"SizeX\":" + std::to_string(Png->GetWidth()) +
                             ",\"SizeY\":" + std::to_string(Png->GetHeight()) +
                             ",\"PixelFormat\":\"PF_B8G8R8A8\",\"SRGB\":true}");
    Writer.AddPayload("Mip0", std::move(Raw));
    return true;
}

// OBJ: positions, texture coordinates, normals and faces (fanned into triangles); each distinct
// corner becomes a vertex.
bool CookMesh(const FString& Text, FAssetPackageWriter& Writer, FString& OutError)
{
    // P, T and N collect the lines of the file; the Out arrays are the finished vertices and grow
    // together. Every face corner appends a new vertex, so a cube of six quads gives 24 vertices
    // and 36 indices.
    std::vector<FVector3f> P, N;
    std::vector<FVector2f> T;
    std::vector<FVector3f> OutP, OutN;
    std::vector<FVector2f> OutT;
    std::vector<uint32> Indices;
    std::istringstream Lines(Text);
    FString Line;
    while (std::getline(Lines, Line))
    {
        std::istringstream In(Line);
        FString Tag;
        In >> Tag;
        if (Tag == "v" || Tag == "vn")
        {
            float X = 0, Y = 0, Z = 0;
            In >> X >> Y >> Z;
            (Tag == "v" ? P : N).push_back(FVector3f(X, Y, Z));
        }
        else if (Tag == "vt")
        {
            float U = 0, V = 0;
            In >> U >> V;
            T.push_back(FVector2f(U, V));
        }
        else if (Tag == "f")
        {
            std::vector<uint32> Face;
            FString Corner;
            while (In >> Corner)
            {
                int Ids[3] = {0, 0, 0};
                std::istringstream C(Corner);
                FString Part;
                // Splits position/texture/normal, with 0 for a part that is absent: "7/2/5" gives
                // 7, 2, 5, "7//5" gives 7, 0, 5 and "7" gives 7, 0, 0.
                for (int K = 0; K < 3 && std::getline(C, Part, '/'); ++K)
                    Ids[K] = Part.empty() ? 0 : std::atoi(Part.c_str());
                // OBJ numbers start at 1, and a position is required while the other two may be 0.
                // The limits are the counts read so far, so a face can refer only to lines above
                // it. Negative, relative numbers are refused.
                if (Ids[0] < 1 || Ids[0] > static_cast<int>(P.size()) ||
                    Ids[1] > static_cast<int>(T.size()) || Ids[2] > static_cast<int>(N.size()) ||
                    Ids[1] < 0 || Ids[2] < 0)
                {
                    OutError = "face corner out of range: " + Corner;
                    return false;
                }
                Face.push_back(static_cast<uint32>(OutP.size()));
                OutP.push_back(P[Ids[0] - 1]);
                // A missing coordinate or normal gets a default instead of being left out, which
                // keeps the three arrays the same length for the shared indices.
                OutT.push_back(Ids[1] ? T[Ids[1] - 1] : FVector2f(0, 0));
                OutN.push_back(Ids[2] ? N[Ids[2] - 1] : FVector3f(0, 0, 1));
            }
            // Fans from the first corner: a quad 0, 1, 2, 3 gives 0, 1, 2 and 0, 2, 3. A face with
            // fewer than three corners adds no triangle.
            for (size_t K = 2; K < Face.size(); ++K)
                Indices.insert(Indices.end(), {Face[0], Face[K - 1], Face[K]});
        }
    }
    if (Indices.empty())
    {
        OutError = "no faces";
        return false;
    }
    Writer.SetPropertiesJson("{\"Sections\":[{\"MaterialIndex\":0,\"FirstIndex\":0,\"NumTriangles\":" +
                             std::to_string(Indices.size() / 3) + "}],\"Materials\":[\"\"]}");
    Writer.AddPayload("Positions", AsBytes(OutP));
    Writer.AddPayload("Normals", AsBytes(OutN));
    Writer.AddPayload("UV0", AsBytes(OutT));
    Writer.AddPayload("Indices", AsBytes(Indices));
    return true;
}
} // namespace

bool CookPackage(const FString& Source, const FString& Package, FString& OutError)
{
    std::vector<uint8> Bytes;
    if (!FFileHelper::LoadFileToArray(Bytes, Source.c_str()))
    {
        OutError = "cannot read " + Source;
        return false;
    }
    const FString Text(Bytes.begin(), Bytes.end());
    bool bOk = false;
    if (EndsWithNoCase(Source, ".png"))
    {
        FAssetPackageWriter Writer("Texture2D", BaseName(Package));
        bOk = CookTexture(Bytes, Writer, OutError) && Writer.Save(Package);
    }
    else if (EndsWithNoCase(Source, ".obj"))
    {
        FAssetPackageWriter Writer("StaticMesh", BaseName(Package));
        bOk = CookMesh(Text, Writer, OutError) && Writer.Save(Package);
    }
    else if (EndsWithNoCase(Source, ".json"))
    {
        // {"Class": "Material" or "MaterialInstance", ...properties}
        std::shared_ptr<FJsonObject> Object;
        FString Class;
        if (!FJsonSerializer::Deserialize(Text, Object) || !Object->TryGetStringField("Class", Class) ||
            (Class != "Material" && Class != "MaterialInstance"))
        {
            OutError = "not a material description";
            return false;
        }
        // The class becomes the type of the package, so it is taken out of the properties before
        // they are written back as text.
        Object->RemoveField("Class");
        FString Properties;
        FJsonSerializer::Serialize(Object, Properties, EJsonPrintStyle::Condensed);
        FAssetPackageWriter Writer(Class, BaseName(Package));
        Writer.SetPropertiesJson(Properties);
        bOk = Writer.Save(Package);
    }
    else
    {
        OutError = "unknown source type: " + Source;
        return false;
    }
    // The cook functions set OutError when they fail, so an empty text here means that saving
    // failed. The caller must pass OutError in empty, or an old message would hide this one.
    if (!bOk && OutError.empty())
        OutError = "cannot write " + Package;
    return bOk;
}
