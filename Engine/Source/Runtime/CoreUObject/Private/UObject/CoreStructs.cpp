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
    Struct.Property("B", &FColor::B)
        .Property("G", &FColor::G)
        .Property("R", &FColor::R)
        .Property("A", &FColor::A);
}
