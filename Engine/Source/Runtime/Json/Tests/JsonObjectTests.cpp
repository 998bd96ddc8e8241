/*
 * Checks how a JSON object stores and finds its fields: typed access and defaults, integer ranges,
 * names without regard to case, and order through replacement and removal. The first two tests
 * read a shared sample that has a field for each kind of value; the others build small objects of
 * their own. KeysOf turns the field order into a plain list, so a whole order is compared in one
 * step.
 */
#include "Dom/JsonObject.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
std::shared_ptr<FJsonObject> MakeSample()
{
    auto Object = std::make_shared<FJsonObject>();
    Object->SetStringField("Name", "lamp");
    // The fraction tells the two reads apart: GetNumberField gives 9229.75, while GetIntegerField
    // truncates to 9229 and does not round to 9230.
    Object->SetNumberField("Port", 9229.75);
    Object->SetBoolField("Debug", true);
    // A stored Null value makes a field that exists; a null pointer here would add nothing.
    Object->SetField("Nothing", std::make_shared<FJsonValueNull>());
    auto Child = std::make_shared<FJsonObject>();
    Child->SetNumberField("Depth", 2);
    Object->SetObjectField("Child", Child);
    Object->SetArrayField("List",
                          {std::make_shared<FJsonValueNumber>(1), std::make_shared<FJsonValueString>("x")});
    return Object;
}

std::vector<FString> KeysOf(const FJsonObject& Object)
{
    std::vector<FString> Keys;
    for (const FJsonField& Field : Object.Values())
    {
        Keys.push_back(Field.Key);
    }
    return Keys;
}
} // namespace

TEST(JsonObject, TypedAccessorsSucceedOnlyForTheirKind)
{
    const std::shared_ptr<FJsonObject> Object = MakeSample();
    struct FCase
    {
        const char* Field;
        bool bString, bNumber, bBool, bObject, bArray;
    };
    // Nothing and Missing have equal rows, because typed accessors refuse a null field just like
    // an absent one. The checks after the loop tell the two apart.
    const FCase Cases[] = {
        {"Name", true, false, false, false, false},     {"Port", false, true, false, false, false},
        {"Debug", false, false, true, false, false},    {"Child", false, false, false, true, false},
        {"List", false, false, false, false, true},     {"Nothing", false, false, false, false, false},
        {"Missing", false, false, false, false, false},
    };
    for (const FCase& Case : Cases)
    {
        // Names the field in a failure message, since the cases share the same expectation lines.
        SCOPED_TRACE(Case.Field);
        FString String;
        double Number = 0;
        bool bBool = false;
        const std::shared_ptr<FJsonObject>* Child = nullptr;
        const FJsonValueArrayType* Array = nullptr;
        EXPECT_EQ(Object->TryGetStringField(Case.Field, String), Case.bString);
        EXPECT_EQ(Object->TryGetNumberField(Case.Field, Number), Case.bNumber);
        EXPECT_EQ(Object->TryGetBoolField(Case.Field, bBool), Case.bBool);
        EXPECT_EQ(Object->TryGetObjectField(Case.Field, Child), Case.bObject);
        EXPECT_EQ(Object->TryGetArrayField(Case.Field, Array), Case.bArray);
        EXPECT_EQ(Object->HasTypedField<EJson::String>(Case.Field), Case.bString);
        EXPECT_EQ(Object->HasTypedField<EJson::Object>(Case.Field), Case.bObject);
    }
    EXPECT_TRUE(Object->HasField("Nothing"));
    EXPECT_TRUE(Object->HasTypedField<EJson::Null>("Nothing"));
    EXPECT_FALSE(Object->HasField("Missing"));
}

TEST(JsonObject, GettersGiveValuesOrDefaults)
{
    const std::shared_ptr<FJsonObject> Object = MakeSample();
    EXPECT_EQ(Object->GetStringField("Name"), "lamp");
    EXPECT_EQ(Object->GetNumberField("Port"), 9229.75);
    EXPECT_EQ(Object->GetIntegerField("Port"), 9229);
    EXPECT_TRUE(Object->GetBoolField("Debug"));
    EXPECT_EQ(Object->GetObjectField("Child")->GetIntegerField("Depth"), 2);
    ASSERT_EQ(Object->GetArrayField("List").size(), 2u);
    EXPECT_EQ(Object->GetArrayField("List")[1]->AsString(), "x");

    // The next six reads ask for a missing field or the wrong kind, so each must give its default.
    EXPECT_EQ(Object->GetStringField("Port"), "");
    EXPECT_EQ(Object->GetNumberField("Missing"), 0.0);
    EXPECT_EQ(Object->GetIntegerField("Name"), 0);
    EXPECT_FALSE(Object->GetBoolField("Missing"));
    // The result can be a null pointer, so a caller must test it before use unless the field is
    // known to be an object.
    EXPECT_EQ(Object->GetObjectField("Nothing"), nullptr);
    EXPECT_TRUE(Object->GetArrayField("Name").empty());
    EXPECT_EQ(Object->TryGetField("Missing"), nullptr);
    EXPECT_EQ(Object->TryGetField("Name")->GetType(), EJson::String);
}

