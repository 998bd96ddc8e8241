/*
 * Saves recorded Slate frames as files and feeds scripted input to the application.
 * WriteSlateFrameRecord turns the draw elements into JSON, then has Rasterise paint the same
 * elements into a BGRA buffer for the PNG; both go out through WriteAtomically. Rasterise takes a
 * pixel's colour from the tint, GradientAt or ImageAt and lays it down with Blend. The input half
 * stands apart: ParseInputScript returns events sorted by frame, and ReplayInputEvent sends a
 * single one without looking at its frame, so the caller must pick those that are due.
 */
#include "SlateFrameRecorder.h"

#include "HAL/FileManager.h"
#include "ImageUtils.h"
#include "Logging/LogMacros.h"
#include "Misc/FileHelper.h"
#include "String/Printf.h"
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <numbers>
#include <optional>
#include <span>

DEFINE_LOG_CATEGORY_STATIC(LogSlateRecord, Log, All);

namespace
{
// Box, and a type without a case of its own, comes out as "box".
const char* TypeName(ESlateDrawElementType Type)
{
    switch (Type)
    {
    case ESlateDrawElementType::Gradient:
        return "gradient";
    case ESlateDrawElementType::Text:
        return "text";
    case ESlateDrawElementType::Clip:
        return "clip";
    default:
        return "box";
    }
}

// Linear floats in the order R, G, B, A, unlike the sRGB bytes of the PNG.
nlohmann::json ColorJson(const FLinearColor& C)
{
    return nlohmann::json::array({C.R, C.G, C.B, C.A});
}

// Blends a linear colour over one BGRA pixel (sRGB bytes).
void Blend(uint8* Pixel, const FLinearColor& Color)
{
    // The clamp keeps the mix between the old pixel and the new colour; a weight above 1 would
    // overshoot the byte range.
    const float Alpha = std::clamp(Color.A, 0.0f, 1.0f);
    if (Alpha <= 0)
    {
        return;
    }
    // Alpha is set to 1 here because it serves below as the mixing weight. The mix runs on sRGB
    // bytes, not in linear light.
    const FColor Src = FLinearColor(Color.R, Color.G, Color.B, 1.0f).ToFColorSRGB();
    const uint8 Channels[3] = {Src.B, Src.G, Src.R};
    for (int Index = 0; Index < 3; ++Index)
    {
        // Adding 0.5 before the cast rounds to the nearest byte: white at alpha 0.6 over black
        // gives 0 + 255 * 0.6 + 0.5 = 153.5, stored as 153.
        Pixel[Index] = static_cast<uint8>(Pixel[Index] + (Channels[Index] - Pixel[Index]) * Alpha + 0.5f);
    }
    Pixel[3] = 255;
}

// Mixes the two stops that enclose Along, so stop positions must rise along the list. Outside the
// stops the end colours hold. Without stops the result is transparent, which Blend leaves
// unpainted.
FLinearColor GradientAt(const FSlateDrawElement& E, double Along)
{
    const auto& Stops = E.GradientStops;
    if (Stops.empty())
    {
        return FLinearColor::Transparent;
    }
    auto At = [&](const FSlateGradientStop& S)
    { return E.GradientOrientation == Orient_Horizontal ? S.Position.X : S.Position.Y; };
    if (Along <= At(Stops.front()))
    {
        return Stops.front().Color;
    }
    for (size_t Index = 1; Index < Stops.size(); ++Index)
    {
        const double A = At(Stops[Index - 1]);
        const double B = At(Stops[Index]);
        if (Along <= B)
        {
            // With stops at 0 and 100, Along = 25 gives T = 0.25, a quarter of the way to the
            // second colour. The test on B and A keeps the division from dividing by zero.
            const float T = B > A ? static_cast<float>((Along - A) / (B - A)) : 1.0f;
            return Stops[Index - 1].Color + (Stops[Index].Color - Stops[Index - 1].Color) * T;
        }
    }
    return Stops.back().Color;
}

// The colour of a brush's image at a point of its box (0..1 on each axis), before the tint; the
// images the headless style knows are the colour wheel and the spectrum, others are plain.
std::optional<FLinearColor> ImageAt(const FString& BrushName, double U, double V)
{
    if (BrushName == "ColorWheel.HueValueCircle")
    {
        // The hue/saturation disc: hue by the angle from +X (towards +Y, down), saturation by the radius.
        const double X = U * 2.0 - 1.0;
        const double Y = V * 2.0 - 1.0;
        const double Radius = std::sqrt(X * X + Y * Y);
        // Outside the disc there is no colour at all, so the caller skips the pixel and the box's
        // corners keep what was painted before.
        if (Radius > 1.0)
        {
            return std::nullopt;
        }
        // atan2 gives -180 to 180 degrees, and negative angles move up by a full turn: the top of
        // the box (U 0.5, V 0) is at -90 and gets hue 270, the bottom gets hue 90.
        double Hue = std::atan2(Y, X) * 180.0 / std::numbers::pi;
        Hue = Hue < 0 ? Hue + 360.0 : Hue;
        return FLinearColor(static_cast<float>(Hue), static_cast<float>(Radius), 1.0f, 1.0f).HSVToLinearRGB();
    }
    if (BrushName == "ColorSpectrum.Spectrum")
    {
        // Hue along X; saturation rises over the upper half, value falls over the lower half.
        const float Hue = static_cast<float>(std::min(U * 360.0, 359.999));
        // The halves meet at V = 0.5 in the full colour. V = 0.25 gives saturation 0.5 at value 1;
        // V = 0.75 gives saturation 1 at value 0.5.
        return V < 0.5 ? FLinearColor(Hue, static_cast<float>(V * 2.0), 1.0f, 1.0f).HSVToLinearRGB()
                       : FLinearColor(Hue, 1.0f, static_cast<float>((1.0 - V) * 2.0), 1.0f).HSVToLinearRGB();
    }
    if (BrushName == "ColorWheel.Selector" || BrushName == "ColorSpectrum.Selector")
    {
        // A ring.
        const double X = U * 2.0 - 1.0;
        const double Y = V * 2.0 - 1.0;
        const double Radius = std::sqrt(X * X + Y * Y);
        return Radius <= 1.0 && Radius >= 0.7 ? std::optional(FLinearColor::White) : std::nullopt;
    }
    // White leaves the tint as it is once multiplied, so an image not known here shows as a plain
    // tinted box.
    return FLinearColor::White;
}

// Paints the elements back to front over opaque black, in rows from the top. Neither side of Size
// may be negative; WriteSlateFrameRecord calls this only when both are above zero. Clip elements
// do not limit the others here, and corner radii are not applied.
std::vector<uint8> Rasterise(const FSlateFrameRecord& Frame, FIntPoint Size)
{
    std::vector<uint8> Pixels(static_cast<size_t>(Size.X) * Size.Y * 4, 0);
    for (size_t Index = 0; Index < Pixels.size(); Index += 4)
    {
        Pixels[Index + 3] = 255;
    }
    // Pointers are sorted instead of elements, so Frame stays untouched and no element is copied.
    std::vector<const FSlateDrawElement*> Ordered;
    for (const FSlateDrawElement& E : Frame.Elements)
    {
        Ordered.push_back(&E);
    }
    // Lower layers are painted first. Within a layer the stable sort keeps the recorded order,
    // which decides what ends up on top where two elements overlap.
    std::stable_sort(Ordered.begin(), Ordered.end(),
                     [](const FSlateDrawElement* A, const FSlateDrawElement* B)
                     { return A->Layer < B->Layer; });
    for (const FSlateDrawElement* E : Ordered)
    {
        const bool bBrush = E->Type == ESlateDrawElementType::Box;
        if (E->Type == ESlateDrawElementType::Clip ||
            (bBrush && E->DrawAs == ESlateBrushDrawType::NoDrawType))
        {
            continue;
        }
        // An outline brush covers a band of one widget unit along the box's edges.
        const double Band = std::max(1.0, static_cast<double>(E->Scale));
        // Cutting the box to the image keeps the pixel index below inside the buffer. The ends are
        // exclusive: a box at X = -5 with width 20 covers columns 0 to 14, and one wholly outside
        // gives an empty loop.
        const int32 X0 = std::max(0, static_cast<int32>(E->Position.X));
        const int32 Y0 = std::max(0, static_cast<int32>(E->Position.Y));
        const int32 X1 = std::min(Size.X, static_cast<int32>(E->Position.X + E->Size.X));
        const int32 Y1 = std::min(Size.Y, static_cast<int32>(E->Position.Y + E->Size.Y));
        for (int32 Y = Y0; Y < Y1; ++Y)
        {
            for (int32 X = X0; X < X1; ++X)
            {
                FLinearColor Color = E->Tint;
                if (E->Type == ESlateDrawElementType::Gradient)
                {
                    // Dividing by Scale turns pixels into the units of the stops: at Scale 2, a
                    // pixel 50 to the right of the box's edge looks up position 25. The stop
                    // colours replace the tint.
                    const double Local = E->GradientOrientation == Orient_Horizontal
                                             ? (X - E->Position.X) / E->Scale
                                             : (Y - E->Position.Y) / E->Scale;
                    Color = GradientAt(*E, Local);
                }
                else if (E->Type == ESlateDrawElementType::Text)
                {
                    Color.A *= 0.6f; // a text rectangle, lighter than a box of the same colour
                }
                else if (E->DrawAs == ESlateBrushDrawType::Border)
                {
                    // The far sides measure from the pixel's outer edge. For a box at 10 with size
                    // 20 and Band 1, columns 10 and 29 are edge (distance 0), while 11 and 28 are
                    // not (distance 1).
                    const bool bEdge = X - E->Position.X < Band || Y - E->Position.Y < Band ||
                                       E->Position.X + E->Size.X - (X + 1) < Band ||
                                       E->Position.Y + E->Size.Y - (Y + 1) < Band;
                    if (!bEdge)
                    {
                        continue;
                    }
                }
                else if (E->DrawAs == ESlateBrushDrawType::Image)
                {
                    // Pixel centres, so a disc is symmetric about its box's centre.
                    const std::optional<FLinearColor> Image =
                        ImageAt(E->BrushName, (X + 0.5 - E->Position.X) / std::max(1.0, E->Size.X),
                                (Y + 0.5 - E->Position.Y) / std::max(1.0, E->Size.Y));
                    if (!Image)
                    {
                        continue;
                    }
                    Color = *Image * E->Tint;
                }
                // Rows follow each other without padding, four bytes a pixel. The cast comes
                // before the product, so the index is not computed in int32.
                Blend(&Pixels[(static_cast<size_t>(Y) * Size.X + X) * 4], Color);
            }
        }
    }
    return Pixels;
}

// Logs a failure and returns it, so the caller can still go on to its next file.
bool WriteAtomically(const FString& Path, std::span<const uint8> Bytes)
{
    const FFileResult Result = FFileHelper::WriteFileAtomically(Path.c_str(), Bytes);
    if (!Result)
    {
        UE_LOG(LogSlateRecord, Error, "Cannot write the frame record: %s", Result.Message);
    }
    return static_cast<bool>(Result);
}
} // namespace

