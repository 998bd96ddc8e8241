// Work buffers of one pipeline call: uninitialised, so the threads that fill them are the first to
// touch their pages, and large ones asked for transparent huge pages, so a fresh full-size map
// costs one page fault per 2 MiB instead of one per 4 KiB. Calling thread of `pbr`.
#pragma once
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace Orvantis
{
constexpr size_t HugePageBytes = size_t{2} << 20;
constexpr size_t HugePageMappedFrom = size_t{4} << 20; // smaller buffers come from the heap

// A private anonymous mapping of at least Bytes, advised for huge pages, whose Data starts on a
// 2 MiB boundary. Raises std::bad_alloc when the mapping fails.
struct FHugePageRegion
{
    void* Region = nullptr;
    size_t Length = 0;
    void* Data = nullptr;
};

inline size_t HugePageRegionLength(size_t Bytes)
{
    // One extra huge page of slack lets the data start on a 2 MiB boundary.
    return (Bytes + HugePageBytes - 1) / HugePageBytes * HugePageBytes + HugePageBytes;
}

inline FHugePageRegion MapHugePageRegion(size_t Bytes)
{
    if (Bytes > SIZE_MAX - 2 * HugePageBytes)
    {
        throw std::bad_alloc();
    }
    FHugePageRegion Result;
    Result.Length = HugePageRegionLength(Bytes);
    Result.Region =
        ::mmap(nullptr, Result.Length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (Result.Region == MAP_FAILED)
    {
        throw std::bad_alloc();
    }
    const uintptr_t Start = reinterpret_cast<uintptr_t>(Result.Region);
    const uintptr_t Aligned = (Start + HugePageBytes - 1) / HugePageBytes * HugePageBytes;
    // Advice only: without huge pages the memory works the same with small pages.
    (void)::madvise(reinterpret_cast<void*>(Aligned), Result.Length - (Aligned - Start), MADV_HUGEPAGE);
    Result.Data = reinterpret_cast<void*>(Aligned);
    return Result;
}

template <typename T> class FMapBuffer
{
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    FMapBuffer() = default;
    explicit FMapBuffer(size_t Count) { Allocate(Count); }
    ~FMapBuffer() { Release(); }
    FMapBuffer(FMapBuffer&& Other) noexcept { Swap(Other); }
    FMapBuffer& operator=(FMapBuffer&& Other) noexcept
    {
        FMapBuffer(std::move(Other)).Swap(*this);
        return *this;
    }
    FMapBuffer(const FMapBuffer&) = delete;
    FMapBuffer& operator=(const FMapBuffer&) = delete;

    // Frees the memory now, as the stage that owned it ends.
    void Release()
    {
        if (Mapping != nullptr)
        {
            ::munmap(Mapping, MappingBytes);
        }
        else
        {
            ::operator delete(Data, std::align_val_t(HeapAlignment));
        }
        Data = nullptr;
        Count = 0;
        Mapping = nullptr;
        MappingBytes = 0;
    }

    T* data() { return Data; }
    const T* data() const { return Data; }
    size_t size() const { return Count; }
    bool empty() const { return Count == 0; }
    T& operator[](size_t I) { return Data[I]; }
    const T& operator[](size_t I) const { return Data[I]; }
    T* begin() { return Data; }
    T* end() { return Data + Count; }
    const T* begin() const { return Data; }
    const T* end() const { return Data + Count; }

private:
    static constexpr size_t HeapAlignment = 64;

    void Allocate(size_t InCount)
    {
        if (InCount == 0)
        {
            return;
        }
        if (InCount > SIZE_MAX / sizeof(T))
        {
            throw std::bad_alloc();
        }
        const size_t Bytes = InCount * sizeof(T);
        if (Bytes < HugePageMappedFrom)
        {
            Data = static_cast<T*>(::operator new(Bytes, std::align_val_t(HeapAlignment)));
            Count = InCount;
            return;
        }
        const FHugePageRegion Region = MapHugePageRegion(Bytes);
        Mapping = Region.Region;
        MappingBytes = Region.Length;
        Data = static_cast<T*>(Region.Data);
        Count = InCount;
    }

    void Swap(FMapBuffer& Other) noexcept
    {
        std::swap(Data, Other.Data);
        std::swap(Count, Other.Count);
        std::swap(Mapping, Other.Mapping);
        std::swap(MappingBytes, Other.MappingBytes);
    }

    T* Data = nullptr;
    size_t Count = 0;
    void* Mapping = nullptr; // set when the memory is its own mapping
    size_t MappingBytes = 0;
};
} // namespace Orvantis
