// Frame timing of the engine loop: the loop sets the values once per frame, everyone reads them.
// Game thread.
#pragma once
#include "CoreTypes.h"

class FApp
{
public:
    // Seconds the current frame covers (the delta time tickers and tickables receive).
    static double GetDeltaTime();
    static void SetDeltaTime(double Seconds);

    // Platform seconds at the start of the current frame, and at the start of the previous one.
    static double GetCurrentTime();
    static void SetCurrentTime(double Seconds);
    static double GetLastTime();
    // Copies the current time into the last time; the loop calls it before setting the new time.
    static void UpdateLastTime();
};
