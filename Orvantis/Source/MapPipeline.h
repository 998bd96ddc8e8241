// The body of one `pbr` call: photograph in, four maps and the run report out.
#pragma once

namespace Orvantis
{
// Calling thread of `pbr`, holding the busy flag. Returns 0 when all five outputs are in place;
// raises Failure (or a runtime's exception, mapped by the caller) on every failure, after which
// none of this call's outputs is left.
int run(int argc, char** argv);
} // namespace Orvantis
