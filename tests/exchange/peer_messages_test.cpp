// The exchange's wire format: the bytes each message becomes, the kinds a reader knows, and the
// bound of every field, at it and one past it.
#include "karvelt/exchange/peer_messages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "karvelt/exchange/peer_fields_internal.h"
#include "karvelt/transport/transport_error.h"
#include "karvelt/util/byte_sink.h"
#include "karvelt/util/byte_source.h"

namespace karvelt::exchange {
namespace {

// Checks the encoding by sending messages into memory and comparing the bytes, and the decoding by
// feeding whole frames or bare payloads back. Whole frames pass through a FrameReader and
// expect_message, which look at the kind first; bare payloads go straight to decode, so the field
// checks need no frame around them. Errors are compared by their exact text, so changing the
// wording of a refusal means changing these tables too. The failing-sink test covers the sending
// side, where PeerSink has to remember its first failure between two sends.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The frame `message` becomes.
template <typename Message>
Bytes frame_of(const Message& message) {
  util::BytesSink sink;
  send_message(sink, message);
  return sink.bytes();
}

// Sends and reads back through the same functions a conversation uses, so a difference shows
// either a field lost or one written and read in a different order. It proves only that the two
// sides agree with each other; the literal bytes compared through frame_of pin the format itself.
template <typename Message>
Message round_trip(const Message& message) {
  util::BytesSink sink;
  send_message(sink, message);
  util::SpanSource source(sink.bytes());
  FrameReader reader(source);
  return expect_message<Message>(reader);
}

// What refusing `payload` says, or "" when it decodes.
template <typename Message>
std::string refusal(const Bytes& payload) {
  // The decoded message is dropped, since only acceptance matters here. An exception other than
  // PeerProtocolError is not caught and fails the calling test, so a payload that breaks the
  // decoder in another way cannot pass for a refusal.
  try {
    decode<Message>(payload);
    return "";
  } catch (const PeerProtocolError& e) {
    return e.what();
  }
}

TEST(PeerMessagesTest, MessagesKeepTheirBytesAndComeBackWhole) {
  using namespace std::string_literals;
  // The digest is given as absent and the root is left at its default, so the frames below show
  // how missing optional values are written.
  const CopyInfo info{"ab12", "doc", 2, 4096, 300, std::nullopt};
  // A frame is the kind byte, a four-byte length with the highest byte first, then the payload.
  // Each field has a four-byte length of its own and numbers travel as decimal text: 4 + 4 for
  // "mine" and 4 + 1 for "1" make 13, the \x0d. The s suffix keeps the zero bytes, at which a
  // plain C string would end.
  EXPECT_EQ(frame_of(Placed{"mine", 1}), bytes_of("K\0\0\0\x0d\0\0\0\x04mine\0\0\0\x01"
                                                  "1"s));
  // The payload adds up to 8 + 7 + 5 + 8 + 7 + 4 + 4 = 43, the \x2b; the last two fours are the
  // empty fields of the absent digest and root. The literal is split after each \x escape because
  // a hex escape takes in every hex digit that follows: joined up, \x04 and "ab12" would be read
  // as one escape.
  EXPECT_EQ(frame_of(OfferInReturn{info}), bytes_of("O\0\0\0\x2b\0\0\0\x04"
                                                    "ab12\0\0\0\x03"
                                                    "doc\0\0\0\x01"
                                                    "2\0\0\0\x04"
                                                    "4096\0\0\0\x03"
                                                    "300\0\0\0\0\0\0\0\0"s));
  // An empty answer still carries its one field, of length 0, so its payload is four bytes long.
  // Recorded and CopyEnd have no fields, and their payload is empty.
  EXPECT_EQ(frame_of(Answer{}), bytes_of("a\0\0\0\x04\0\0\0\0"s));
  EXPECT_EQ(frame_of(Recorded{}), bytes_of("F\0\0\0\0"s));
  EXPECT_EQ(frame_of(CopyEnd{}), bytes_of("E\0\0\0\0"s));

  // Digest and root are set one at a time, so that a value read back into the neighbouring field
  // breaks the comparison.
  CopyInfo with_digest = info;
  with_digest.sha256 = std::string(64, 'e');
  EXPECT_EQ(round_trip(CopyFollows{with_digest}).copy, with_digest);
  CopyInfo with_root = info;
  with_root.root = std::string(64, 'c');
  EXPECT_EQ(round_trip(CopyFollows{with_root}).copy, with_root);
  EXPECT_EQ(round_trip(OfferInReturn{info}).copy, info);
  // The kind byte is checked by itself because Refresh carries a CopyInfo just as OfferInReturn
  // and CopyFollows do.
  EXPECT_EQ(frame_of(Refresh{info})[0], 'U');
  EXPECT_EQ(round_trip(Refresh{with_digest}).copy, with_digest);
  const Hello hello{{"ab12", "::1", "46001"}, Bytes(kNonceBytes, 9), Bytes(512, 4), "192.0.2.1"};
  EXPECT_EQ(round_trip(hello), hello);
  EXPECT_EQ(round_trip(Proof{Bytes(512, 3)}), Proof{Bytes(512, 3)});
  EXPECT_EQ(round_trip(Proposal{-1}), Proposal{-1});
  EXPECT_EQ(round_trip(Give{"doc"}), Give{"doc"});
  const Challenge challenge{"doc", std::string(64, 'a'), 1 << 20, 16};
  EXPECT_EQ(round_trip(challenge), challenge);
  EXPECT_EQ(round_trip(Answer{std::string(64, 'f')}), Answer{std::string(64, 'f')});
  EXPECT_EQ(round_trip(Answer{}), Answer{});
  EXPECT_EQ(round_trip(NoOffer{"no item to offer"}).reason, "no item to offer");
  EXPECT_EQ(round_trip(CopyAbort{kUnreadableItem}).reason, kUnreadableItem);
  // A reason this side gives is cut to what the other side takes.
  EXPECT_EQ(round_trip(Refused{std::string(kMaxReasonField + 5, 'r')}).reason,
            std::string(kMaxReasonField, 'r'));
}

// A reader knows exactly the kinds of the protocol; waiting for one kind, it takes a refusal or an
// abort as the other side's reason and anything else as a broken protocol.
TEST(PeerMessagesTest, AReaderKnowsTheKindsOfTheProtocol) {
  // Case matters: A and a are different kinds, and so are Q and q. A new kind has to be added
  // here, or the loop below expects its byte to be refused.
  const std::string_view kinds = "HIPONCDEXGKRAaQqFWU";
  // The counter is an int because a std::uint8_t could never reach 256 and the loop would not end.
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    // The payload length is zero even for kinds that need fields: next() is expected to judge the
    // kind alone, and the fields are left to decode.
    const Bytes frame{static_cast<std::uint8_t>(byte), 0, 0, 0, 0};
    util::SpanSource source(frame);
    FrameReader reader(source);
    // The view stops before the literal's terminating zero, so byte 0 counts as unknown like any
    // other byte outside the list.
    if (kinds.find(static_cast<char>(byte)) != std::string_view::npos) {
      EXPECT_EQ(static_cast<int>(reader.next()->kind), byte);
    } else {
      EXPECT_THROW(reader.next(), PeerProtocolError);
    }
  }
  struct Case {
    Bytes stream;
    std::string error;
  };
  // Each stream is read by a caller waiting for Placed. The last one is a well-formed message of a
  // known kind, refused only because it is not the kind awaited.
  const std::vector<Case> cases = {
      {{}, kConversationEnded},
      {frame_of(Refused{"that copy was not offered"}),
       "the other side refused: that copy was not offered"},
      {frame_of(CopyAbort{kUnreadableItem}),
       "the other side refused: the item file cannot be read"},
      {frame_of(Recorded{}), "the other side sent an unexpected message"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    util::SpanSource source(c.stream);
    FrameReader reader(source);
    try {
      expect_message<Placed>(reader);
      ADD_FAILURE() << "no error";
    } catch (const PeerProtocolError& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
}

// A write that fails ends the conversation with what the connection says happened (a pipe's
// failure says only that the other side went), and no later write reaches the connection: the
// abort sent after a failed copy neither waits a second limit nor hides the first line.
TEST(PeerMessagesTest, AFailedWriteEndsTheConversationWithTheConnectionsLine) {
  // Stands in for the connection beneath PeerSink: it fails on each append in the way the case
  // chooses and counts how often it was reached.
  struct FailingSink final : util::ByteSink {
    explicit FailingSink(std::function<void()> fail) : fail_(std::move(fail)) {}
    void append(std::span<const std::uint8_t>) override {
      // Counted before fail_ runs, because fail_ throws and nothing after it would be executed.
      ++writes;
      fail_();
    }
    void finish() override {}
    std::function<void()> fail_;
    int writes = 0;
  };
  const std::string stalled = "the connection to 10.0.0.2:46000 moved nothing for 30 ms";
  struct Case {
    std::function<void()> fail;
    std::string error;
  };
  // The two transport errors keep their own text, while the plain Error's "write: Broken pipe" is
  // replaced by kConversationEnded.
  const std::vector<Case> cases = {
      {[&] { throw transport::TransportTimeout(stalled); }, stalled},
      {[] { throw transport::TransportError("the connection to [::1]:9 was cut"); },
       "the connection to [::1]:9 was cut"},
      {[] { throw Error("write: Broken pipe"); }, kConversationEnded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    FailingSink failing(c.fail);
    // One PeerSink serves both attempts. A new one for each attempt would have no earlier failure
    // to repeat, and the write count would come to 2.
    PeerSink sink(failing);
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        send_message(sink, CopyAbort{kUnreadableItem});
        ADD_FAILURE() << "no error";
      } catch (const PeerProtocolError& e) {
        EXPECT_EQ(e.what(), c.error);
      }
    }
    EXPECT_EQ(failing.writes, 1);
  }
}

// Each field is taken at its bound and refused one byte past it; a message with a field missing
// or one too many, or a number that is none, is refused.
TEST(PeerMessagesTest, FieldsAreTakenAtTheirBoundAndRefusedPastIt) {
  const std::string over = "the other side sent a field over its size limit";
  const auto text = [](std::size_t size) { return std::string(size, 'x'); };
  // The three introductions are built in layers: four fields here, then the signature and the seen
  // ip, then the piece size. Each older form is thus an exact beginning of the newer one, and the
  // table expects it to be refused with a line of its own rather than as a message cut short.
  const auto previous_hello = [&](std::size_t key, std::size_t ip, std::size_t port,
                                  std::size_t nonce) {
    // The lambda returns the writer by value, since a deduced return type drops any reference, so
    // the next layer can go on appending to it.
    return FieldWriter().text(text(key)).text(text(ip)).text(text(port)).blob(Bytes(nonce, 1));
  };
  const auto hello_before_trees = [&](std::size_t key, std::size_t ip, std::size_t port,
                                      std::size_t nonce, std::size_t signature = 1,
                                      std::size_t seen = 1) {
    return previous_hello(key, ip, port, nonce).blob(Bytes(signature, 1)).text(text(seen));
  };
  const auto hello = [&](std::size_t key, std::size_t ip, std::size_t port, std::size_t nonce,
                         std::size_t signature = 1, std::size_t seen = 1) {
    return hello_before_trees(key, ip, port, nonce, signature, seen)
        .number(static_cast<std::int64_t>(integrity::kPieceBytes));
  };
  // One size fills both of the last two fields, so a single case puts the digest and the root at
  // their bound together.
  const auto copy = [&](std::size_t name, std::size_t digest) {
    return FieldWriter()
        .text("k")
        .text(text(name))
        .number(1)
        .number(0)
        .number(5)
        .text(text(digest))
        .text(text(digest));
  };
  const auto challenge = [&](std::size_t nonce) {
    return FieldWriter().text("doc").text(text(nonce)).number(0).number(16);
  };
  // The payload is the bare fields without kind or length, as decode takes it, and an empty error
  // means that it must be accepted.
  struct Case {
    std::string what;
    std::function<std::string(const Bytes&)> decode;
    FieldWriter payload;
    std::string error;
  };
  // Some neighbouring cases fail for different reasons. A nonce of 33 bytes breaks the size limit,
  // while one of 31 passes it and fails the exact-length check. "-9223372036854775808" is the
  // longest 64-bit number and is taken; the zero-padded 1 is longer and refused for its length
  // despite its small value, and 9223372036854775808 fits the length but is one above the largest
  // value. An empty field given to Recorded still counts as a field, as its length takes four
  // bytes. The 1 << 20 case needs kPieceBytes to be some other size.
  const std::vector<Case> cases = {
      {"a key at its bound", refusal<Hello>, hello(kMaxKeyField, 1, 1, kNonceBytes), ""},
      {"a key past it", refusal<Hello>, hello(kMaxKeyField + 1, 1, 1, kNonceBytes), over},
      {"an ip past its bound", refusal<Hello>, hello(1, kMaxAddressField + 1, 1, kNonceBytes),
       over},
      {"a port past its bound", refusal<Hello>, hello(1, 1, kMaxAddressField + 1, kNonceBytes),
       over},
      {"a nonce too long", refusal<Hello>, hello(1, 1, 1, kNonceBytes + 1), over},
      {"a nonce too short", refusal<Hello>, hello(1, 1, 1, kNonceBytes - 1),
       "the other side introduced itself without a nonce of 32 bytes"},
      {"an address signature and a seen ip at their bounds", refusal<Hello>,
       hello(1, 1, 1, kNonceBytes, kMaxSignatureField, kMaxAddressField), ""},
      {"an address signature past its bound", refusal<Hello>,
       hello(1, 1, 1, kNonceBytes, kMaxSignatureField + 1), over},
      {"a seen ip past its bound", refusal<Hello>,
       hello(1, 1, 1, kNonceBytes, 1, kMaxAddressField + 1), over},
      {"an introduction of the previous form", refusal<Hello>, previous_hello(1, 1, 1, kNonceBytes),
       kPreviousForm},
      {"an introduction of the form before trees", refusal<Hello>,
       hello_before_trees(1, 1, 1, kNonceBytes), kFormBeforeTrees},
      {"an introduction with pieces of another size", refusal<Hello>,
       hello_before_trees(1, 1, 1, kNonceBytes).number(1 << 20), kOtherPieces},
      {"a name, digest and root at their bounds", refusal<CopyFollows>,
       copy(kMaxNameField, kMaxDigestField), ""},
      {"a name past its bound", refusal<OfferInReturn>, copy(kMaxNameField + 1, 0), over},
      {"a digest past its bound", refusal<CopyFollows>, copy(1, kMaxDigestField + 1), over},
      {"a signature at its bound", refusal<Proof>, FieldWriter().blob(Bytes(kMaxSignatureField, 1)),
       ""},
      {"a signature past it", refusal<Proof>, FieldWriter().blob(Bytes(kMaxSignatureField + 1, 1)),
       over},
      {"a challenge's nonce at its bound", refusal<Challenge>, challenge(kMaxChallengeField), ""},
      {"a challenge's nonce past it", refusal<Challenge>, challenge(kMaxChallengeField + 1), over},
      {"an answer at its bound", refusal<Answer>, FieldWriter().text(text(kMaxChallengeField)), ""},
      {"an answer past it", refusal<Answer>, FieldWriter().text(text(kMaxChallengeField + 1)),
       over},
      {"a reason at its bound", refusal<Refused>, FieldWriter().text(text(kMaxReasonField)), ""},
      {"a reason past it", refusal<NoOffer>, FieldWriter().text(text(kMaxReasonField + 1)), over},
      {"the smallest number", refusal<Proposal>, FieldWriter().text("-9223372036854775808"), ""},
      {"a number past its bound", refusal<Proposal>, FieldWriter().text("000000000000000000001"),
       over},
      {"a number past the range", refusal<Proposal>, FieldWriter().text("9223372036854775808"),
       "the other side sent a field that is not a number"},
      {"a number that is none", refusal<Placed>, FieldWriter().text("doc").text("1 "),
       "the other side sent a field that is not a number"},
      {"a field missing", refusal<Placed>, FieldWriter().text("doc"),
       "the other side sent a message cut short"},
      {"a field too many", refusal<Give>, FieldWriter().text("doc").text("x"),
       "the other side sent more fields than expected"},
      {"a field where none is", refusal<Recorded>, FieldWriter().text(""),
       "the other side sent more fields than expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.decode(c.payload.bytes()), c.error);
  }
  // A length that passes the end of the payload.
  Bytes cut = FieldWriter().text("doc").bytes();
  // The field still announces 3 bytes but only "do" is left. That is reported as a field over its
  // limit, unlike a missing field, which gives a message cut short.
  cut.pop_back();
  EXPECT_EQ(refusal<Give>(cut), over);
}

}  // namespace
}  // namespace karvelt::exchange
