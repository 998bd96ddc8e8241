// Unbounded lock-free FIFO queue. Spsc: one producer thread and one consumer thread. Mpsc: any number
// of producer threads and one consumer thread. Enqueue on producers, everything else on the consumer.
#pragma once
#include <atomic>
#include <optional>
#include <utility>

enum class EQueueMode
{
    Mpsc,
    Spsc
};

template <typename T, EQueueMode Mode = EQueueMode::Spsc> class TQueue
{
public:
    TQueue() : Head(new FNode()), Tail(Head.load(std::memory_order_relaxed)) {}
    ~TQueue()
    {
        while (Tail != nullptr)
        {
            FNode* Node = Tail;
            Tail = Tail->Next.load(std::memory_order_relaxed);
            delete Node;
        }
    }
    TQueue(const TQueue&) = delete;
    TQueue& operator=(const TQueue&) = delete;

    // Always succeeds (the queue grows); returns true so call sites read like bounded queues.
    bool Enqueue(const T& Item) { return Push(new FNode(Item)); }
    bool Enqueue(T&& Item) { return Push(new FNode(std::move(Item))); }

    bool Dequeue(T& OutItem)
    {
        FNode* Next = Tail->Next.load(std::memory_order_acquire);
        if (Next == nullptr)
            return false;
        OutItem = std::move(*Next->Item);
        Advance(Next);
        return true;
    }
    // Removes the oldest item without returning it.
    bool Pop()
    {
        FNode* Next = Tail->Next.load(std::memory_order_acquire);
        if (Next == nullptr)
            return false;
        Advance(Next);
        return true;
    }
    void Empty()
    {
        while (Pop())
        {
        }
    }

    // The oldest item, or null; valid until the consumer removes it.
    T* Peek() const
    {
        FNode* Next = Tail->Next.load(std::memory_order_acquire);
        return Next != nullptr ? &*Next->Item : nullptr;
    }
    bool Peek(T& OutItem) const
    {
        const T* Item = Peek();
        if (Item == nullptr)
            return false;
        OutItem = *Item;
        return true;
    }
    // A producer may be between its two steps, so a concurrent Enqueue can still read as empty.
    bool IsEmpty() const { return Tail->Next.load(std::memory_order_acquire) == nullptr; }

private:
    // The consumer's Tail is a spent node whose successor holds the oldest item.
    struct FNode
    {
        std::atomic<FNode*> Next{nullptr};
        std::optional<T> Item;

        FNode() = default;
        template <typename U> explicit FNode(U&& Value) : Item(std::forward<U>(Value)) {}
    };

    bool Push(FNode* Node)
    {
        FNode* Prev;
        if constexpr (Mode == EQueueMode::Mpsc)
        {
            Prev = Head.exchange(Node, std::memory_order_acq_rel);
        }
        else
        {
            Prev = Head.load(std::memory_order_relaxed);
            Head.store(Node, std::memory_order_relaxed);
        }
        // Publishes the item: the consumer only reads a node it reached through this store.
        Prev->Next.store(Node, std::memory_order_release);
        return true;
    }

    void Advance(FNode* Next)
    {
        Next->Item.reset();
        FNode* Spent = Tail;
        Tail = Next;
        delete Spent;
    }

    alignas(64) std::atomic<FNode*> Head;
    alignas(64) FNode* Tail;
};