// Each line passes a chain of checks in which bValid, once false, skips the remaining fields. An
// absent field keeps its default, so a wheel line without "delta" gives 0. OutErrors is appended
// to, not cleared.
std::vector<FInputScriptEvent> ParseInputScript(const FString& Text, std::vector<FString>& OutErrors)
{
    static const std::vector<FString> Known = {"mousedown", "mouseup", "mousemove", "wheel",
                                               "keydown",   "keyup",   "text"};
    std::vector<FInputScriptEvent> Events;
    size_t LineNumber = 0;
    size_t Start = 0;
    // Without a further line break End becomes the text's size, so Start passes it and the loop
    // ends. A text that ends in a line break gets one more, empty turn, which the blank check
    // drops.
    while (Start <= Text.size())
    {
        size_t End = Text.find('\n', Start);
        if (End == FString::npos)
        {
            End = Text.size();
        }
        const FString Line = Text.substr(Start, End - Start);
        Start = End + 1;
        // Counted before the blank check, so the numbers in the errors match the lines of the
        // script.
        ++LineNumber;
        if (Line.find_first_not_of(" \t\r") == FString::npos)
        {
            continue;
        }
        // With exceptions turned off, broken JSON gives a discarded value, for which is_object()
        // is false.
        const nlohmann::json Json = nlohmann::json::parse(Line, nullptr, false);
        FInputScriptEvent Event;
        // contains() must come before [], since a const JSON object may not be read at a missing
        // key. The unsigned test turns away frames such as -1 or 2.5.
        const bool bShape = Json.is_object() && Json.contains("frame") &&
                            Json["frame"].is_number_unsigned() && Json.contains("event") &&
                            Json["event"].is_string();
        if (bShape)
        {
            Event.Frame = Json["frame"].get<uint64>();
            Event.Event = Json["event"].get<FString>();
        }
        bool bValid = bShape && std::find(Known.begin(), Known.end(), Event.Event) != Known.end();
        if (bValid && Json.contains("position"))
        {
            const nlohmann::json& P = Json["position"];
            bValid = P.is_array() && P.size() == 2 && P[0].is_number() && P[1].is_number();
            if (bValid)
            {
                Event.Position = FVector2D(P[0].get<double>(), P[1].get<double>());
            }
        }
        if (bValid && Json.contains("key"))
        {
            bValid = Json["key"].is_string();
            Event.Key = bValid ? Json["key"].get<FString>() : FString();
        }
        if (bValid && Json.contains("text"))
        {
            bValid = Json["text"].is_string();
            Event.Text = bValid ? Json["text"].get<FString>() : FString();
        }
        if (bValid && Json.contains("delta"))
        {
            bValid = Json["delta"].is_number();
            Event.Delta = bValid ? Json["delta"].get<float>() : 0.0f;
        }
        // Mouse buttons travel in Key just as keyboard keys do, so all four press and release
        // events need one.
        const bool bNeedsKey = Event.Event == "mousedown" || Event.Event == "mouseup" ||
                               Event.Event == "keydown" || Event.Event == "keyup";
        if (bValid && bNeedsKey && Event.Key.empty())
        {
            bValid = false;
        }
        if (!bValid)
        {
            OutErrors.push_back(
                Printf("line %d: not an input event: %s", static_cast<int32>(LineNumber), Line));
            continue;
        }
        Events.push_back(std::move(Event));
    }
    // Script lines may stand in any frame order. Events of one frame keep their order in the text,
    // so a press written before its release is replayed first.
    std::stable_sort(Events.begin(), Events.end(),
                     [](const FInputScriptEvent& A, const FInputScriptEvent& B)
                     { return A.Frame < B.Frame; });
    return Events;
}

