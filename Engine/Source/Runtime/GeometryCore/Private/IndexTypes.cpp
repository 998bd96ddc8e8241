/*
 * Formats index pairs and triples as parenthesised text, such as (1, 2, 3), and writes that text
 * to streams.
 */
#include "IndexTypes.h"

#include "String/Printf.h"

#include <ostream>

FString FIndex2i::ToString() const
{
    return Printf("(%d, %d)", A, B);
}

FString FIndex3i::ToString() const
{
    return Printf("(%d, %d, %d)", A, B, C);
}

void PrintTo(const FIndex2i& Index, std::ostream* OS)
{
    *OS << Index.ToString();
}

void PrintTo(const FIndex3i& Index, std::ostream* OS)
{
    *OS << Index.ToString();
}
