/*
 * Checks per-element attribute storage through a mesh description: channel counts, registration by
 * name and type, the static-mesh defaults, and handles to attributes that were never registered.
 * Three of the tests start from a helper that hangs a chosen number of instances on one vertex;
 * since plain creation hands out the lowest free slot, they can write ids such as 0 and 1
 * directly. Handles refer to the stored attribute, so a change made through one is expected to
 * show through another.
 */
#include "MeshAttributeArray.h"
#include "MeshDescription.h"
#include "StaticMeshAttributes.h"

#include <gtest/gtest.h>

namespace
{
// Registers the attributes before any element exists, so their arrays grow with each create.
// Instance ids run from 0 to Count - 1, all on vertex 0.
FMeshDescription MakeDescriptionWithInstances(int32 Count)
{
    FMeshDescription Description;
    FStaticMeshAttributes(Description).Register();
    const FVertexID Vertex = Description.CreateVertex();
    for (int32 Index = 0; Index < Count; ++Index)
    {
        Description.CreateVertexInstance(Vertex);
    }
    return Description;
}
} // namespace

TEST(MeshAttributeArray, UVChannelCountChanges)
{
    FMeshDescription Description = MakeDescriptionWithInstances(2);
    TVertexInstanceAttributesRef<FVector2f> UVs = FStaticMeshAttributes(Description).GetVertexInstanceUVs();
    ASSERT_TRUE(UVs.IsValid());
    EXPECT_EQ(UVs.GetNumChannels(), 1);
    const FVertexInstanceID First(0);
    const FVertexInstanceID Second(1);
    UVs.Set(First, 0, FVector2f(0.25f, 0.75f));

    UVs.SetNumChannels(4);
    EXPECT_EQ(UVs.GetNumChannels(), 4);
    EXPECT_EQ(UVs.Get(First, 0), FVector2f(0.25f, 0.75f)) << "channel 0 is kept";
    for (int32 Channel = 1; Channel < 4; ++Channel)
    {
        EXPECT_EQ(UVs.Get(Second, Channel), FVector2f::ZeroVector) << "new channel " << Channel;
    }
    UVs.Set(Second, 3, FVector2f(1, 2));
    EXPECT_EQ(UVs.Get(Second, 3), FVector2f(1, 2));
    EXPECT_EQ(UVs.Get(Second, 0), FVector2f::ZeroVector) << "channels are separate";

    // Instances created later get every channel.
    const FVertexInstanceID Later = Description.CreateVertexInstance(FVertexID(0));
    // Two instances from the helper plus this one make three; the handle was taken before the
    // third existed and must still cover it.
    EXPECT_EQ(UVs.GetNumElements(), 3);
    UVs.Set(Later, 2, FVector2f(5, 6));
    EXPECT_EQ(UVs.Get(Later, 2), FVector2f(5, 6));

    // Shrinking to 2 drops channels 2 and 3, including the (1, 2) written to channel 3 of the
    // second instance. Growing back to 4 must therefore read zero there, while channel 0 survives
    // both steps.
    UVs.SetNumChannels(2);
    EXPECT_EQ(UVs.GetNumChannels(), 2);
    UVs.SetNumChannels(4);
    EXPECT_EQ(UVs.Get(Second, 3), FVector2f::ZeroVector) << "a dropped channel comes back at the default";
    EXPECT_EQ(UVs.Get(First, 0), FVector2f(0.25f, 0.75f));

    // Another handle on the same attribute sees the change.
    EXPECT_EQ(FStaticMeshConstAttributes(Description).GetVertexInstanceUVs().GetNumChannels(), 4);
}

