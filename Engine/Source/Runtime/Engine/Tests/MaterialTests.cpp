/*
 * Checks material parameters, the instances that override them and the shared default materials.
 * An instance looks in its own overrides first, then asks its parent, and so on down to the base
 * material, whose default maps end the search. Blend mode, sidedness and the base material itself
 * are answered by that root as well. Most tests build the same small blur material and stack one
 * or two dynamic instances on it, then check that an override is seen from above but leaves the
 * parent untouched.
 */
#include "Materials/Material.h"
#include "Materials/MaterialInstanceDynamic.h"

#include "Engine/Texture2D.h"

#include "UObject/CoreStructs.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/Package.h"
#include "UObject/ReflectedValue.h"

#include <gtest/gtest.h>

namespace
{
// A base material exposing one parameter of each kind, as content would.
UMaterial* MakeBlurMaterial()
{
    UMaterial* Material = NewObject<UMaterial>(GetTransientPackage(), "M_Blur");
    Material->MaterialDomain = MD_PostProcess;
    Material->BlendMode = BLEND_Translucent;
    Material->TwoSided = true;
    Material->ScalarParameterDefaults["KernelScale"] = 1.5f;
    // A default of 0 is a real value, so the tests can tell a parameter that was found with 0 from
    // one that was not found at all.
    Material->ScalarParameterDefaults["Width"] = 0.f;
    Material->VectorParameterDefaults["Tint"] = FLinearColor(1.f, 0.5f, 0.f, 1.f);
    return Material;
}
} // namespace

TEST(MaterialInstanceDynamic, ParameterLookupFollowsTheParentChain)
{
    UMaterial* Base = MakeBlurMaterial();
    UMaterialInstanceDynamic* Middle = UMaterialInstanceDynamic::Create(Base, nullptr);
    // Leaf sits on Middle, which sits on Base. Each instance overrides a different parameter, so
    // the table can show from which level an answer came.
    UMaterialInstanceDynamic* Leaf = UMaterialInstanceDynamic::Create(Middle, nullptr);
    Middle->SetScalarParameterValue("KernelScale", 2.f);
    Leaf->SetScalarParameterValue("Width", 7.f);

    struct FCase
    {
        const char* Name;
        const UMaterialInterface* Material;
        const char* Parameter;
        bool bFound;
        float Expected;
    };
    // KernelScale reads 1.5 on Base, but 2 on Middle and also on Leaf, which has no value of its
    // own and stops at the nearest override. Width reads 7 on Leaf and 0 on Middle, as overrides
    // do not travel down to the parent.
    const FCase Cases[] = {
        {"base default", Base, "KernelScale", true, 1.5f},
        {"middle override", Middle, "KernelScale", true, 2.f},
        {"leaf inherits middle", Leaf, "KernelScale", true, 2.f},
        {"leaf own value", Leaf, "Width", true, 7.f},
        {"middle keeps base width", Middle, "Width", true, 0.f},
        {"unknown parameter", Leaf, "KernelTapCap", false, -1.f},
        {"empty name", Base, "", false, -1.f},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // Starts at -1, a value no parameter here holds. The rows for absent names expect -1 back,
        // so a failed lookup must leave the output alone.
        float Value = -1.f;
        EXPECT_EQ(Case.Material->GetScalarParameterValue(Case.Parameter, Value), Case.bFound);
        EXPECT_EQ(Value, Case.Expected);
    }
    EXPECT_EQ(Leaf->K2_GetScalarParameterValue("KernelTapCap"), 0.f) << "script getter answers 0 when absent";
    // Neither instance overrides Tint, so this answer has to pass through two levels to the base
    // default.
    EXPECT_EQ(Leaf->K2_GetVectorParameterValue("Tint"), FLinearColor(1.f, 0.5f, 0.f, 1.f));

    // Dropping the override of 2 on Middle uncovers the base default of 1.5. Leaf sees it at once,
    // so lookups must walk the chain each time and not keep a copied value.
    Middle->ClearParameterValues();
    EXPECT_EQ(Leaf->K2_GetScalarParameterValue("KernelScale"), 1.5f);
}

TEST(MaterialInstanceDynamic, BaseMaterialAndPropertiesComeFromTheRoot)
{
    UMaterial* Base = MakeBlurMaterial();
    // Two instances are nested so that an answer taken from the direct parent alone would not be
    // enough: GetMaterial has to return Base and not the inner instance.
    UMaterialInstanceDynamic* Instance =
        UMaterialInstanceDynamic::Create(UMaterialInstanceDynamic::Create(Base, nullptr), nullptr);
    EXPECT_EQ(Instance->GetMaterial(), Base);
    EXPECT_EQ(Instance->GetBaseMaterial(), Base);
    EXPECT_EQ(Instance->GetBlendMode(), BLEND_Translucent);
    EXPECT_TRUE(Instance->IsTwoSided());

    // An instance may exist without a parent. Its chain then ends in nothing, so it has no
    // material, blends as opaque and finds no parameter.
    UMaterialInstanceDynamic* Orphan = UMaterialInstanceDynamic::Create(nullptr, nullptr);
    ASSERT_NE(Orphan, nullptr);
    EXPECT_EQ(Orphan->GetMaterial(), nullptr);
    EXPECT_EQ(Orphan->GetBlendMode(), BLEND_Opaque);
    float Value = 0.f;
    EXPECT_FALSE(Orphan->GetScalarParameterValue("KernelScale", Value));
}

