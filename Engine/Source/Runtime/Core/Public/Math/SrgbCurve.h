// The sRGB transfer curve in single precision, one channel at a time. Any thread.
#pragma once
#include <cmath>

struct FSrgbCurve
{
    // Linear to sRGB for a value in [0, 1] (callers clamp; the curve is not defined outside).
    static float Encode(float Linear)
    {
        return Linear <= 0.0031308f ? Linear * 12.92f : std::pow(Linear, 1.0f / 2.4f) * 1.055f - 0.055f;
    }

    // sRGB to linear; the linear toe continues below zero.
    static float Decode(float Encoded)
    {
        return Encoded > 0.04045f ? std::pow((Encoded + 0.055f) / 1.055f, 2.4f) : Encoded / 12.92f;
    }
};
