/*
 * Reads and writes the frame times held in the shared core threading state, so this class keeps no
 * copy of its own.
 */
#include "Misc/App.h"

#include "ThreadingState.h"

double FApp::GetDeltaTime()
{
    return GetCoreThreadingState().DeltaTime;
}
void FApp::SetDeltaTime(double Seconds)
{
    GetCoreThreadingState().DeltaTime = Seconds;
}
double FApp::GetCurrentTime()
{
    return GetCoreThreadingState().CurrentTime;
}
void FApp::SetCurrentTime(double Seconds)
{
    GetCoreThreadingState().CurrentTime = Seconds;
}
double FApp::GetLastTime()
{
    return GetCoreThreadingState().LastTime;
}

// Call this before SetCurrentTime stores the new time; afterwards both values would be equal and
// the previous time lost.
void FApp::UpdateLastTime()
{
    FCoreThreadingState& State = GetCoreThreadingState();
    State.LastTime = State.CurrentTime;
}
