#include "cli/serve_command.h"

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "cli/admission.h"
#include "cli/command_tree.h"
#include "cli/console_filter.h"
#include "cli/output.h"
#include "karvelt/crypto/rsa_helper.h"
#include "karvelt/exchange/answer_node.h"
#include "karvelt/exchange/network_settings.h"
#include "karvelt/store/configuration.h"
#include "karvelt/transport/listener.h"
#include "karvelt/transport/node_connection.h"
#include "karvelt/transport/tls_identity.h"
#include "karvelt/util/ip_address.h"
#include "karvelt/util/key_tail.h"
#include "karvelt/util/printable_text.h"
#include "karvelt/util/stop_request.h"
#include "karvelt/util/whole_number.h"

namespace karvelt::cli {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// How often a waiting listener looks whether it was asked to stop.
constexpr milliseconds kStopCheck{200};
// What running conversations get to end on their own once a stop was asked for; whatever runs
// then is cut as a kill would cut it, which leaves the node folder consistent.
constexpr milliseconds kStopGrace{2000};

struct Endpoint {
  std::string ip;
  std::string port;
};

// "IP:PORT", an IPv6 address in brackets ("[::1]:46000"); port 0 lets the system pick one.
std::optional<Endpoint> parse_endpoint(const std::string& text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string ip = text.substr(0, colon);
  if (ip.size() > 2 && ip.front() == '[' && ip.back() == ']') ip = ip.substr(1, ip.size() - 2);
  if (ip.find(':') != std::string::npos && text.front() != '[') return std::nullopt;
  const std::optional<std::int64_t> port = util::parse_whole_number(text.substr(colon + 1));
  if (!util::is_ip_address(ip) || !port || *port < 0 || *port > 65535) return std::nullopt;
  return Endpoint{ip, std::to_string(*port)};
}

std::string endpoint_text(const std::string& ip, const std::string& port) {
  const std::string host = ip.find(':') != std::string::npos ? "[" + ip + "]" : ip;
  return host + ":" + port;
}

// One line for the operator, whole even when conversations end at once on several threads. A
// text another node chose stays one line and cannot act on the terminal.
class Report {
 public:
  void line(const std::string& text) {
    const std::lock_guard lock(mutex_);
    write(text);
  }

  // A connection closed at accept. A flood of them costs the listener a moment each, and the
  // log at most a line a second: the others are counted into the next line.
  void refused(const std::string& address, const std::string& reason) {
    const std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    if (last_refusal_ && now - *last_refusal_ < kRefusalLines) {
      ++unshown_;
      return;
    }
    std::string text = address + " refused at once: " + reason;
    if (unshown_ > 0) {
      text += " (and " + count_text(unshown_, "connection") + " before it, not shown)";
    }
    write(text);
    last_refusal_ = now;
    unshown_ = 0;
  }

 private:
  static constexpr std::chrono::seconds kRefusalLines{1};

  void write(const std::string& text) {
    std::cout << util::printable_text(text) + '\n' << std::flush;
  }

  std::mutex mutex_;
  std::optional<Clock::time_point> last_refusal_;
  int unshown_ = 0;
};

std::string conversation_line(const exchange::AnsweredNode& answered) {
  std::string line = answered.address;
  line += answered.peer_key.empty()
              ? std::string(" (no key)")
              : " (key ending " + std::string(util::key_tail(answered.peer_key)) + ")";
  line += ": " + count_text(answered.served.swicharoos, "swicharoo") + ", " +
          count_text(answered.served.challenges, "challenge") + " answered, " +
          count_text(answered.served.returned, "copy", "copies") + " handed back, " +
          std::to_string(answered.took.count()) + " ms";
  if (answered.failure) line += ", ended: " + *answered.failure;
  return line;
}

// What every conversation shares; it outlives them all (a stop that cuts conversations ends
// the process without dropping it).
struct Service {
  Service(EVP_PKEY* key, const transport::Limits& connection_limits,
          const exchange::ListenBounds& bounds)
      : identity(key), limits(connection_limits), admission(bounds) {}

