#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace graphics {

// The pixel memory that decodes in flight may hold at once, shared by every decoder of the process (the
// codec takes its bitmap's bytes from here once a header has told the size, and gives them back when the
// decode returns). A decode that does not fit waits for room; requests are served in the order they came,
// so a large one is not starved by a stream of small ones. A request larger than the whole budget waits
// until nothing is held and then runs alone: the codec's own DecodeLimits bound what one decode may take.
class DecodeBudget {
public:
    // Room for one decode of the largest size the default limits allow, and smaller ones beside it.
    static constexpr std::size_t kDefaultCapacity = 512u * 1024 * 1024;

    // Bytes held for one decode until released or destroyed. Move-only.
    class Reservation {
    public:
        Reservation() = default;
        ~Reservation() { release(); }
        Reservation(Reservation&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) { other.budget_ = nullptr; }
        Reservation& operator=(Reservation&& other) noexcept;
        Reservation(const Reservation&) = delete;
        Reservation& operator=(const Reservation&) = delete;

        bool isHeld() const { return budget_ != nullptr; }
        std::size_t bytes() const { return budget_ ? bytes_ : 0; }
        void release();

    private:
        friend class DecodeBudget;
        DecodeBudget* budget_ = nullptr;
        std::size_t bytes_ = 0;
    };

    explicit DecodeBudget(std::size_t capacity = kDefaultCapacity);
    DecodeBudget(const DecodeBudget&) = delete;
    DecodeBudget& operator=(const DecodeBudget&) = delete;

    // The process's budget, the one the codec uses.
    static DecodeBudget& shared();

    // Waits for room (see above). A thread must not ask while it holds a reservation of this budget.
    Reservation reserve(std::size_t bytes);

    std::size_t capacity() const;
    // A new capacity applies to the requests waiting now as well as later ones.
    void setCapacity(std::size_t bytes);
    std::size_t heldBytes() const;
    // The most held at once since the budget was made or resetPeak().
    std::size_t peakHeldBytes() const;
    void resetPeak();
    std::size_t waitingCount() const;
    // Blocks until at least `count` requests wait, or `timeoutSeconds` pass; answers whether they do (tests:
    // a decode has reached the budget).
    bool waitUntilWaiting(std::size_t count, double timeoutSeconds) const;

private:
    void give(std::size_t bytes);
    bool fits(std::size_t bytes) const { return held_ == 0 || held_ + bytes <= capacity_; }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::size_t capacity_;
    std::size_t held_ = 0;
    std::size_t peak_ = 0;
    std::uint64_t nextTicket_ = 0;
    std::deque<std::uint64_t> waiting_;
};

}  // namespace graphics
