/*
 * Prints mesh ids as kind and number, such as "Vertex 3", through PrintTo overloads, which
 * GoogleTest finds by argument type when it reports a failed comparison.
 */
#include "MeshTypes.h"

#include <ostream>

void PrintTo(const FVertexID& ID, std::ostream* OS)
{
    *OS << "Vertex " << ID.GetValue();
}

void PrintTo(const FVertexInstanceID& ID, std::ostream* OS)
{
    *OS << "VertexInstance " << ID.GetValue();
}

void PrintTo(const FEdgeID& ID, std::ostream* OS)
{
    *OS << "Edge " << ID.GetValue();
}

void PrintTo(const FTriangleID& ID, std::ostream* OS)
{
    *OS << "Triangle " << ID.GetValue();
}

void PrintTo(const FPolygonID& ID, std::ostream* OS)
{
    *OS << "Polygon " << ID.GetValue();
}

void PrintTo(const FPolygonGroupID& ID, std::ostream* OS)
{
    *OS << "PolygonGroup " << ID.GetValue();
}
