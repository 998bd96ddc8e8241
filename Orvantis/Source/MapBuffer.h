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
    static constexpr size_t HugePage = size_t{2} << 20;
    static constexpr size_t HeapAlignment = 64;
    static constexpr size_t MappedFrom = size_t{4} << 20; // smaller buffers come from the heap

    void Allocate(size_t InCount)
    {
        if (InCount == 0)
        {
            return;
        }
        if (InCount > SIZE_MAX / sizeof(T) - HugePage)
        {
            throw std::bad_alloc();
        }
        const size_t Bytes = InCount * sizeof(T);
        if (Bytes < MappedFrom)
        {
            Data = static_cast<T*>(::operator new(Bytes, std::align_val_t(HeapAlignment)));
            Count = InCount;
            return;
        }
        // One extra huge page of slack lets the data start on a 2 MiB boundary.
        const size_t Length = (Bytes + HugePage - 1) / HugePage * HugePage + HugePage;
        void* const Region =
            ::mmap(nullptr, Length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (Region == MAP_FAILED)
        {
            throw std::bad_alloc();
        }
        const uintptr_t Aligned = (reinterpret_cast<uintptr_t>(Region) + HugePage - 1) / HugePage * HugePage;
        // Advice only: without huge pages the buffer works the same with small pages.
        (void)::madvise(reinterpret_cast<void*>(Aligned),
                        Length - (Aligned - reinterpret_cast<uintptr_t>(Region)), MADV_HUGEPAGE);
        Mapping = Region;
        MappingBytes = Length;
        Data = reinterpret_cast<T*>(Aligned);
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
