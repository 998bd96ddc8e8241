// The script each environment runs first: CommonJS require over the module loader, console into
// the logger, error reporting, named objects, and the inspector calls.
#pragma once

namespace puerts
{
// The body of a function taking (process, nodeRequire, native) and returning the entry points
// start, openInspector, waitForDebugger and closeInspector. native offers log(level, text),
// search(dir, name), load(file) and rootDir; levels are 0 log, 1 info, 2 warn, 3 error.
const char* GetBootstrapSource();
} // namespace puerts
