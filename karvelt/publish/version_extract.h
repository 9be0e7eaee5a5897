// Getting an earlier version back: a copy of one version's item file (a holder's, a backup's)
// checked against that version's record and deciphered from its counter start.
//
// Threads: calls may run on several threads at once: each opens its own database connection and
// reads only the copy it is given.
#ifndef KARVELT_PUBLISH_VERSION_EXTRACT_H_
#define KARVELT_PUBLISH_VERSION_EXTRACT_H_

#include <cstdint>
#include <string_view>

#include "karvelt/publish/extract_data.h"
#include "karvelt/publish/progress_callback.h"
#include "karvelt/store/item_version.h"
#include "karvelt/util/byte_sink.h"
#include "karvelt/util/byte_source.h"

namespace karvelt::publish {

// Version `number` of the owned item `name`, with a record to check a copy against. Throws
// ExtractError as extract_version does before it reads a copy.
store::ItemVersion version_to_extract(std::string_view name, std::int64_t number);

// Writes version `number` of the owned item `name` into `out` from `copy`, a copy of that
// version's item file: deciphered from the version's counter start under the item's key, the
// random prefix dropped, checked piece by piece against the version's record
// (integrity::VersionCheck) and past its end; out.finish() only once the whole copy proved to be
// that version. `progress` gets the copy's bytes read and the recorded length.
//
// Throws ExtractError before reading the copy when there is no such item ("no owned data named
// [NAME]"), no such version ("[NAME] has no version N"), no record to check a copy against
// ("version N of [NAME] was published before digests were recorded: no copy of it can be
// verified") or a stored key that is not 64 hex digits; integrity::IntegrityError when the copy is
// not that version (out is then not finished); what `copy` and `out` throw.
void extract_version(std::string_view name, std::int64_t number, util::ByteSource& copy,
                     util::ByteSink& out, const ProgressCallback& progress = {});

}  // namespace karvelt::publish

#endif  // KARVELT_PUBLISH_VERSION_EXTRACT_H_
