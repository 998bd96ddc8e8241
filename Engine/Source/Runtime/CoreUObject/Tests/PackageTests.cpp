/*
 * Checks the rules for long package names as a plain string table, then checks that CreatePackage
 * refuses names that break them, hands back the existing package for a repeated name, and makes
 * objects that garbage collection can remove.
 */
#include "Misc/PackageName.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/Package.h"

#include <gtest/gtest.h>

TEST(PackageName, LongNamesAndAssetNames)
{
    struct FCase
    {
        const char* Name;
        bool bValid;
        const char* AssetName;
    };
    // The asset name is the text after the last slash, cut out whether or not the whole name is
    // valid: "/Game//Chair" is refused yet still yields "Chair".
    const FCase Cases[] = {
        {"/Game/Meshes/Chair", true, "Chair"},
        {"/Game/Chair", true, "Chair"},
        {"/Game", false, "Game"},
        {"/Game/Meshes/", false, ""},
        {"Chair", false, "Chair"},
        {"", false, ""},
        {"/Game//Chair", false, "Chair"},
        {"/Game/Chair.Chair", false, "Chair.Chair"},
        {"/Game/My Chair", false, "My Chair"},
        {"/Game/a:b", false, "a:b"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        EXPECT_EQ(FPackageName::IsValidLongPackageName(Case.Name), Case.bValid);
        EXPECT_EQ(FPackageName::GetLongPackageAssetName(Case.Name), Case.AssetName);
    }
}

TEST(Package, CreatePackageFindsOrMakesByLongName)
{
    UPackage* Package = CreatePackage("/Game/Tests/PackageA");
    ASSERT_NE(Package, nullptr);
    EXPECT_EQ(Package->GetPathName(), "/Game/Tests/PackageA");
    EXPECT_EQ(CreatePackage("/Game/Tests/PackageA"), Package);
    EXPECT_EQ(FindObject<UPackage>(nullptr, "/Game/Tests/PackageA"), Package);
    EXPECT_EQ(CreatePackage("/Game/Tests/"), nullptr);
    EXPECT_EQ(CreatePackage("PackageB"), nullptr);
    // A refused name must not leave a package registered under it.
    EXPECT_EQ(FindObject<UPackage>(nullptr, "PackageB"), nullptr);
    // Not rooted: collected once nothing refers to it.
    CollectGarbage();
    EXPECT_EQ(FindObject<UPackage>(nullptr, "/Game/Tests/PackageA"), nullptr);
}
