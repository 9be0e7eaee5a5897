// The swicharoo policy: whether this node accepts a proposed mutual exchange of
// storage, by the size of the peer's file, the shared space in use and the
// settings max_storage_space_other_mb, swicharoo_file_maxsize_kb,
// swicharoo_minsize_accept_all and swicharoo_policy.
//
// A numeric setting that is missing (or holds a text that is not a whole
// number) is taken at the value a new database holds (16384, 65536, 65536)
// after the settings lookup's warning line; a stored 0 is a limit of 0. A
// missing swicharoo_policy reads as "GRANT_ALL". Sizes are bytes; the sums and
// products of the limits cannot overflow.
//
// Threads: calls may run on several threads at once, as in several processes: each opens its own
// database connection, and the engine's locks order the writers.
#ifndef KARVELT_PUBLISH_ACCEPT_SWICHAROO_H_
#define KARVELT_PUBLISH_ACCEPT_SWICHAROO_H_

#include <cstdint>

namespace karvelt::publish {

// True when the shared files in use (store::get_shared_files_size) plus
// `their_file_size` are at most max_storage_space_other_mb MiB.
bool storage_space_enough_for_swicharoo(std::int64_t their_file_size);

// True when `their_file_size` is at most swicharoo_minsize_accept_all bytes, or
// else when swicharoo_policy is "GRANT_ALL" (the policy is read only then).
bool auto_accept_small_file_for_swicharoo(std::int64_t their_file_size);

// True to accept an exchange of our file of `my_file_size` bytes for theirs of
// `their_file_size` bytes. The first test that applies answers:
//   1. no storage space left for their file: refuse, "Listener: Swicharoo
//      denied because we are full";
//   2. their file above swicharoo_file_maxsize_kb KiB: refuse, "Listener:
//      Swicharoo denied because their file is too big";
//   3. auto_accept_small_file_for_swicharoo: accept;
//   4. policy "MAX_DOUBLE": accept when their file is at most twice ours,
//      otherwise refuse, "Listener: Swicharoo denied because their file is more
//      than twice ours";
//   5. accept.
// Limits are inclusive on the accepting side. With `logging`, the refusal's
// line goes to the host's log (util::log_line) at information level; nothing
// is ever printed on the console by the decision itself.
bool do_accept_swicharoo(std::int64_t my_file_size, std::int64_t their_file_size,
                         bool logging = true);

}  // namespace karvelt::publish

#endif  // KARVELT_PUBLISH_ACCEPT_SWICHAROO_H_
