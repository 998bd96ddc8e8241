/*
 * Checks long package names byte by byte and cuts the asset name from their end.
 */
#include "Misc/PackageName.h"

#include <cstring>

bool FPackageName::IsValidLongPackageName(const FString& LongPackageName)
{
    if (LongPackageName.size() < 2 || LongPackageName[0] != '/' || LongPackageName.back() == '/')
    {
        return false;
    }
    int32 Elements = 0;
    char Previous = '\0';
    for (char C : LongPackageName)
    {
        const unsigned char U = static_cast<unsigned char>(C);
        // The unsigned value lets bytes from 0x80 up, as in UTF-8 names, pass; as negative chars
        // they would count as control characters.
        if (U < 0x20 || U == 0x7f || std::strchr(".:\\\"'*?<>|,&!~@#$%^+=; \t", C) != nullptr)
        {
            return false;
        }
        if (C == '/')
        {
            if (Previous == '/')
            {
                return false;
            }
            ++Elements;
        }
        Previous = C;
    }
    // One slash means a bare root: "/Game" is refused, "/Game/Map" passes.
    return Elements >= 2;
}

FString FPackageName::GetLongPackageAssetName(const FString& LongPackageName)
{
    const size_t Slash = LongPackageName.rfind('/');
    // Without a slash the whole name is returned.
    return Slash == FString::npos ? LongPackageName : LongPackageName.substr(Slash + 1);
}
