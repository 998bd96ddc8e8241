/*
 * Rasterises the view's foreground triangles on the CPU into the target image. Each element's
 * vertices are projected once to rect-relative screen positions, then its index triples are walked
 * and pixel centres inside a triangle get the interpolated vertex colour blended in. With no depth
 * test, order decides what shows: later elements and triangles blend over earlier ones.
 */
#include "ForegroundElements.h"

#include "SceneView.h"

#include <algorithm>
#include <cmath>

void DrawForegroundElements(const FSceneView& View, FRenderImage& Target, FIntPoint TargetOffset)
{
    struct FScreenVertex
    {
        double X, Y;
        FLinearColor Color;
        bool bValid;
    };
    const FIntRect& Rect = View.UnscaledViewRect;
    std::vector<FScreenVertex> Projected;
    for (const FForegroundMeshElement& Element : View.ForegroundElements)
    {
        Projected.clear();
        Projected.reserve(Element.Vertices.size());
        for (const FForegroundVertex& Vertex : Element.Vertices)
        {
            FVector2D Screen;
            const bool bValid = View.ProjectWorldToScreen(Vertex.Position, Screen);
            // Invalid vertices are stored too, so that positions in Projected keep matching the
            // element's indices.
            Projected.push_back({Screen.X, Screen.Y, FLinearColor(Vertex.Color), bValid});
        }
        // Adding to Index rather than subtracting from size() avoids unsigned wrap-around on short
        // lists; a trailing incomplete triple is ignored.
        for (size_t Index = 0; Index + 2 < Element.Indices.size(); Index += 3)
        {
            const uint32 I0 = Element.Indices[Index], I1 = Element.Indices[Index + 1],
                         I2 = Element.Indices[Index + 2];
            if (I0 >= Projected.size() || I1 >= Projected.size() || I2 >= Projected.size())
            {
                continue;
            }
            const FScreenVertex& A = Projected[I0];
            const FScreenVertex& B = Projected[I1];
            const FScreenVertex& C = Projected[I2];
            // A triangle reaching behind the eye is left out rather than clipped: the lines drawn
            // here are thin ribbons, and a partial one would smear across the frame.
            if (!A.bValid || !B.bValid || !C.bValid)
            {
                continue;
            }
            // Twice the signed area. Its sign follows the winding, so dividing by it below makes
            // the weights positive inside for either winding.
            const double Area = (B.X - A.X) * (C.Y - A.Y) - (B.Y - A.Y) * (C.X - A.X);
            if (std::abs(Area) < 1e-12)
            {
                continue;
            }
            // Bounds are clamped to the view rect; a triangle well outside leaves the minimum
            // above the maximum and the loops do not run.
            const int32 MinX = std::max<int32>(0, static_cast<int32>(std::floor(std::min({A.X, B.X, C.X}))));
            const int32 MaxX =
                std::min<int32>(Rect.Width() - 1, static_cast<int32>(std::ceil(std::max({A.X, B.X, C.X}))));
            const int32 MinY = std::max<int32>(0, static_cast<int32>(std::floor(std::min({A.Y, B.Y, C.Y}))));
            const int32 MaxY =
                std::min<int32>(Rect.Height() - 1, static_cast<int32>(std::ceil(std::max({A.Y, B.Y, C.Y}))));
            for (int32 Y = MinY; Y <= MaxY; ++Y)
            {
                for (int32 X = MinX; X <= MaxX; ++X)
                {
                    // Pixel centres; both windings count (no culling).
                    const double PX = X + 0.5, PY = Y + 0.5;
                    // For A (0, 0), B (4, 0), C (0, 4), Area is 16 and the centre (0.5, 0.5) gets
                    // W0 = 12 / 16 = 0.75 and W1 = W2 = 0.125.
                    const double W0 = ((B.X - PX) * (C.Y - PY) - (B.Y - PY) * (C.X - PX)) / Area;
                    const double W1 = ((C.X - PX) * (A.Y - PY) - (C.Y - PY) * (A.X - PX)) / Area;
                    const double W2 = 1.0 - W0 - W1;
                    if (W0 < 0.0 || W1 < 0.0 || W2 < 0.0)
                    {
                        continue;
                    }
                    const int32 TX = TargetOffset.X + Rect.Min.X + X, TY = TargetOffset.Y + Rect.Min.Y + Y;
                    // The offset can push part of the rect off the target, so clamping to the rect
                    // alone is not enough.
                    if (TX < 0 || TY < 0 || TX >= Target.Width || TY >= Target.Height)
                    {
                        continue;
                    }
                    const FLinearColor Color = A.Color * static_cast<float>(W0) +
                                               B.Color * static_cast<float>(W1) +
                                               C.Color * static_cast<float>(W2);
                    FLinearColor& Pixel = Target.At(TX, TY);
                    // The colour is not premultiplied: 0.4 at alpha 0.25 over 0.8 gives 0.6 + 0.1
                    // = 0.7. The target's own alpha stays as it was.
                    const float Alpha = std::clamp(Color.A, 0.0f, 1.0f);
                    Pixel.R = Pixel.R * (1.0f - Alpha) + Color.R * Alpha;
                    Pixel.G = Pixel.G * (1.0f - Alpha) + Color.G * Alpha;
                    Pixel.B = Pixel.B * (1.0f - Alpha) + Color.B * Alpha;
                }
            }
        }
    }
}
