/*
 * Keeps one process-wide capabilities record, built on first use; a scoped override saves it,
 * replaces it and puts it back, so nested overrides must end in reverse order.
 */
#include "RHICapabilities.h"

namespace
{
FRHICapabilities& CurrentCapabilities()
{
    static FRHICapabilities Capabilities;
    return Capabilities;
}
} // namespace

const FRHICapabilities& RHIGetCapabilities()
{
    return CurrentCapabilities();
}

FScopedRHICapabilitiesOverride::FScopedRHICapabilitiesOverride(const FRHICapabilities& Capabilities)
    : Previous(CurrentCapabilities())
{
    CurrentCapabilities() = Capabilities;
}

FScopedRHICapabilitiesOverride::~FScopedRHICapabilitiesOverride()
{
    CurrentCapabilities() = Previous;
}
