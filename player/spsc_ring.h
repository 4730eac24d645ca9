#pragma once
// A lock-free ring of float samples for one producer thread and one consumer thread.
// Neither side ever waits: Write and Read move as much as fits and say how much.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>

namespace lyrimo {

class SpscRing {
public:
    // `capacity` is rounded up to a power of two.
    explicit SpscRing(std::size_t capacity)
    {
        size_ = 1;
        while (size_ < capacity)
            size_ <<= 1;
        // Not zeroed: nothing is read before it is written, and a player's rings are a
        // megabyte, whose zeroing would touch every page at each Open.
        data_ = std::make_unique_for_overwrite<float[]>(size_);
    }

    std::size_t Capacity() const { return size_; }

    // Producer side.
    std::size_t FreeSpace() const
    {
        return size_ - (head_.load(std::memory_order_relaxed) - tail_.load(std::memory_order_acquire));
    }
    std::size_t Write(const float* in, std::size_t count)
    {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        const std::size_t tail = tail_.load(std::memory_order_acquire);
        count = std::min(count, size_ - (head - tail));
        const std::size_t at = head & (size_ - 1);
        const std::size_t first = std::min(count, size_ - at);
        std::copy_n(in, first, data_.get() + at);
        std::copy_n(in + first, count - first, data_.get());
        head_.store(head + count, std::memory_order_release);
        return count;
    }

    // Consumer side.
    std::size_t Available() const
    {
        return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_relaxed);
    }
    std::size_t Read(float* out, std::size_t count)
    {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        const std::size_t head = head_.load(std::memory_order_acquire);
        count = std::min(count, head - tail);
        const std::size_t at = tail & (size_ - 1);
        const std::size_t first = std::min(count, size_ - at);
        std::copy_n(data_.get() + at, first, out);
        std::copy_n(data_.get(), count - first, out + first);
        tail_.store(tail + count, std::memory_order_release);
        return count;
    }

    // Drops up to `count` samples without reading them; returns how many. Consumer side.
    std::size_t Skip(std::size_t count)
    {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        count = std::min(count, head_.load(std::memory_order_acquire) - tail);
        tail_.store(tail + count, std::memory_order_release);
        return count;
    }

    // Drops everything written so far; consumer side.
    void Discard() { tail_.store(head_.load(std::memory_order_acquire), std::memory_order_release); }
    // Empties the ring; only while neither side is using it.
    void Reset()
    {
        tail_.store(head_.load(std::memory_order_relaxed), std::memory_order_release);
    }

private:
    std::size_t size_ = 0;
    std::unique_ptr<float[]> data_;
    alignas(64) std::atomic<std::size_t> head_{0};  // written by the producer
    alignas(64) std::atomic<std::size_t> tail_{0};  // written by the consumer
};

} // namespace lyrimo
