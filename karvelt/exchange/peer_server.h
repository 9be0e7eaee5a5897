// The answering side of an exchange between two nodes: the node this process serves, answering
// another node's requests (docs/exchange.md has the messages). It holds the asker to everything
// a holder and an owner require: the asker's copies go through receive_held_copy with all its
// refusals, only the copy it was offered is handed out, and a finger is recorded only for the
// copy this side sent and the asker confirms.
#ifndef KARVELT_EXCHANGE_PEER_SERVER_H_
#define KARVELT_EXCHANGE_PEER_SERVER_H_

#include "karvelt/util/byte_sink.h"
#include "karvelt/util/byte_source.h"

namespace karvelt::exchange {

// Answers requests read from `in` on `out` until `in` ends between messages. Throws
// PeerProtocolError when the asker breaks the protocol or stops inside a message, and the
// exceptions of `out` (an asker that has gone); what was committed stays committed.
void serve_peer(util::ByteSource& in, util::ByteSink& out);

}  // namespace karvelt::exchange

#endif  // KARVELT_EXCHANGE_PEER_SERVER_H_
