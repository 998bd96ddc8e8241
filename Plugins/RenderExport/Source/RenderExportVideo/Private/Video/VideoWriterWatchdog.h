// Watches one output writer for lack of progress: each writer state that waits on the encoder or the
// disk has its own limit; the first timeout is raised once (text, log line, abort request).
#pragma once
#include "CoreTypes.h"

class FVideoOutputWriter;

class FVideoWriterWatchdog
{
public:
    // The limit in seconds for a writer state; 0 for states that wait on nothing (Ready, Completed,
    // Failed, unknown).
    static double ThresholdFor(uint8 WriterState);

    // True while the writer has made no progress for longer than its state's limit. With bRaise, the
    // first timeout records the reason, logs it and asks the writer to abort; later ones only report.
    bool Check(FVideoOutputWriter* Writer, bool bRaise);

    bool HasTimedOut() const { return bTimedOut; }
    const FString& GetReason() const { return Reason; }

private:
    bool bTimedOut = false;
    FString Reason;
};
