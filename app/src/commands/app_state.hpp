#pragma once
// The application state that every command shares: the cache behind its one
// lock, and the scan busy flag.

#include <atomic>
#include <exception>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "db/connection.hpp"
#include "model/error.hpp"
#include "platform/env.hpp"

namespace kestrune::commands {

// The result of a command's work: a value or the one error text to answer.
// Not the core's Result: its error is already the page's text (an argument's
// "invalid args …", a refusal), where a CoreError is a kind and a cause that
// the command still words; TRY passes either on.
template <typename T>
using CommandResult = std::expected<T, std::string>;

// The open cache, or the text of the set-up's failure to open it. Set once.
using CacheSlot = std::variant<db::Connection, std::string>;

inline constexpr std::string_view kBrokenLockText = "本地库的锁坏了";

// One exclusive lock over the slot, with a broken mark that a holder leaving
// its work unfinished sets and nothing clears. Commands, `scan` and the
// auto-sync pass all go through it.
class CacheLock {
 public:
  explicit CacheLock(CacheSlot slot) : slot_(std::move(slot)) {}

  class Guard {
   public:
    bool broken() const { return lock_->broken_; }
    void mark_broken() { lock_->broken_ = true; }
    // Null when the slot holds a failure text.
    db::Connection* connection() { return std::get_if<db::Connection>(&lock_->slot_); }
    // Null when the slot holds the connection.
    const std::string* unavailable_text() const { return std::get_if<std::string>(&lock_->slot_); }

   private:
    friend class CacheLock;
    explicit Guard(CacheLock& lock) : lock_(&lock), hold_(lock.mutex_) {}
    CacheLock* lock_;
    std::unique_lock<std::mutex> hold_;
  };

  // Waits as long as it takes.
  Guard lock() { return Guard(*this); }

 private:
  std::mutex mutex_;
  bool broken_ = false;
  CacheSlot slot_;
};

struct AppState {
  explicit AppState(CacheSlot slot) : cache(std::move(slot)) {}
  CacheLock cache;
  // Only `scan` and the auto-sync pass use it.
  std::atomic<bool> scan_busy{false};
};

// Locates (or takes) the cache file and opens it, creating and migrating it;
// a failure's text takes the connection's place in the slot.
std::shared_ptr<AppState> open_app_state(std::optional<std::filesystem::path> cache_path,
                                         const platform::EnvLookup& env = platform::system_env());

// "task `{name}` stopped abnormally: {what}"
std::string abnormal_end_text(std::string_view task_name, std::string_view what);

namespace detail {
template <typename R>
struct WorkValue {
  using type = R;
};
template <typename T, typename E>
struct WorkValue<std::expected<T, E>> {
  using type = T;
};

// A work's outcome as a CommandResult: a CoreError by its display text, a
// command's own text unchanged, a plain value as the value.
template <typename R>
auto to_command_result(R&& r) {
  using Value = typename WorkValue<std::remove_cvref_t<R>>::type;
  if constexpr (std::is_same_v<std::remove_cvref_t<R>, model::Result<Value>>) {
    if (!r) return CommandResult<Value>(std::unexpected(r.error().display()));
    if constexpr (std::is_void_v<Value>) {
      return CommandResult<void>();
    } else {
      return CommandResult<Value>(std::move(*r));
    }
  } else if constexpr (std::is_same_v<std::remove_cvref_t<R>, CommandResult<Value>>) {
    return CommandResult<Value>(std::forward<R>(r));
  } else {
    return CommandResult<Value>(std::forward<R>(r));
  }
}
}  // namespace detail

// Runs `work` under the lock of the guard's holder. The work takes the
// connection and returns a value, a model::Result or a CommandResult. A
// broken lock or an unavailable cache answers its text without running it;
// an exception escaping the work marks the lock broken, since the work may
// have left the cache half changed.
template <typename Work>
auto run_locked(CacheLock::Guard& guard, std::string_view task_name, Work&& work) {
  using R = std::invoke_result_t<Work&, db::Connection&>;
  using Out = decltype(detail::to_command_result(std::declval<R>()));
  if (guard.broken()) return Out(std::unexpected(std::string(kBrokenLockText)));
  db::Connection* conn = guard.connection();
  if (!conn) return Out(std::unexpected(*guard.unavailable_text()));
  try {
    if constexpr (std::is_void_v<R>) {
      work(*conn);
      return Out();
    } else {
      return detail::to_command_result(work(*conn));
    }
  } catch (const std::exception& e) {
    guard.mark_broken();
    return Out(std::unexpected(abnormal_end_text(task_name, e.what())));
  } catch (...) {
    guard.mark_broken();
    return Out(std::unexpected(abnormal_end_text(task_name, "unknown exception")));
  }
}

// Takes the cache lock, runs the work, releases the lock: the one way a
// command touches the cache.
template <typename Work>
auto with_cache(const std::shared_ptr<AppState>& state, std::string_view task_name, Work&& work) {
  auto guard = state->cache.lock();
  return run_locked(guard, task_name, std::forward<Work>(work));
}

}  // namespace kestrune::commands
