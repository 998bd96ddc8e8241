/*
 * Exercises the queue first on one thread and then with one or several producer threads feeding
 * the test's own thread. Items carry running numbers, so a lost, repeated or reordered one shows
 * up as a mismatch at once. In the threaded tests the consumer counts what it takes and yields
 * whenever the queue is empty for the moment.
 */
#include "Containers/Queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

TEST(Queue, SingleThreadedFifoWithPeekAndPop)
{
    TQueue<int> Queue;
    EXPECT_TRUE(Queue.IsEmpty());
    EXPECT_EQ(Queue.Peek(), nullptr);
    int Out = -1;
    EXPECT_FALSE(Queue.Dequeue(Out));
    EXPECT_FALSE(Queue.Pop());

    for (int Value : {1, 2, 3})
        EXPECT_TRUE(Queue.Enqueue(Value));
    ASSERT_NE(Queue.Peek(), nullptr);
    EXPECT_EQ(*Queue.Peek(), 1);
    EXPECT_TRUE(Queue.Peek(Out));
    EXPECT_EQ(Out, 1);
    EXPECT_TRUE(Queue.Pop());
    EXPECT_TRUE(Queue.Dequeue(Out));
    EXPECT_EQ(Out, 2);
    // 1 was popped and 2 dequeued, so Empty has 3 and 4 to discard.
    Queue.Enqueue(4);
    Queue.Empty();
    EXPECT_TRUE(Queue.IsEmpty());
}

TEST(Queue, HoldsMoveOnlyItems)
{
    TQueue<std::unique_ptr<std::vector<int>>> Queue;
    Queue.Enqueue(std::make_unique<std::vector<int>>(3, 9));
    std::unique_ptr<std::vector<int>> Out;
    ASSERT_TRUE(Queue.Dequeue(Out));
    // The pointer taken out owns the original vector, as nothing here could have been copied.
    ASSERT_NE(Out, nullptr);
    EXPECT_EQ(Out->size(), 3u);
    // Items still queued are freed with the queue (checked under sanitizers).
    Queue.Enqueue(std::make_unique<std::vector<int>>(1, 1));
}

TEST(Queue, SpscKeepsOrderAcrossThreads)
{
    constexpr int Count = 100000;
    TQueue<int, EQueueMode::Spsc> Queue;
    std::thread Producer(
        [&]
        {
            for (int Value = 0; Value < Count; ++Value)
                Queue.Enqueue(Value);
        });
    int Expected = 0;
    while (Expected < Count)
    {
        int Value;
        // A false result only means that nothing has arrived yet, and Value is not read then.
        if (Queue.Dequeue(Value))
        {
            ASSERT_EQ(Value, Expected);
            ++Expected;
        }
        else
        {
            std::this_thread::yield();
        }
    }
    Producer.join();
    EXPECT_TRUE(Queue.IsEmpty());
}

TEST(Queue, MpscDeliversEveryItemOnceInEachProducersOrder)
{
    constexpr int Producers = 4;
    constexpr int PerProducer = 50000;
    TQueue<std::pair<int, int>, EQueueMode::Mpsc> Queue;
    std::vector<std::thread> Threads;
    for (int Producer = 0; Producer < Producers; ++Producer)
        Threads.emplace_back(
            [&Queue, Producer]
            {
                for (int Sequence = 0; Sequence < PerProducer; ++Sequence)
                    Queue.Enqueue({Producer, Sequence});
            });

    // Producers may interleave freely, so order is tracked per producer. If 0 sends (0,0), (0,1)
    // and 1 sends (1,0), the last may arrive anywhere, but (0,1) never before (0,0).
    std::vector<int> NextSequence(Producers, 0);
    int Received = 0;
    while (Received < Producers * PerProducer)
    {
        std::pair<int, int> Item;
        if (!Queue.Dequeue(Item))
        {
            std::this_thread::yield();
            continue;
        }
        ASSERT_GE(Item.first, 0);
        ASSERT_LT(Item.first, Producers);
        ASSERT_EQ(Item.second, NextSequence[Item.first]);
        ++NextSequence[Item.first];
        ++Received;
    }
    for (std::thread& Thread : Threads)
        Thread.join();
    EXPECT_TRUE(Queue.IsEmpty());
    // Each counter must have reached 50000, which makes 200000 items in total.
    EXPECT_EQ(NextSequence, std::vector<int>(Producers, PerProducer));
}
