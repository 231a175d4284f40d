#pragma once
// The events that reach the pages: each page says which names it listens to,
// and an emitted event goes to every page listening for its name, in the
// order of emission. Emitting never waits for a page: the scan emits its
// progress while it holds the cache lock.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "shell/call.hpp"

namespace kestrune::shell {

// Where a page's events go. deliver() is called under the hub's lock, so it
// must only queue the event (never block, never call back into the hub).
class PageSink {
 public:
  virtual ~PageSink() = default;
  virtual void deliver(const std::string& event, const std::string& json) = 0;
};

class EventHub {
 public:
  PageId open_page(std::shared_ptr<PageSink> sink);
  void close_page(PageId page);
  bool has_page(PageId page) const;

  // False when there is no such page.
  bool listen(PageId page, const std::string& event, int64_t handler);
  void unlisten(PageId page, const std::string& event, int64_t handler);

  // To every page with a listener for `event`.
  void emit(std::string_view event, const std::string& json);

 private:
  struct Page {
    std::shared_ptr<PageSink> sink;
    std::map<std::string, std::set<int64_t>, std::less<>> listeners;
  };
  mutable std::mutex mutex_;
  PageId next_page_ = 1;
  std::map<PageId, Page> pages_;
};

// Event names as the page may use them: letters, digits, '-', '/', ':', '_'.
// Anything else could break the framing of the stream that carries them.
bool valid_event_name(std::string_view name);

}  // namespace kestrune::shell
