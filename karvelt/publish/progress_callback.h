// How long work on an item's bytes reports how far it is.
//
// Threads: a callback is called on the thread of the call it was handed to.
#ifndef KARVELT_PUBLISH_PROGRESS_CALLBACK_H_
#define KARVELT_PUBLISH_PROGRESS_CALLBACK_H_

#include <cstdint>
#include <functional>
#include <string_view>

namespace karvelt::publish {

// Called with the bytes done so far and the bytes of the whole work, from the thread doing it.
// An empty function is not called.
using ProgressCallback = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Called for each entry a folder package takes in, as it is added: its walked path and, for a
// regular file, the bytes of its data (0 for a folder, a link or another entry). An empty
// function is not called.
using EntryCallback = std::function<void(std::string_view path, std::uint64_t size)>;

// Either callback may throw to stop the work: the exception passes to the caller, and what the
// work had written is undone as for any failure.

}  // namespace karvelt::publish

#endif  // KARVELT_PUBLISH_PROGRESS_CALLBACK_H_