  transport::TlsIdentity identity;
  transport::Limits limits;
  Admission admission;
  Report report;
};

void start_conversation(Service& service, transport::Incoming incoming) {
  const std::string ip = incoming.ip();
  if (const std::optional<std::string> refusal = service.admission.admit(ip)) {
    return service.report.refused(incoming.address(), *refusal);
  }
  auto held = std::make_shared<transport::Incoming>(std::move(incoming));
  try {
    std::thread([&service, held, ip] {
      service.report.line(conversation_line(
          exchange::answer_node(std::move(*held), service.identity, service.limits)));
      service.admission.release(ip);
    }).detach();
  } catch (const std::system_error& e) {
    service.admission.release(ip);
    service.report.refused(held->address(), std::string("no thread: ") + e.what());
  }
}

void accept_until_stopped(Service& service, const transport::Listener& listener,
                          const std::atomic<bool>& stopping) {
  while (!stopping.load()) {
    if (std::optional<transport::Incoming> incoming = listener.accept(kStopCheck)) {
      start_conversation(service, std::move(*incoming));
    }
  }
}

// The addresses given, each of which must open; or every IPv4 and IPv6 address on the port
// setting, of which a host without IPv6 (or without IPv4) opens only the one it has.
std::vector<transport::Listener> open_listeners(const std::vector<std::string>& listen,
                                                Report& report) {
  std::vector<Endpoint> chosen;
  chosen.reserve(listen.size());
  for (const std::string& text : listen) chosen.push_back(*parse_endpoint(text));
  const bool every_address = chosen.empty();
  if (every_address) {
    const std::string port =
        store::setting_text(store::get_configuration_value("port", std::int64_t{46000}).value());
    chosen = {{"0.0.0.0", port}, {"::", port}};
  }
  std::vector<transport::Listener> listeners;
  std::string failure;
  for (const Endpoint& endpoint : chosen) {
    try {
      listeners.push_back(transport::Listener::open(endpoint.ip, endpoint.port));
    } catch (const std::system_error& e) {
      failure = "cannot listen on " + endpoint_text(endpoint.ip, endpoint.port) + ": " + e.what();
      if (!every_address) throw CommandError(failure);
      report.line(failure);
      continue;
    }
    report.line("Listening on " +
                endpoint_text(endpoint.ip, std::to_string(listeners.back().port())));
  }
  if (listeners.empty()) throw CommandError(failure);
  return listeners;
}

int serve(const std::vector<std::string>& listen) {
  std::optional<crypto::RsaKeyPair> keys = crypto::get_rsa_keypair(true);
  if (!keys) throw CommandError("no identity key pair is stored: run karvelt-setup");
  // Conversations cut at a stop still refer to it: the process then ends before it is dropped.
  const auto service = std::make_unique<Service>(
      keys->private_key.get(), exchange::configured_limits(), exchange::configured_listen_bounds());
  // The library's own lines could carry what another node chose; the command's lines say what
  // each conversation did.
  const ConsoleSilence silence;
  util::catch_stop_requests();
  std::vector<transport::Listener> listeners = open_listeners(listen, service->report);
  std::atomic<bool> stopping{false};
  std::vector<std::thread> accepting;
  accepting.reserve(listeners.size());
  for (const transport::Listener& listener : listeners) {
    accepting.emplace_back(
        [&service, &listener, &stopping] { accept_until_stopped(*service, listener, stopping); });
  }
  while (!util::stop_requested()) std::this_thread::sleep_for(kStopCheck);
  stopping.store(true);
  for (std::thread& thread : accepting) thread.join();
  listeners.clear();
  const std::int64_t cut = service->admission.wait_for_none(Clock::now() + kStopGrace);
  service->report.line("Stopped, " + count_text(static_cast<int>(cut), "conversation") + " cut");
  // Conversations still running hold the service and the process's globals: the process ends
  // under them, as a kill would end it.
  if (cut > 0) std::_Exit(kExitOk);
  return kExitOk;
}

}  // namespace

void add_serve_command(CLI::App& app, Action& action) {
  auto listen = std::make_shared<std::vector<std::string>>();
  CLI::App* command = app.add_subcommand(
      "serve", "Answer other nodes' exchanges and audits over the network until stopped");
  CLI::Option* listen_option =
      command
          ->add_option("--listen", *listen,
                       "Address and port to listen on, IP:PORT or [IPv6]:PORT (default: every "
                       "address on the port setting)")
          ->check(CLI::Validator(
              [](const std::string& text) {
                return parse_endpoint(text)
                           ? std::string()
                           : "takes IP:PORT (an IPv6 address in brackets), not [" + text + "]";
              },
              "IP:PORT"));
  completes(listen_option, Completion::kNothing);
  command->callback([listen, &action] { action = [listen] { return serve(*listen); }; });
}

}  // namespace karvelt::cli
