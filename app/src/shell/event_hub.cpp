/*
 * Keeps the open pages, each with its sink and the handler ids it registered per event name,
 * behind one mutex. A page must be open before listen() accepts it; emit() then calls the page's
 * sink once per event, however many handlers share the name.
 */
#include "shell/event_hub.hpp"

namespace kestrune::shell {

PageId EventHub::open_page(std::shared_ptr<PageSink> sink) {
  std::lock_guard lock(mutex_);
  // Counting starts at 1, so the default page 0 of a PageCall matches no page.
  const PageId id = next_page_++;
  pages_[id].sink = std::move(sink);
  return id;
}

void EventHub::close_page(PageId page) {
  // Locals are destroyed in reverse order, so declaring this before the lock makes it outlive the
  // lock.
  std::shared_ptr<PageSink> sink;  // released outside the lock
  std::lock_guard lock(mutex_);
  if (auto it = pages_.find(page); it != pages_.end()) {
    sink = std::move(it->second.sink);
    pages_.erase(it);
  }
}

bool EventHub::has_page(PageId page) const {
  std::lock_guard lock(mutex_);
  return pages_.contains(page);
}

bool EventHub::listen(PageId page, const std::string& event, int64_t handler) {
  std::lock_guard lock(mutex_);
  auto it = pages_.find(page);
  if (it == pages_.end()) return false;
  it->second.listeners[event].insert(handler);
  return true;
}

void EventHub::unlisten(PageId page, const std::string& event, int64_t handler) {
  std::lock_guard lock(mutex_);
  auto it = pages_.find(page);
  if (it == pages_.end()) return;
  auto& listeners = it->second.listeners;
  if (auto found = listeners.find(event); found != listeners.end()) {
    found->second.erase(handler);
    // emit() tests only whether the name is present, so an empty set left here would still draw
    // events.
    if (found->second.empty()) listeners.erase(found);
  }
}

void EventHub::emit(std::string_view event, const std::string& json) {
  // One lock over the whole delivery keeps the order of two emits from two
  // threads the same on every page.
  std::lock_guard lock(mutex_);
  const std::string name(event);
  for (auto& [id, page] : pages_) {
    if (page.listeners.contains(event)) page.sink->deliver(name, json);
  }
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace kestrune::shell
