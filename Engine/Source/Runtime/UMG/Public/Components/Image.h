// UImage: a brush (SImage). A texture brush may match the texture's size; a material brush draws the
// material.
#pragma once
#include "Components/Widget.h"
#include "Widgets/SlateBasicWidgets.h"

class UTexture2D;
class UMaterialInterface;

class UImage : public UWidget
{
    VELMORA_CLASS(UImage, UWidget)

    void SetBrush(const FSlateBrush& InBrush);
    // Draws Texture; with bMatchSize the brush takes the texture's size.
    void SetBrushFromTexture(UTexture2D* Texture, bool bMatchSize = false);
    void SetBrushFromMaterial(UMaterialInterface* Material);
    void SetColorAndOpacity(FLinearColor InColorAndOpacity);
    void SynchronizeProperties() override;
    void ReleaseSlateResources(bool bReleaseChildren) override;
    void AddReferencedObjects(FReferenceCollector& Collector) override;

    FSlateBrush Brush;
    FLinearColor ColorAndOpacity = FLinearColor::White;

protected:
    std::shared_ptr<SWidget> RebuildWidget() override;
    std::shared_ptr<SImage> MyImage;
};
