// The command list render commands receive. The renderer layer gives it its members; Core only
// passes the one instance to every command on the rendering thread.
#pragma once

class FRHICommandListImmediate
{
};
