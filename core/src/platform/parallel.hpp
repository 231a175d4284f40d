#pragma once
// Short, independent pieces of work spread over a few threads of their own.

#include <cstddef>
#include <functional>

namespace kestrune::platform {

// Calls `task(i)` once for every i below `count`, from at most `max_threads`
// threads (the caller's among them), and returns when every call has. The
// calls take the indexes in rising order but may end in any order; `task`
// must only touch what belongs to its index.
void for_each_index(size_t count, size_t max_threads, const std::function<void(size_t)>& task);

// The threads worth starting for work that waits on the kernel rather than on
// other threads: the machine's cores, at most `cap`.
size_t parallel_threads(size_t cap);

}  // namespace kestrune::platform