TEST(MaterialInstanceDynamic, CreateNamesAndOuters)
{
    UMaterial* Base = MakeBlurMaterial();
    UMaterial* Owner = NewObject<UMaterial>();
    UMaterialInstanceDynamic* Unnamed = UMaterialInstanceDynamic::Create(Base, Owner);
    UMaterialInstanceDynamic* Second = UMaterialInstanceDynamic::Create(Base, Owner);
    UMaterialInstanceDynamic* Named = UMaterialInstanceDynamic::Create(Base, nullptr, "DOF");
    // The text "none" counts as no name, even in lower case, so a generated name is expected
    // instead of an object called none.
    UMaterialInstanceDynamic* NoneNamed = UMaterialInstanceDynamic::Create(Base, nullptr, "none");
    // rfind with position 0 can match only at the start of the string, so a result of 0 means the
    // name has this prefix.
    EXPECT_EQ(NoneNamed->GetName().rfind("MID_", 0), 0u) << NoneNamed->GetName();
    EXPECT_EQ(Unnamed->GetOuter(), Owner);
    EXPECT_EQ(Unnamed->GetName().rfind("MID_", 0), 0u) << Unnamed->GetName();
    EXPECT_NE(Unnamed->GetName(), Second->GetName());
    // A null outer places the instance in the transient package.
    EXPECT_EQ(Named->GetOuter(), GetTransientPackage());
    // Checked as a prefix because the final name may carry a suffix after the requested text.
    EXPECT_EQ(Named->GetName().rfind("DOF", 0), 0u);
    EXPECT_EQ(Named->GetParent(), Base);
}

TEST(MaterialInstanceDynamic, VectorAndTextureOverrides)
{
    UMaterial* Base = MakeBlurMaterial();
    UTexture2D* Texture = UTexture2D::CreateTransient(1, 1);
    // A null texture still declares the parameter. The lookup on Base further down therefore
    // succeeds and yields null, which is different from not being found.
    Base->TextureParameterDefaults["Mask"] = nullptr;
    UMaterialInstanceDynamic* Instance = UMaterialInstanceDynamic::Create(Base, nullptr);
    Instance->SetVectorParameterValue("Tint", FLinearColor(0.f, 0.f, 1.f, 1.f));
    Instance->SetTextureParameterValue("Mask", Texture);
    FLinearColor Tint;
    ASSERT_TRUE(Instance->GetVectorParameterValue("Tint", Tint));
    EXPECT_EQ(Tint, FLinearColor(0.f, 0.f, 1.f, 1.f));
    EXPECT_EQ(Instance->K2_GetTextureParameterValue("Mask"), Texture);
    // Seeded with the override texture so that the null expected below must have been written by
    // the lookup.
    UTexture* BaseMask = Texture;
    ASSERT_TRUE(Base->GetTextureParameterValue("Mask", BaseMask));
    EXPECT_EQ(BaseMask, nullptr) << "the parent keeps its own default";
}

TEST(MaterialInstanceDynamic, ScriptsSetAndGetParametersByName)
{
    UMaterialInstanceDynamic* Instance = UMaterialInstanceDynamic::Create(MakeBlurMaterial(), nullptr);
    // FocalDistance is not among the base material's parameters. An instance accepts and returns
    // it all the same, so setting a value does not need a declared default.
    std::vector<FReflectedValue> SetArgs = {FReflectedValue(FString("FocalDistance")),
                                            FReflectedValue(500.0)};
    FString Error;
    ASSERT_TRUE(Instance->CallFunctionByName("SetScalarParameterValue", SetArgs, nullptr, &Error)) << Error;
    std::vector<FReflectedValue> GetArgs = {FReflectedValue(FString("FocalDistance"))};
    FReflectedValue Result;
    ASSERT_TRUE(Instance->CallFunctionByName("K2_GetScalarParameterValue", GetArgs, &Result, &Error))
        << Error;
    // The value goes in as a double, is held as a float and comes out as a double. An exact
    // comparison works because 500 has an exact float form; a value such as 0.1 would not survive
    // this.
    EXPECT_DOUBLE_EQ(Result.AsDouble(), 500.0);
}

TEST(Material, DefaultMaterialIsOneRootedObjectPerDomain)
{
    UMaterial* Surface = UMaterial::GetDefaultMaterial(MD_Surface);
    ASSERT_NE(Surface, nullptr);
    // Being rooted keeps the shared object alive through garbage collection, so the pointer may be
    // held without another reference.
    EXPECT_TRUE(Surface->IsRooted());
    EXPECT_EQ(Surface->GetBlendMode(), BLEND_Opaque);
    EXPECT_EQ(UMaterial::GetDefaultMaterial(MD_Surface), Surface);
    UMaterial* PostProcess = UMaterial::GetDefaultMaterial(MD_PostProcess);
    EXPECT_NE(PostProcess, Surface);
    EXPECT_EQ(PostProcess->MaterialDomain, MD_PostProcess);
}
