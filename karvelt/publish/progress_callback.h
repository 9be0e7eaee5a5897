// How long work on an item's bytes reports how far it is.
//
// Threads: a callback is called on the thread of the call it was handed to.
#ifndef KARVELT_PUBLISH_PROGRESS_CALLBACK_H_
#define KARVELT_PUBLISH_PROGRESS_CALLBACK_H_

#include <cstdint>
#include <functional>

namespace karvelt::publish {

// Called with the bytes done so far and the bytes of the whole work, from the thread doing it.
// An empty function is not called.
using ProgressCallback = std::function<void(std::uint64_t done, std::uint64_t total)>;

}  // namespace karvelt::publish

#endif  // KARVELT_PUBLISH_PROGRESS_CALLBACK_H_
