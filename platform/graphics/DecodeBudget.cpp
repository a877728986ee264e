/*
 * Hands out shares of a byte budget in strict order of arrival, blocking callers until theirs
 * fits. reserve() queues a ticket and waits; the Reservation it returns gives the bytes back
 * through give(), which wakes the waiters. One mutex guards all the counters and the queue.
 */
#include "platform/graphics/DecodeBudget.h"

#include <algorithm>
#include <chrono>

namespace graphics {

DecodeBudget::Reservation& DecodeBudget::Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
        // The bytes held so far go back first; overwriting the fields would leave them counted for
        // good.
        release();
        budget_ = other.budget_;
        bytes_ = other.bytes_;
        other.budget_ = nullptr;
    }
    return *this;
}

void DecodeBudget::Reservation::release() {
    if (!budget_) return;
    DecodeBudget* budget = budget_;
    // Cleared before giving back, so a second release() does nothing.
    budget_ = nullptr;
    budget->give(bytes_);
}

DecodeBudget::DecodeBudget(std::size_t capacity) : capacity_(capacity) {}

DecodeBudget& DecodeBudget::shared() {
    static DecodeBudget budget;
    return budget;
}

DecodeBudget::Reservation DecodeBudget::reserve(std::size_t bytes) {
    Reservation reservation;
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t ticket = nextTicket_++;
    waiting_.push_back(ticket);
    // Wakes waitUntilWaiting(), which watches the queue's length.
    changed_.notify_all();
    // Only the front ticket may proceed. With a capacity of 100 and 60 held, a request for 50
    // waits, and one for 10 behind it waits too although it would fit.
    changed_.wait(lock, [&] { return waiting_.front() == ticket && fits(bytes); });
    waiting_.pop_front();
    held_ += bytes;
    peak_ = std::max(peak_, held_);
    // The next in line may fit beside this one.
    changed_.notify_all();
    reservation.budget_ = this;
    reservation.bytes_ = bytes;
    return reservation;
}

void DecodeBudget::give(std::size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ -= std::min(bytes, held_);
    changed_.notify_all();
}

std::size_t DecodeBudget::capacity() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return capacity_;
}

void DecodeBudget::setCapacity(std::size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Lowering the capacity takes nothing back from current holders; it only delays new grants.
    capacity_ = bytes;
    changed_.notify_all();
}

std::size_t DecodeBudget::heldBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
}

std::size_t DecodeBudget::peakHeldBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return peak_;
}

void DecodeBudget::resetPeak() {
    std::lock_guard<std::mutex> lock(mutex_);
    peak_ = held_;
}

std::size_t DecodeBudget::waitingCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_.size();
}

bool DecodeBudget::waitUntilWaiting(std::size_t count, double timeoutSeconds) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [&] { return waiting_.size() >= count; });
}

}  // namespace graphics
