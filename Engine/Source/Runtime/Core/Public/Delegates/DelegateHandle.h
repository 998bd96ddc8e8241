// Identifies one binding added to a multicast delegate, so that exactly that binding can be removed.
#pragma once
#include "CoreTypes.h"

class FDelegateHandle
{
public:
    enum EGenerateNewHandleType
    {
        GenerateNewHandle
    };

    FDelegateHandle() = default;
    // Any thread. A handle no other call has returned.
    explicit FDelegateHandle(EGenerateNewHandleType);

    bool IsValid() const { return Id != 0; }
    void Reset() { Id = 0; }
    bool operator==(const FDelegateHandle&) const = default;

private:
    uint64 Id = 0;
};