TEST(JsonObject, IntegerFieldOverloadsCheckRange)
{
    FJsonObject Object;
    // 5000000000 is above the largest int32 (2147483647) and uint32 (4294967295) but fits both
    // 64-bit types.
    Object.SetNumberField("Big", int64{5000000000});
    Object.SetNumberField("Negative", -3);
    // Starting from 7 and not 0 exposes a failed read that writes a zero.
    int32 Int32 = 7;
    uint32 UInt32 = 7;
    int64 Int64 = 0;
    uint64 UInt64 = 0;
    EXPECT_FALSE(Object.TryGetNumberField("Big", Int32));
    EXPECT_EQ(Int32, 7);
    EXPECT_TRUE(Object.TryGetNumberField("Big", Int64));
    EXPECT_EQ(Int64, 5000000000);
    // The number was stored as int64; the check looks at its value, not its stored type, so the
    // unsigned read succeeds.
    EXPECT_TRUE(Object.TryGetNumberField("Big", UInt64));
    EXPECT_EQ(UInt64, 5000000000u);
    // A negative number must be refused, not wrapped to 4294967293.
    EXPECT_FALSE(Object.TryGetNumberField("Negative", UInt32));
    EXPECT_EQ(UInt32, 7u);
    EXPECT_TRUE(Object.TryGetNumberField("Negative", Int32));
    EXPECT_EQ(Int32, -3);
}

TEST(JsonObject, FieldNamesMatchWithoutAsciiCase)
{
    FJsonObject Object;
    Object.SetNumberField("Port", 1);
    EXPECT_TRUE(Object.HasField("port"));
    EXPECT_TRUE(Object.HasField("PORT"));
    EXPECT_EQ(Object.GetIntegerField("pOrT"), 1);

    // Setting again under another spelling replaces the field in place with the new spelling.
    Object.SetBoolField("Debug", true);
    // Debug was set in between, so a replacement that moved to the end would show up as Debug,
    // PORT.
    Object.SetNumberField("PORT", 2);
    EXPECT_EQ(KeysOf(Object), (std::vector<FString>{"PORT", "Debug"}));
    EXPECT_EQ(Object.GetIntegerField("Port"), 2);

    // Only ASCII folds; other UTF-8 letters must match exactly.
    Object.SetStringField("É", "upper");
    EXPECT_FALSE(Object.HasField("é"));
    EXPECT_TRUE(Object.HasField("É"));
}

TEST(JsonObject, KeepsInsertionOrderThroughRemoval)
{
    FJsonObject Object;
    // The names are not in alphabetical order, so a container that sorts them would fail the test.
    const char* Names[] = {"zeta", "alpha", "mid", "beta"};
    for (const char* Name : Names)
    {
        Object.SetStringField(Name, Name);
    }
    // Removal ignores case as well, and removing an absent name changes nothing.
    Object.RemoveField("ALPHA");
    Object.RemoveField("absent");
    EXPECT_EQ(KeysOf(Object), (std::vector<FString>{"zeta", "mid", "beta"}));
    // Lookups after a removal still find the fields that moved down.
    EXPECT_EQ(Object.GetStringField("beta"), "beta");
    // mid moved from index 2 to 1 and beta from 3 to 2; a stale index for mid would return beta's
    // value.
    EXPECT_EQ(Object.GetStringField("mid"), "mid");
    // alpha lost its place when it was removed, so setting it again appends it and does not
    // restore the second position.
    Object.SetStringField("alpha", "again");
    EXPECT_EQ(KeysOf(Object), (std::vector<FString>{"zeta", "mid", "beta", "alpha"}));
    EXPECT_EQ(Object.GetStringField("alpha"), "again");

    // A null pointer removes the field, whereas a stored Null value would keep it present.
    Object.SetField("mid", nullptr);
    EXPECT_FALSE(Object.HasField("mid"));
    EXPECT_EQ(KeysOf(Object), (std::vector<FString>{"zeta", "beta", "alpha"}));
}