void ReplayInputEvent(FSlateApplication& App, const FInputScriptEvent& Event)
{
    if (Event.Event == "mousedown")
    {
        // Moves the pointer to the spot before the press, so a script needs no separate mousemove
        // line.
        App.OnMouseMove(Event.Position);
        App.OnMouseDown(FKey(Event.Key), Event.Position);
    }
    else if (Event.Event == "mouseup")
    {
        App.OnMouseUp(FKey(Event.Key), Event.Position);
    }
    else if (Event.Event == "mousemove")
    {
        App.OnMouseMove(Event.Position);
    }
    else if (Event.Event == "wheel")
    {
        App.OnMouseWheel(Event.Delta, Event.Position);
    }
    else if (Event.Event == "keydown")
    {
        App.OnKeyDown(FKey(Event.Key));
    }
    else if (Event.Event == "keyup")
    {
        App.OnKeyUp(FKey(Event.Key));
    }
    else if (Event.Event == "text")
    {
        App.TypeText(Event.Text);
    }
}

// The JSON goes out first. If either side of Size is zero or negative, no picture is made and the
// result is that of the JSON alone.
bool WriteSlateFrameRecord(const FString& Dir, const FSlateFrameRecord& Frame, FIntPoint Size)
{
    // Starts as an array so that a frame without elements is written as [] and not as null.
    nlohmann::json Elements = nlohmann::json::array();
    for (const FSlateDrawElement& E : Frame.Elements)
    {
        nlohmann::json Item = {{"type", TypeName(E.Type)},
                               {"layer", E.Layer},
                               {"position", {E.Position.X, E.Position.Y}},
                               {"size", {E.Size.X, E.Size.Y}},
                               {"tint", ColorJson(E.Tint)}};
        if (E.Type == ESlateDrawElementType::Box)
        {
            Item["brush"] = E.BrushName;
        }
        else if (E.Type == ESlateDrawElementType::Text)
        {
            Item["text"] = E.Text;
            Item["font"] = E.FontName;
        }
        else if (E.Type == ESlateDrawElementType::Gradient)
        {
            nlohmann::json Stops = nlohmann::json::array();
            for (const FSlateGradientStop& S : E.GradientStops)
            {
                Stops.push_back({{"position", {S.Position.X, S.Position.Y}}, {"color", ColorJson(S.Color)}});
            }
            Item["stops"] = Stops;
            Item["orientation"] = E.GradientOrientation == Orient_Horizontal ? "horizontal" : "vertical";
            Item["cornerRadius"] = {E.CornerRadius.X, E.CornerRadius.Y, E.CornerRadius.Z, E.CornerRadius.W};
        }
        Elements.push_back(std::move(Item));
    }
    const nlohmann::json Record = {
        {"frame", Frame.FrameNumber}, {"time", Frame.Time}, {"elements", Elements}};
    // Padding to five digits makes names sort in frame order up to 99999: frame 42 becomes
    // frame_00042.
    const FString Base = Printf("%s/frame_%05d", Dir, static_cast<int32>(Frame.FrameNumber));
    const FString Json = Record.dump(1);
    IFileManager::Get().MakeDirectory(Dir.c_str(), true);
    bool bOk = WriteAtomically(
        Base + ".json", std::span<const uint8>(reinterpret_cast<const uint8*>(Json.data()), Json.size()));
    if (Size.X > 0 && Size.Y > 0)
    {
        std::vector<uint8> Pixels = Rasterise(Frame, Size);
        std::vector<uint8> Png;
        // A failed encoding returns false although the JSON may already be in place.
        if (!FImageUtils::EncodeWithOpenCV(".png", Size.X, Size.Y, Pixels.data(), false, {}, Png))
        {
            UE_LOG(LogSlateRecord, Error, "Cannot encode the frame record %s.png", Base);
            return false;
        }
        // The write stands before && so that the picture is still written when the JSON failed.
        bOk = WriteAtomically(Base + ".png", Png) && bOk;
    }
    return bOk;
}
