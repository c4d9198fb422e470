#pragma once
// A value behind a mutex that turns unusable ("poisoned") when a holder leaves
// by an exception, so a table that may be half-updated is never read again.
#include <exception>
#include <mutex>
#include <utility>

#include "core/result.hpp"

namespace vh::server_browser {

inline constexpr const char* poisoned_lock_text = "poisoned lock: another task failed inside";

template <class T> class Guarded {
  public:
    class Lock {
      public:
        Lock(Lock&& other) noexcept = default;
        ~Lock() {
            if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
        }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

      private:
        friend class Guarded;
        explicit Lock(Guarded& owner)
            : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
        Guarded* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    Result<Lock> lock() {
        Lock held(*this);
        if (poisoned_) return fail(poisoned_lock_text);
        return Result<Lock>(std::in_place, std::move(held));
    }

  private:
    std::mutex mutex_;
    T value_{};
    bool poisoned_ = false;
};

} // namespace vh::server_browser
