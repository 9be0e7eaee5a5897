// The answering side of an exchange between two nodes: the node this process serves, answering
// another node's requests (docs/exchange.md has the messages). It holds the asker to everything
// a holder and an owner require: the asker proves the key it introduces before this side signs
// or answers anything (exchange/peer_identity.h); a copy of the asker is taken only as the agreed
// half of a swicharoo, at the size proposed, through receive_held_copy with all its refusals;
// this side's copy is handed out once per swicharoo, only after the asker's copy was taken; and
// a finger is recorded only for the copy handed out and confirmed.
//
// Threads: serve_peer may run on several threads at once, one conversation each, as in several
// processes. Whether the module folder is another node's is the process's
// (store::set_module_folder_foreign), not the conversation's.
#ifndef KARVELT_EXCHANGE_PEER_SERVER_H_
#define KARVELT_EXCHANGE_PEER_SERVER_H_

#include "karvelt/exchange/peer_identity.h"
#include "karvelt/util/byte_sink.h"
#include "karvelt/util/byte_source.h"

namespace karvelt::exchange {

// What a conversation did for the asker so far.
struct Served {
  int swicharoos = 0;  // copies exchanged both ways and this side's finger recorded
  int challenges = 0;  // holding challenges answered
  int returned = 0;    // copies held for the asker sent back whole
};

// Answers requests read from `in` on `out` until `in` ends between messages. `channel`: what the
// transport tells of the asker (peer_identity.h); nothing on a pipe. Over a network channel (one
// with a certificate key) the asker is recorded once its proof passed (record_proven_node,
// exchange/peer_records.h); on a pipe it is registered only when it places a copy. An asker of
// the previous form of the exchange is refused with kPreviousForm. `served`, when given, counts
// what was done as it is done, so that a conversation that ends in an error still tells it.
// Throws PeerProtocolError when the asker breaks the protocol, stops inside a message or is
// refused at its introduction or proof (it is told why with a kRefused frame first), and the
// exceptions of `out` (an asker that has gone); what was committed stays committed.
void serve_peer(util::ByteSource& in, util::ByteSink& out, const PeerChannel& channel = {},
                Served* served = nullptr);

}  // namespace karvelt::exchange

#endif  // KARVELT_EXCHANGE_PEER_SERVER_H_
