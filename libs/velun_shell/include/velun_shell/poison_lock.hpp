#pragma once
// A mutex-protected value whose lock stays poisoned after a failure inside it:
// once a holder reports a failure (or unwinds), every later lock attempt
// answers Poisoned, so callers turn it into their family's error code instead
// of working on possibly half-changed data.
#include <exception>
#include <expected>
#include <mutex>
#include <optional>
#include <utility>

namespace velun_shell {

struct Poisoned {};

template <class T>
class PoisonLock {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)),
          uncaught_(other.uncaught_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > uncaught_) owner_->poisoned_ = true;
    }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    // The work inside the lock failed half-way: nobody may use the value again.
    void poison() {
      if (owner_) owner_->poisoned_ = true;
    }

   private:
    friend class PoisonLock;
    Guard(PoisonLock* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), uncaught_(std::uncaught_exceptions()) {}
    PoisonLock* owner_;
    std::unique_lock<std::mutex> lock_;
    int uncaught_;
  };

  PoisonLock() = default;
  explicit PoisonLock(T value) : value_(std::move(value)) {}

  std::expected<Guard, Poisoned> lock() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (poisoned_) return std::unexpected(Poisoned{});
    return Guard(this, std::move(lock));
  }

  // As lock, without waiting: nothing while another holder has the lock.
  std::optional<std::expected<Guard, Poisoned>> try_lock() {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    if (poisoned_) return std::expected<Guard, Poisoned>(std::unexpected(Poisoned{}));
    return std::expected<Guard, Poisoned>(Guard(this, std::move(lock)));
  }

  bool is_poisoned() {
    std::lock_guard<std::mutex> lock(mutex_);
    return poisoned_;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace velun_shell
