// How a scene component's transform is treated when it is attached to or detached from a parent.
#pragma once
#include "CoreTypes.h"

enum class EAttachmentRule : uint8
{
    // The relative part stays as it was: the world transform moves with the new parent.
    KeepRelative,
    // The world transform stays as it was: the relative part is recomputed against the parent.
    KeepWorld,
    // The relative part is reset so the component sits on the parent.
    SnapToTarget,
};

enum class EDetachmentRule : uint8
{
    KeepRelative,
    KeepWorld,
};

struct FAttachmentTransformRules
{
    EAttachmentRule LocationRule;
    EAttachmentRule RotationRule;
    EAttachmentRule ScaleRule;
    bool bWeldSimulatedBodies;

    constexpr FAttachmentTransformRules(EAttachmentRule InRule, bool bInWeldSimulatedBodies)
        : LocationRule(InRule), RotationRule(InRule), ScaleRule(InRule),
          bWeldSimulatedBodies(bInWeldSimulatedBodies)
    {
    }
    constexpr FAttachmentTransformRules(EAttachmentRule InLocationRule, EAttachmentRule InRotationRule,
                                        EAttachmentRule InScaleRule, bool bInWeldSimulatedBodies)
        : LocationRule(InLocationRule), RotationRule(InRotationRule), ScaleRule(InScaleRule),
          bWeldSimulatedBodies(bInWeldSimulatedBodies)
    {
    }

    static const FAttachmentTransformRules KeepRelativeTransform;
    static const FAttachmentTransformRules KeepWorldTransform;
    static const FAttachmentTransformRules SnapToTargetNotIncludingScale;
    static const FAttachmentTransformRules SnapToTargetIncludingScale;
};

struct FDetachmentTransformRules
{
    EDetachmentRule LocationRule;
    EDetachmentRule RotationRule;
    EDetachmentRule ScaleRule;
    bool bCallModify;

    constexpr FDetachmentTransformRules(EDetachmentRule InRule, bool bInCallModify)
        : LocationRule(InRule), RotationRule(InRule), ScaleRule(InRule), bCallModify(bInCallModify)
    {
    }

    static const FDetachmentTransformRules KeepRelativeTransform;
    static const FDetachmentTransformRules KeepWorldTransform;
};

inline constexpr FAttachmentTransformRules FAttachmentTransformRules::KeepRelativeTransform{
    EAttachmentRule::KeepRelative, false};
inline constexpr FAttachmentTransformRules FAttachmentTransformRules::KeepWorldTransform{
    EAttachmentRule::KeepWorld, false};
inline constexpr FAttachmentTransformRules FAttachmentTransformRules::SnapToTargetNotIncludingScale{
    EAttachmentRule::SnapToTarget, EAttachmentRule::SnapToTarget, EAttachmentRule::KeepWorld, false};
inline constexpr FAttachmentTransformRules FAttachmentTransformRules::SnapToTargetIncludingScale{
    EAttachmentRule::SnapToTarget, false};
inline constexpr FDetachmentTransformRules FDetachmentTransformRules::KeepRelativeTransform{
    EDetachmentRule::KeepRelative, true};
inline constexpr FDetachmentTransformRules FDetachmentTransformRules::KeepWorldTransform{
    EDetachmentRule::KeepWorld, true};
