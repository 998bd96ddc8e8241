/*
 * Describes the fields of the basic math, colour and time structs to the reflection system, so
 * that code can reach them by name. Most blocks bind a field name to a member pointer. FMatrix and
 * FDateTime instead build their UScriptStruct by hand inside a function-local static, and a
 * namespace-scope variable calls that function so the struct exists without anyone asking for it.
 */
#include "UObject/CoreStructs.h"

#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_STRUCT(FVector, "CoreUObject")
{
    Struct.Property("X", &FVector::X).Property("Y", &FVector::Y).Property("Z", &FVector::Z);
}

VELMORA_REGISTER_STRUCT(FVector3f, "CoreUObject")
{
    Struct.Property("X", &FVector3f::X).Property("Y", &FVector3f::Y).Property("Z", &FVector3f::Z);
}

VELMORA_REGISTER_STRUCT(FVector2D, "CoreUObject")
{
    Struct.Property("X", &FVector2D::X).Property("Y", &FVector2D::Y);
}

VELMORA_REGISTER_STRUCT(FIntPoint, "CoreUObject")
{
    Struct.Property("X", &FIntPoint::X).Property("Y", &FIntPoint::Y);
}

VELMORA_REGISTER_STRUCT(FRotator, "CoreUObject")
{
    Struct.Property("Pitch", &FRotator::Pitch)
        .Property("Yaw", &FRotator::Yaw)
        .Property("Roll", &FRotator::Roll);
}

VELMORA_REGISTER_STRUCT(FQuat, "CoreUObject")
{
    Struct.Property("X", &FQuat::X)
        .Property("Y", &FQuat::Y)
        .Property("Z", &FQuat::Z)
        .Property("W", &FQuat::W);
}

VELMORA_REGISTER_STRUCT(FTransform, "CoreUObject")
{
    Struct.Property("Rotation", &FTransform::Rotation)
        .Property("Translation", &FTransform::Translation)
        .Property("Scale3D", &FTransform::Scale3D);
}

VELMORA_REGISTER_STRUCT(FBox, "CoreUObject")
{
    Struct.Property("Min", &FBox::Min).Property("Max", &FBox::Max).Property("IsValid", &FBox::IsValid);
}

VELMORA_REGISTER_STRUCT(FLinearColor, "CoreUObject")
{
    Struct.Property("R", &FLinearColor::R)
        .Property("G", &FLinearColor::G)
        .Property("B", &FLinearColor::B)
        .Property("A", &FLinearColor::A);
}

VELMORA_REGISTER_STRUCT(FColor, "CoreUObject")
{
    // Blue comes first here, while FLinearColor lists red first. Each name is bound to its own
    // member, so the listing order does not change which channel a name reaches.
    Struct.Property("B", &FColor::B)
        .Property("G", &FColor::G)
        .Property("R", &FColor::R)
        .Property("A", &FColor::A);
}

VELMORA_REGISTER_STRUCT(FVector4, "CoreUObject")
{
    Struct.Property("X", &FVector4::X)
        .Property("Y", &FVector4::Y)
        .Property("Z", &FVector4::Z)
        .Property("W", &FVector4::W);
}

// FMatrix keeps its rows as a plain array and FDateTime its ticks privately: neither has members a
// member pointer could name, so their fields are registered by offset.
UScriptStruct* VelmoraGetStaticStruct(FMatrix*)
{
    // The row offsets below hold only if the matrix is exactly four tightly packed rows. With
    // 8-byte doubles a row is 32 bytes and the matrix 128; padding or an extra member stops the
    // build here.
    static_assert(sizeof(FVector4) == 4 * sizeof(double) && sizeof(FMatrix) == 4 * sizeof(FVector4));
    // The lambda runs on the first call only, and later calls return the same pointer, so the
    // struct is created once however often it is asked for.
    static UScriptStruct* const Registered = []
    {
        UScriptStruct* Struct = ReflectionPrivate::CreateStructObject(
            "FMatrix", "CoreUObject", std::make_unique<ReflectionPrivate::TStructOpsImpl<FMatrix>>());
        const char* const Rows[] = {"XPlane", "YPlane", "ZPlane", "WPlane"};
        for (int32 Row = 0; Row < 4; ++Row)
        {
            // The offset is the row number times the row size: ZPlane is row 2, so it starts at
            // byte 64.
            Struct->AddProperty(TValueTraits<FVector4>::MakeProperty(
                Rows[Row], static_cast<int32>(Row * sizeof(FVector4)), EPropertyFlags::Public));
        }
        return Struct;
    }();
    return Registered;
}
// Initialising this variable registers the struct during static initialisation. The null pointer
// only selects the overload and is never dereferenced.
[[maybe_unused]] static UScriptStruct* const GVelmoraStructRegistrar_FMatrix =
    VelmoraGetStaticStruct(static_cast<FMatrix*>(nullptr));

UScriptStruct* VelmoraGetStaticStruct(FDateTime*)
{
    // One int64 fills the whole struct, so the ticks must sit at offset 0. Adding a second data
    // member would break that and fails here.
    static_assert(sizeof(FDateTime) == sizeof(int64));
    static UScriptStruct* const Registered = []
    {
        UScriptStruct* Struct = ReflectionPrivate::CreateStructObject(
            "FDateTime", "CoreUObject", std::make_unique<ReflectionPrivate::TStructOpsImpl<FDateTime>>());
        Struct->AddProperty(TValueTraits<int64>::MakeProperty("Ticks", 0, EPropertyFlags::Public));
        return Struct;
    }();
    return Registered;
}
[[maybe_unused]] static UScriptStruct* const GVelmoraStructRegistrar_FDateTime =
    VelmoraGetStaticStruct(static_cast<FDateTime*>(nullptr));