TEST(MeshAttributeArray, RegistrationByNameAndType)
{
    FMeshDescription Description = MakeDescriptionWithInstances(1);
    TAttributesSet<FVertexInstanceID>& Set = Description.VertexInstanceAttributes();
    TVertexInstanceAttributesRef<float> Weights = Set.RegisterAttribute<float>("Weight", 2, 0.5f);
    ASSERT_TRUE(Weights.IsValid());
    // 3.0 differs from both defaults used here, 0.5 and 9.0, so a reset by the second registration
    // could not go unnoticed.
    Weights.Set(FVertexInstanceID(0), 1, 3.0f);

    // Name and type match the existing attribute, so the requested single channel and the default
    // of 9.0 are ignored.
    TVertexInstanceAttributesRef<float> Again = Set.RegisterAttribute<float>("Weight", 1, 9.0f);
    ASSERT_TRUE(Again.IsValid());
    EXPECT_EQ(Again.GetNumChannels(), 2) << "registering again keeps channels";
    EXPECT_EQ(Again.Get(FVertexInstanceID(0), 1), 3.0f) << "and values";
    EXPECT_EQ(Again.GetDefaultValue(), 0.5f);

    EXPECT_FALSE(Set.RegisterAttribute<int32>("Weight").IsValid()) << "a name keeps its type";
    EXPECT_FALSE(Set.GetAttributesRef<int32>("Weight").IsValid());
    EXPECT_FALSE(Set.GetAttributesRef<float>("Missing").IsValid());
    EXPECT_TRUE(Set.HasAttribute("Weight"));
    EXPECT_FALSE(Set.HasAttribute("Missing"));
    // The extra parentheses stop the macro from splitting its argument at the template's comma.
    EXPECT_FALSE((TMeshAttributesRef<FVertexInstanceID, float>().IsValid()));
}

TEST(MeshAttributeArray, StaticMeshAttributeNamesAndDefaults)
{
    FMeshDescription Description = MakeDescriptionWithInstances(1);
    // The slot-name default is read per group, so group 0 has to exist.
    Description.CreatePolygonGroup();
    const FVertexID Vertex(0);
    const FVertexInstanceID Instance(0);
    const FPolygonGroupID Group(0);

    // The names are what other code looks the attributes up by.
    EXPECT_TRUE(Description.VertexAttributes().GetAttributesRef<FVector3f>("Position").IsValid());
    // Spelled out instead of using the MeshAttribute constants, so changing a constant's text
    // fails here.
    const char* InstanceNames[] = {"Normal", "Tangent", "BinormalSign", "Color", "TextureCoordinate"};
    for (const char* Name : InstanceNames)
    {
        EXPECT_TRUE(Description.VertexInstanceAttributes().HasAttribute(Name)) << Name;
    }
    EXPECT_TRUE(
        Description.PolygonGroupAttributes().GetAttributesRef<FString>("ImportedMaterialSlotName").IsValid());

    // Holds a reference to the description and fetches a handle on each call, so it also sees the
    // writes made further down.
    const FStaticMeshConstAttributes Attributes(Description);
    EXPECT_EQ(Attributes.GetVertexPositions()[Vertex], FVector3f::ZeroVector);
    EXPECT_EQ(Attributes.GetVertexInstanceNormals()[Instance], FVector3f::ZeroVector);
    EXPECT_EQ(Attributes.GetVertexInstanceTangents()[Instance], FVector3f::ZeroVector);
    EXPECT_EQ(Attributes.GetVertexInstanceBinormalSigns()[Instance], 1.0f);
    EXPECT_EQ(Attributes.GetVertexInstanceColors()[Instance], FLinearColor(1, 1, 1, 1));
    EXPECT_EQ(Attributes.GetVertexInstanceUVs()[Instance], FVector2f::ZeroVector);
    EXPECT_EQ(Attributes.GetVertexInstanceUVs().GetNumChannels(), 1);
    EXPECT_EQ(Attributes.GetPolygonGroupMaterialSlotNames()[Group], "");

    // Registering the set again keeps what was written.
    FStaticMeshAttributes Writable(Description);
    // Sign -1 and four channels both differ from what registration sets up (+1 and one channel),
    // so a second Register that reset either would show.
    Writable.GetVertexInstanceBinormalSigns()[Instance] = -1.0f;
    Writable.GetVertexInstanceUVs().SetNumChannels(4);
    Writable.Register();
    EXPECT_EQ(Attributes.GetVertexInstanceBinormalSigns()[Instance], -1.0f);
    EXPECT_EQ(Attributes.GetVertexInstanceUVs().GetNumChannels(), 4);
}

TEST(MeshAttributeArray, MissingAttributesGiveInvalidHandles)
{
    FMeshDescription Description;
    FStaticMeshAttributes Attributes(Description);
    EXPECT_FALSE(Attributes.GetVertexPositions().IsValid());
    EXPECT_FALSE(Attributes.GetVertexInstanceUVs().IsValid());
    EXPECT_FALSE(FStaticMeshConstAttributes(Description).GetPolygonGroupMaterialSlotNames().IsValid());
}
