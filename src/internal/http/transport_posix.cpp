// The network sender on the Linux host: libcurl with OpenSSL.
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "internal/http/curl_handle_pool.h"
#include "internal/http/curl_options.h"
#include "internal/http/http_testing.h"
#include "internal/http/transport.h"

namespace glent::helpers::http_internal {
namespace {

std::once_flag tls_init_once;
// Why the set-up failed; empty when it worked. Written once, under the flag.
std::string tls_init_error;

// libcurl's initialisation opens the file that SSLKEYLOGFILE names, if set,
// and from then on writes the secrets of every TLS connection to it: anyone
// who can read that file (libcurl makes it world-readable) can decrypt what
// the client sent, the node key among it. The key log is never wanted here,
// as proxies from the environment are not; libcurl has no option to turn it
// off, so the setting is made empty while libcurl reads it (an empty name
// opens nothing) and put back at once for the programs this one starts.
// Both changes replace the value's pointer in place (the name is there
// already), so a getenv on another thread sees the old or the new value.
CURLcode InitLibcurlWithoutKeyLog() {
  constexpr const char* kKeyLog = "SSLKEYLOGFILE";
  const char* set = std::getenv(kKeyLog);
  if (set == nullptr) return curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::string saved = set;
  if (setenv(kKeyLog, "", 1) != 0) return CURLE_FAILED_INIT;  // never with the key log on
  const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  setenv(kKeyLog, saved.c_str(), 1);
  return rc;
}

// Sets up OpenSSL and libcurl once, before any other use of either. OpenSSL
// is told not to register its exit-time cleanup: telemetry sends run on
// detached threads, and one still in a handshake or a certificate parse when
// the program returns from main would otherwise use freed library state
// (a crash at exit). The operating system reclaims everything instead. This
// must be OpenSSL's first initialisation in the process to take effect.
Status InitTlsLibraries() {
  std::call_once(tls_init_once, [] {
    if (OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_LOAD_SSL_STRINGS |
                             OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                         nullptr) != 1) {
      tls_init_error = "cannot initialise OpenSSL";
    } else if (const CURLcode rc = InitLibcurlWithoutKeyLog(); rc != CURLE_OK) {
      tls_init_error = std::string("cannot initialise libcurl: ") + curl_easy_strerror(rc);
    }
  });
  if (!tls_init_error.empty()) return Fail(tls_init_error);
  return {};
}

struct X509StoreDeleter {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};

// What the TLS layer saw of a connection that libcurl does not tell: whether
// the server ended it with close_notify (libcurl takes a bare end of the TCP
// stream for the end of a body that runs to the end of the connection; only
// this tells the two apart), and how many bytes of records came in, the
// answer's head among them (libcurl counts only body bytes, and a head that
// arrives slowly would look like a stall). Kept with the connection's SSL
// object (freed with it) and shared with the transfer that reads the
// answer, which may outlive the connection.
struct ConnectionNotes {
  std::atomic<bool> close_notify{false};
  std::atomic<std::uint64_t> bytes_in{0};
  // The connection's socket, noted once a transfer on it has ended (libcurl
  // tells it only then): what HoldsUnreadBytes looks at before the
  // connection is used again.
  std::atomic<curl_socket_t> socket{CURL_SOCKET_BAD};
};
using ConnectionNotesRef = std::shared_ptr<ConnectionNotes>;

void FreeConnectionNotes(void*, void* ref, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<ConnectionNotesRef*>(ref);
}

int ConnectionNotesIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, &FreeConnectionNotes);
  return index;
}

// Set on every TLS context of the client: notes a close_notify from the
// server on the connection's notes (if a transfer has attached them).
void OnTlsInfo(const SSL* ssl, int where, int value) {
  if ((where & SSL_CB_READ_ALERT) != SSL_CB_READ_ALERT || (value & 0xff) != SSL3_AD_CLOSE_NOTIFY) {
    return;
  }
  if (auto* ref = static_cast<ConnectionNotesRef*>(SSL_get_ex_data(ssl, ConnectionNotesIndex()))) {
    (*ref)->close_notify = true;
  }
}

// Set on every TLS context of the client: counts the bytes of every record
// read on the connection's notes. A record counts once its header is
// read; only whole records written by the peer are ever read, so a relay on
// the path without the keys cannot make progress by trickling bytes.
void OnTlsMessage(int write_p, int, int content_type, const void* buf, std::size_t len, SSL* ssl,
                  void*) {
  if (write_p != 0 || content_type != SSL3_RT_HEADER || len < SSL3_RT_HEADER_LENGTH) return;
  if (auto* ref = static_cast<ConnectionNotesRef*>(SSL_get_ex_data(ssl, ConnectionNotesIndex()))) {
    const auto* header = static_cast<const unsigned char*>(buf);
    (*ref)->bytes_in += len + ((std::uint64_t{header[3]} << 8) | header[4]);
  }
}

// The notes of the connection that `handle` is reading from, made on
// first use; null when the connection is not there.
ConnectionNotesRef AttachConnectionNotes(CURL* handle) {
  curl_tlssessioninfo* info = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || info == nullptr ||
      info->backend != CURLSSLBACKEND_OPENSSL || info->internals == nullptr) {
    return nullptr;
  }
  SSL* ssl = static_cast<SSL*>(info->internals);
  auto* ref = static_cast<ConnectionNotesRef*>(SSL_get_ex_data(ssl, ConnectionNotesIndex()));
  if (ref == nullptr) {
    ref = new ConnectionNotesRef(std::make_shared<ConnectionNotes>());
    if (SSL_set_ex_data(ssl, ConnectionNotesIndex(), ref) != 1) {
      delete ref;
      return nullptr;
    }
  }
  return *ref;
}

// Collects one exchange's answer. A 1xx interim answer (100 Continue) is
// followed by the real one, whose status line starts the header set again.
struct Transfer {
  CURL* handle = nullptr;
  Response response;
  const Context* context = nullptr;
  std::size_t max_body_bytes = 0;
  // The stall check: it starts once the connection stands (the connect
  // limit covers what comes before) and restarts whenever a byte moves.
  std::chrono::milliseconds stall_timeout{0};
  // The bound of the whole transfer (ExchangeBound), unless the context's
  // deadline comes first; libcurl's own time limit keeps it.
  std::chrono::milliseconds exchange_bound{0};
  std::chrono::steady_clock::time_point started;
  bool connected = false;
  std::uint64_t moved = 0;
  std::chrono::steady_clock::time_point last_move;
  std::size_t header_bytes = 0;
  BodyReading body_reading = BodyReading::kWhole;
  std::string_view method;
  // The status of the head being read, and whether the final (non-1xx)
  // head has arrived whole: a failure after that is the body's.
  int status = 0;
  bool head_done = false;
  // With kSkip, the header callback ended the transfer at the end of the head.
  bool skipped = false;
  // The connection's notes, taken once the connection stands.
  ConnectionNotesRef notes;
  // Why a callback ended the transfer, when one did.
  std::optional<Error> refused;
  // Whether libcurl made a socket for this transfer, and whether the kept
  // connection it took instead held unread bytes (the transfer then ended
  // before anything of the request went out).
  bool new_connection = false;
  bool stale_connection = false;

  // Back to the state before the transfer, for a second one with the same
  // request and limits.
  void StartAgain() {
    Transfer again;
    again.handle = handle;
    again.context = context;
    again.max_body_bytes = max_body_bytes;
    again.stall_timeout = stall_timeout;
    again.body_reading = body_reading;
    again.method = method;
    *this = std::move(again);
  }
};

// The code of a status line ("HTTP/1.1 200 OK"), or 0 when it has none.
int StatusCode(std::string_view line) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  int code = 0;
  for (char c : line.substr(space + 1, 3)) {
    if (c < '0' || c > '9') return 0;
    code = code * 10 + (c - '0');
  }
  return code;
}

// True when the last transfer coding named is "chunked".
bool IsChunked(const std::vector<std::string>& codings) {
  std::string_view last;
  for (const std::string& value : codings) {
    const std::size_t comma = value.rfind(',');
    std::string_view item =
        std::string_view(value).substr(comma == std::string::npos ? 0 : comma + 1);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (!item.empty()) last = item;
  }
  return ascii::EqualsIgnoreCase(last, "chunked");
}

// True when an answer of `status` to `method` has a body, whatever its head
// says.
bool HasBody(int status, std::string_view method) {
  return method != "HEAD" && status >= 200 && status != 204 && status != 304;
}

// True when the answer has a body and neither chunks nor a length frame it,
// so that only the end of the connection ends it.
bool BodyRunsToTheEnd(const Response& response, std::string_view method) {
  if (!HasBody(response.status, method)) return false;
  const Headers& headers = response.headers;
  if (headers.Has("Transfer-Encoding")) return !IsChunked(headers.Values("Transfer-Encoding"));
  return !headers.Has("Content-Length");
}

// Why the Content-Length of an answer cannot frame its body, if it cannot:
// each value 1 to 18 digits (below 10^18, so it fits any integer libcurl
// uses), and all of them the same. libcurl takes a length that overflows
// for no length at all and reads the body to the end of the connection,
// while this code would take the body as framed by its length and so not
// ask for close_notify: a relay on the path could cut the body unseen. The
// same texts as the Windows reader's.
std::optional<Error> BadLength(int status, const Headers& headers, std::string_view method) {
  if (!HasBody(status, method) || headers.Has("Transfer-Encoding") ||
      !headers.Has("Content-Length")) {
    return std::nullopt;
  }
  std::string_view length;
  for (const std::string& value : headers.Values("Content-Length")) {
    std::string_view v = value;  // OnHeader trimmed it
    if (v.empty() || v.size() > 18 ||
        !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return Error("malformed HTTP response: bad Content-Length");
    }
    if (!length.empty() && v != length) {
      return Error("malformed HTTP response: conflicting Content-Length");
    }
    length = v;
  }
  return std::nullopt;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Transfer*>(user);
  // Every header line of the exchange counts, interim answers' too, and
  // the trailers of a chunked body.
  exchange->header_bytes += size * count;
  if (exchange->header_bytes > kMaxHeaderBytes) {
    exchange->refused = HeadersTooLarge();
    return 0;
  }
  // libcurl hands the trailers of a chunked body to this callback as well.
  // They are dropped: only the head frames and describes the answer (a
  // Location sent only as a trailer is not followed, a trailer line that
  // looks like a status line starts no head).
  if (exchange->head_done) return size * count;
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    exchange->response.headers = Headers();
    exchange->status = StatusCode(line);
  } else if (line.empty()) {
    // The end of a head; interim answers (1xx but 101) are followed by
    // another one.
    if (exchange->status >= 200 || exchange->status == 101) {
      if (exchange->body_reading == BodyReading::kSkip) {
        exchange->head_done = true;
        exchange->skipped = true;
        return 0;  // ends the transfer, and with it the connection
      }
      // A head that cannot frame its body fails the request as a whole,
      // whatever the body reading.
      if (std::optional<Error> framing =
              BadLength(exchange->status, exchange->response.headers, exchange->method)) {
        exchange->refused = std::move(framing);
        return 0;
      }
      exchange->head_done = true;
    }
  } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    exchange->response.headers.Add(line.substr(0, colon), value);
  }
  return size * count;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Transfer*>(user);
  std::string& body = exchange->response.body;
  if (size * count > exchange->max_body_bytes - body.size()) {
    exchange->refused = BodyTooLarge(exchange->max_body_bytes);
    return 0;  // ends the transfer
  }
  body.append(data, size * count);
  return size * count;
}

// Called for each socket that libcurl makes for the transfer.
int OnNewSocket(void* user, curl_socket_t, curlsocktype) {
  static_cast<Transfer*>(user)->new_connection = true;
  return CURL_SOCKOPT_OK;
}

// True when the connection that `handle` is about to send on holds bytes
// that nobody asked for yet: in the socket, or read by OpenSSL and not
// taken (a server's answer sent while the connection lay idle, say), or
// when its peer has ended or reset it. libcurl's own check before reusing a
// connection takes a readable byte for a sign of life, and the next answer
// would then be read from those bytes.
bool HoldsUnreadBytes(CURL* handle, const ConnectionNotes& notes) {
  const curl_socket_t fd = notes.socket;
  if (fd != CURL_SOCKET_BAD) {
    char byte;
    if (recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0) return true;  // a byte, or the end
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return true;
  }
  curl_tlssessioninfo* info = nullptr;
  return curl_easy_getinfo(handle, CURLINFO_TLS_SSL_PTR, &info) == CURLE_OK && info != nullptr &&
         info->backend == CURLSSLBACKEND_OPENSSL && info->internals != nullptr &&
         SSL_has_pending(static_cast<SSL*>(info->internals)) == 1;
}

// Called once the connection stands, just before the request goes out. A
// kept connection that holds unread bytes ends the transfer here, before
// any byte of the request has gone out, and is closed rather than kept; the
// request then goes out on a new connection (Exchange). The Windows sender
// drops such a connection as well.
int OnConnected(void* user, char*, char*, int, int) {
  auto* exchange = static_cast<Transfer*>(user);
  exchange->notes = AttachConnectionNotes(exchange->handle);
  if (!exchange->new_connection && exchange->notes &&
      HoldsUnreadBytes(exchange->handle, *exchange->notes)) {
    exchange->stale_connection = true;
    // libcurl closes the connection of a transfer that a callback ended;
    // this says so in as many words (read when the transfer ends).
    curl_easy_setopt(exchange->handle, CURLOPT_FORBID_REUSE, 1L);
    return CURL_PREREQFUNC_ABORT;
  }
  exchange->connected = true;
  if (exchange->notes) exchange->moved = exchange->notes->bytes_in;
  exchange->last_move = std::chrono::steady_clock::now();
  return CURL_PREREQFUNC_OK;
}

// Called about once a second while a transfer runs, and more often while
// bytes flow: a done context or a stall ends the transfer. (libcurl's own
// low-speed check averages over several seconds and would let a stall run
// on well past the limit.) Progress is what went out and every byte of TLS
// records that came in, head and body alike (and the body bytes that libcurl
// counts, should the records not be seen).
int OnProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* exchange = static_cast<Transfer*>(user);
  if (exchange->context != nullptr && exchange->context->IsDone()) return 1;
  if (!exchange->connected) return 0;
  const auto now = std::chrono::steady_clock::now();
  const std::uint64_t moved = static_cast<std::uint64_t>(down) + static_cast<std::uint64_t>(up) +
                              (exchange->notes ? exchange->notes->bytes_in.load() : 0);
  if (moved != exchange->moved) {
    exchange->moved = moved;
    exchange->last_move = now;
  } else if (now - exchange->last_move >= exchange->stall_timeout) {
    exchange->refused = Error(StrFormat("no data moved for %lld ms",
                                        static_cast<long long>(exchange->stall_timeout.count())));
    return 1;
  }
  return 0;
}

// Lines for a libcurl list option (header lines, connect-to entries): a
// curl_slist, a plain public struct that libcurl only reads, whose nodes and
// texts live in two buffers of this object instead of two allocations a
// line. Must outlive the transfer that uses it.
class CurlLines {
 public:
  void Add(std::string_view line) {
    starts_.push_back(text_.size());
    text_.append(line);
    text_ += '\0';
  }
  // The list; null when it is empty. Valid until the next Add.
  curl_slist* get() {
    nodes_.resize(starts_.size());
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      nodes_[i].data = text_.data() + starts_[i];
      nodes_[i].next = i + 1 < nodes_.size() ? &nodes_[i + 1] : nullptr;
    }
    return nodes_.empty() ? nullptr : nodes_.data();
  }

 private:
  std::string text_;
  std::vector<std::size_t> starts_;
  std::vector<curl_slist> nodes_;
};

// The lines of a request: `for_each_field` gives the fields to send
// (NetworkTransport::ForEachWireField), names in canonical form.
template <typename ForEachField>
void AddHeaderLines(CurlLines& lines, ForEachField&& for_each_field) {
  std::string line;
  bool has_accept = false;
  bool has_content_type = false;
  bool has_expect = false;
  for_each_field([&](std::string_view name, std::string_view value) {
    has_accept = has_accept || name == "Accept";
    has_content_type = has_content_type || name == "Content-Type";
    has_expect = has_expect || name == "Expect";
    // "Name;" is libcurl's way to send a header with an empty value;
    // "Name:" would remove the header instead.
    line.assign(name);
    if (value.empty()) {
      line += ';';
    } else {
      line.append(": ").append(value);
    }
    lines.Add(line);
  });
  // libcurl adds "Accept: */*", a form Content-Type to a body and, for
  // larger bodies, "Expect: 100-continue" on its own; the request carries
  // only what it was given.
  if (!has_accept) lines.Add("Accept:");
  if (!has_content_type) lines.Add("Content-Type:");
  if (!has_expect) lines.Add("Expect:");
}

// Tests may send the connection for a host to a loopback port; nothing
// otherwise.
void AddConnectTo([[maybe_unused]] CurlLines& lines, [[maybe_unused]] const Url& url) {
#if defined(GLENT_TEST_HOOKS)
  if (std::optional<int> port = testing::ConnectToPort(url.host)) {
    lines.Add(url.host + "::127.0.0.1:" + std::to_string(*port));
  }
#endif
}

// The method and body: GET and HEAD as such, anything else with the body
// (POST, PUT and PATCH always carry one, empty or not). A pooled handle
// still holds the last request's method options: they go back to a plain
// GET first.
void SetMethod(CurlOptions& options, const Request& request) {
  GLENT_CURL_SET(options, CURLOPT_HTTPGET, 1L);
  GLENT_CURL_SET(options, CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr));
  GLENT_CURL_SET(options, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
  if (request.method == "HEAD") {
    GLENT_CURL_SET(options, CURLOPT_NOBODY, 1L);
  } else if (request.method == "GET" && request.body.empty()) {
    // The plain GET set above.
  } else {
    if (!request.body.empty() || request.method == "POST" || request.method == "PUT" ||
        request.method == "PATCH") {
      GLENT_CURL_SET(options, CURLOPT_POSTFIELDS, request.body.data());
      GLENT_CURL_SET(options, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    }
    if (request.method != "POST") {
      GLENT_CURL_SET(options, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
  }
  // libcurl sends a request again when a reused connection ends before any
  // byte of the answer, POST included, though the server may have acted on
  // it. It never does so on a new connection: a request that may not be
  // repeated gets one.
  GLENT_CURL_SET(options, CURLOPT_FRESH_CONNECT, IsIdempotent(request.method) ? 0L : 1L);
  // Set by OnConnected for a connection that must not be kept.
  GLENT_CURL_SET(options, CURLOPT_FORBID_REUSE, 0L);
}

// The stall limit of the client, and the context's deadline and
// cancellation; the connect limit and the callbacks are connection options
// (SetConnection).
void SetLimits(CurlOptions& options, const ClientOptions& limits, Transfer& exchange) {
  exchange.stall_timeout = limits.stall_timeout;
  GLENT_CURL_SET(options, CURLOPT_PREREQDATA, &exchange);
  GLENT_CURL_SET(options, CURLOPT_XFERINFODATA, &exchange);
  GLENT_CURL_SET(options, CURLOPT_SOCKOPTDATA, &exchange);
  // A peer that keeps sending a little within every stall limit would
  // otherwise hold the transfer for as long as it likes.
  exchange.exchange_bound = ExchangeBound(limits);
  exchange.started = std::chrono::steady_clock::now();
  long long timeout_ms = exchange.exchange_bound.count();
  if (exchange.context != nullptr) {
    if (std::optional<Context::Clock::time_point> deadline = exchange.context->Deadline()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Context::Clock::now());
      timeout_ms = std::min<long long>(timeout_ms, std::max<long long>(left.count(), 1));
    }
  }
  GLENT_CURL_SET(options, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_ms));
}

// The error of a transfer that libcurl ended with `rc`.
Error TransferError(CURLcode rc, const Transfer& exchange, const char* error_text) {
  if (exchange.context != nullptr && exchange.context->IsDone() &&
      rc == CURLE_ABORTED_BY_CALLBACK) {
    return ContextError(*exchange.context);
  }
  if (exchange.refused) return *exchange.refused;
  if (exchange.context != nullptr) {
    // The transfer's own time limit was set from the deadline; libcurl's
    // clock may fire a moment before the context's.
    const std::optional<Context::Clock::time_point> deadline = exchange.context->Deadline();
    if (rc == CURLE_OPERATION_TIMEDOUT && deadline &&
        Context::Clock::now() + std::chrono::milliseconds(100) >= *deadline) {
      return Error("context deadline exceeded", ErrorKind::kDeadlineExceeded);
    }
  }
  // libcurl gives the same code for its connect limit; only the whole
  // transfer's limit has run out once the bound has passed.
  if (rc == CURLE_OPERATION_TIMEDOUT &&
      std::chrono::steady_clock::now() - exchange.started >=
          exchange.exchange_bound - std::chrono::milliseconds(100)) {
    return ExchangeOverBound(exchange.exchange_bound);
  }
  return Error(error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(rc));
}

class CurlTransport final : public NetworkTransport {
 public:
  CurlTransport(CURLSH* share, X509_STORE* anchors, const ClientOptions& options)
      : NetworkTransport(options), share_(share), anchors_(anchors) {}

  // Sets up the share; fails naming the first setting libcurl refused.
  Status Init() {
    CURLSHcode rc = CURLSHE_OK;
    const char* what = "";
    auto set = [&](const char* name, CURLSHcode result) {
      if (rc == CURLSHE_OK && result != CURLSHE_OK) {
        rc = result;
        what = name;
      }
    };
    set("the lock function", curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlTransport::Lock));
    set("the unlock function",
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlTransport::Unlock));
    set("the lock data", curl_share_setopt(share_, CURLSHOPT_USERDATA, this));
    // Connections, name lookups and TLS sessions are reused across the
    // requests of this client (and only this client); cookies are not kept.
    set("sharing connections", curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT));
    set("sharing name lookups", curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS));
    set("sharing TLS sessions",
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION));
    if (rc != CURLSHE_OK) {
      return Fail(StrFormat("libcurl refused %s: %s", what, curl_share_strerror(rc)));
    }
    return {};
  }

  ~CurlTransport() override {
    // The handles go before the share they use.
    pool_.reset();
    curl_share_cleanup(share_);
  }

  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

 protected:
  Result<Response> Exchange(const WireRequest& wire) const override;

 private:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<CurlTransport*>(user)->locks_[Slot(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<CurlTransport*>(user)->locks_[Slot(data)].unlock();
  }
  static std::size_t Slot(curl_lock_data data) {
    return std::min(static_cast<std::size_t>(data), kLockSlots - 1);
  }

  // For every new TLS connection of this client: with pinning, replaces
  // the trust store that libcurl prepared (the system's) with the bundle's
  // certificates; always, notes the server's close_notify (OnTlsInfo) and
  // counts the bytes that come in (OnTlsMessage).
  static CURLcode OnSslContext(CURL*, void* ssl_ctx, void* user) {
    auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
    if (auto* anchors = static_cast<X509_STORE*>(user)) SSL_CTX_set1_cert_store(ctx, anchors);
    SSL_CTX_set_info_callback(ctx, &OnTlsInfo);
    SSL_CTX_set_msg_callback(ctx, &OnTlsMessage);
    return CURLE_OK;
  }

  // Protocol, TLS, proxy, connect limit and callbacks: the same for every
  // request, set once on each new handle.
  void SetConnection(CurlOptions& options) const;

  static constexpr std::size_t kLockSlots = 8;
  CURLSH* const share_;
  const std::unique_ptr<X509_STORE, X509StoreDeleter> anchors_;
  std::array<std::mutex, kLockSlots> locks_;
  // Its connections live in the share.
  mutable std::unique_ptr<CurlHandlePool> pool_ = std::make_unique<CurlHandlePool>();
};

void CurlTransport::SetConnection(CurlOptions& options) const {
  GLENT_CURL_SET(options, CURLOPT_SHARE, share_);
  // The address is already normalised; libcurl must not rewrite it.
  GLENT_CURL_SET(options, CURLOPT_PATH_AS_IS, 1L);
  GLENT_CURL_SET(options, CURLOPT_PROTOCOLS_STR, "https");
  GLENT_CURL_SET(options, CURLOPT_NOSIGNAL, 1L);
  GLENT_CURL_SET(options, CURLOPT_FOLLOWLOCATION, 0L);
  GLENT_CURL_SET(options, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // The body arrives as the server sent it; NetworkTransport decodes gzip.
  GLENT_CURL_SET(options, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  // Direct connections only, whatever the environment says about proxies.
  GLENT_CURL_SET(options, CURLOPT_PROXY, "");
  GLENT_CURL_SET(options, CURLOPT_NOPROXY, "*");

  GLENT_CURL_SET(options, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  GLENT_CURL_SET(options, CURLOPT_SSL_VERIFYPEER, 1L);
  GLENT_CURL_SET(options, CURLOPT_SSL_VERIFYHOST, 2L);
  if (anchors_) {
    // The system's CA file and folder are not even loaded (that alone costs
    // milliseconds per connection); the context gets the bundle's store.
    GLENT_CURL_SET(options, CURLOPT_CAINFO, nullptr);
    GLENT_CURL_SET(options, CURLOPT_CAPATH, nullptr);
  }
  GLENT_CURL_SET(options, CURLOPT_SSL_CTX_FUNCTION, &CurlTransport::OnSslContext);
  GLENT_CURL_SET(options, CURLOPT_SSL_CTX_DATA, anchors_.get());

  // Name lookup, connect and TLS handshake together.
  GLENT_CURL_SET(options, CURLOPT_CONNECTTIMEOUT_MS,
                 static_cast<long>(std::max<long long>(options_.connect_timeout.count(), 1)));
  GLENT_CURL_SET(options, CURLOPT_PREREQFUNCTION, &OnConnected);
  GLENT_CURL_SET(options, CURLOPT_SOCKOPTFUNCTION, &OnNewSocket);
  GLENT_CURL_SET(options, CURLOPT_NOPROGRESS, 0L);
  GLENT_CURL_SET(options, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  GLENT_CURL_SET(options, CURLOPT_HEADERFUNCTION, &OnHeader);
  GLENT_CURL_SET(options, CURLOPT_WRITEFUNCTION, &OnBody);
}

Result<Response> CurlTransport::Exchange(const WireRequest& wire) const {
  CurlLines headers;
  AddHeaderLines(headers, [&](auto&& field) { ForEachWireField(wire, field); });
  CurlLines connect_to;
  AddConnectTo(connect_to, wire.url);

  const CurlHandlePool::Lease lease = pool_->Acquire();
  CURL* const handle = lease.handle;
  if (handle == nullptr) return Fail("cannot start a transfer");
  // Declared after everything the handle points at, so the handle goes
  // back (and its pointers are cleared) before those die.
  char error_text[CURL_ERROR_SIZE] = {};
  Transfer exchange;
  exchange.max_body_bytes = options_.max_body_bytes;
  exchange.body_reading = wire.request.body_reading;
  exchange.method = wire.request.method;
  exchange.handle = handle;
  if (wire.request.context) exchange.context = &*wire.request.context;
  const std::string url = wire.url.String();
  // A handle whose options were not all taken is closed, not pooled: it
  // could hold a mix of this request's options and the last one's.
  struct Releaser {
    CurlHandlePool& pool;
    CURL* handle;
    bool discard = false;
    ~Releaser() { discard ? pool.Discard(handle) : pool.Release(handle); }
  } releaser{*pool_, handle};

  CurlOptions options(handle);
  if (lease.fresh) SetConnection(options);
  GLENT_CURL_SET(options, CURLOPT_URL, url.c_str());
  GLENT_CURL_SET(options, CURLOPT_HTTPHEADER, headers.get());
  GLENT_CURL_SET(options, CURLOPT_CONNECT_TO, connect_to.get());
  GLENT_CURL_SET(options, CURLOPT_ERRORBUFFER, error_text);
  SetLimits(options, options_, exchange);
  GLENT_CURL_SET(options, CURLOPT_HEADERDATA, &exchange);
  GLENT_CURL_SET(options, CURLOPT_WRITEDATA, &exchange);
  SetMethod(options, wire.request);
  if (Status set = options.status(); !set) {
    releaser.discard = true;
    return Fail(std::move(set.error()));
  }

  CURLcode rc = curl_easy_perform(handle);
  if (exchange.stale_connection) {
    // Nothing of the request went out on that connection, which is closed
    // now: once more, on a new one.
    exchange.StartAgain();
    error_text[0] = '\0';
    CurlOptions again(handle);
    GLENT_CURL_SET(again, CURLOPT_FRESH_CONNECT, 1L);
    GLENT_CURL_SET(again, CURLOPT_FORBID_REUSE, 0L);
    SetLimits(again, options_, exchange);
    if (Status set = again.status(); !set) {
      releaser.discard = true;
      return Fail(std::move(set.error()));
    }
    rc = curl_easy_perform(handle);
  }
  if (exchange.notes) {
    // Only now does libcurl name the socket; it is CURL_SOCKET_BAD when the
    // connection was not kept.
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK) {
      exchange.notes->socket = socket;
    }
  }
  exchange.response.status = exchange.status;
  std::optional<Error> failure;
  if (rc != CURLE_OK && !exchange.skipped) failure = TransferError(rc, exchange, error_text);
  // libcurl ends such a body at any end of the TCP stream. Only the
  // server's close_notify proves it whole: a bare close or a reset may come
  // from anyone on the path.
  if (exchange.head_done && !exchange.skipped &&
      BodyRunsToTheEnd(exchange.response, wire.request.method) &&
      ((rc == CURLE_OK && !(exchange.notes && exchange.notes->close_notify)) ||
       rc == CURLE_RECV_ERROR)) {
    failure = BodyCutShort();
  }
  if (failure) {
    if (!exchange.head_done || wire.request.body_reading != BodyReading::kReportFailure) {
      return Fail(std::move(*failure));
    }
    exchange.response.body.clear();
    exchange.response.body_error = std::move(*failure);
  }
  return std::move(exchange.response);
}

// The certificates of pinned bundles, decoded, and the trust store of the
// last bundle. Callers make a client per operation, mostly from the same
// bundle file, and decoding its certificates (OpenSSL 3 decodes every public
// key through its provider framework) costs more than the rest of making a
// client. Everything is keyed by the exact DER bytes, never by the file: a
// bundle that changed gets a store of its own. Bounded: at most
// kMaxCachedDerBytes of decoded certificates (all dropped when a new one
// would pass that) and one store.
class AnchorCache {
 public:
  // True when `der` is one whole X.509 certificate; keeps it decoded.
  bool Accepts(std::string_view der) {
    std::lock_guard lock(mu_);
    return Decoded(der) != nullptr;
  }

  // A new reference to a store that trusts exactly `anchors` (those that
  // decode; the caller has checked them); null when OpenSSL cannot make one.
  X509_STORE* StoreFor(const TrustAnchors& anchors) {
    std::lock_guard lock(mu_);
    if (store_ == nullptr || store_anchors_ != anchors) {
      X509_STORE* store = X509_STORE_new();
      if (store == nullptr) return nullptr;
      // Every bundle certificate is an anchor of its own, intermediates
      // too: a chain is good once it reaches any of them.
      X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
      for (const std::string& der : anchors) {
        if (X509* cert = Decoded(der)) X509_STORE_add_cert(store, cert);  // takes a reference
      }
      if (store_ != nullptr) X509_STORE_free(store_);
      store_ = store;
      store_anchors_ = anchors;
    }
    // Every client shares the store; OpenSSL locks it where verification
    // reads it, and nobody adds to it once it is made.
    X509_STORE_up_ref(store_);
    return store_;
  }

  // The bytes of the certificates kept decoded.
  std::size_t DecodedBytes() {
    std::lock_guard lock(mu_);
    return decoded_bytes_;
  }

 private:
  static constexpr std::size_t kMaxCachedDerBytes = 4 * 1024 * 1024;

  // The decoded certificate of `der`, or null when it is not one whole
  // certificate. Under mu_.
  X509* Decoded(std::string_view der) {
    if (auto it = decoded_.find(der); it != decoded_.end()) return it->second;
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (cert == nullptr) return nullptr;
    if (p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
      X509_free(cert);
      return nullptr;
    }
    if (decoded_bytes_ + der.size() > kMaxCachedDerBytes) {
      for (auto& [_, old] : decoded_) X509_free(old);
      decoded_.clear();
      decoded_bytes_ = 0;
    }
    decoded_.emplace(std::string(der), cert);
    decoded_bytes_ += der.size();
    return cert;
  }

  std::mutex mu_;
  std::map<std::string, X509*, std::less<>> decoded_;
  std::size_t decoded_bytes_ = 0;
  TrustAnchors store_anchors_;
  X509_STORE* store_ = nullptr;
};

// Never destroyed: a telemetry send on a detached thread may still be
// making a client when the program leaves main.
AnchorCache& TheAnchorCache() {
  static auto* const cache = new AnchorCache;
  return *cache;
}

}  // namespace

bool IsX509Certificate(std::string_view der) {
  if (!InitTlsLibraries()) return false;
  return TheAnchorCache().Accepts(der);
}

Result<std::unique_ptr<NetworkTransport>> MakeNetworkTransport(std::optional<TrustAnchors> anchors,
                                                               const ClientOptions& options) {
  if (Status s = InitTlsLibraries(); !s) return Fail(std::move(s.error()));

  std::unique_ptr<X509_STORE, X509StoreDeleter> store;
  if (anchors) {
    store.reset(TheAnchorCache().StoreFor(*anchors));
    if (!store) return Fail("cannot make a certificate store");
  }
  CURLSH* share = curl_share_init();
  if (share == nullptr) return Fail("cannot make a connection pool");
  auto transport = std::make_unique<CurlTransport>(share, store.release(), options);
  if (Status s = transport->Init(); !s) return Fail(std::move(s.error()));
  return transport;
}

}  // namespace glent::helpers::http_internal

#if defined(GLENT_TEST_HOOKS)
namespace glent::helpers::testing {
std::size_t CachedAnchorBytes() { return http_internal::TheAnchorCache().DecodedBytes(); }
}  // namespace glent::helpers::testing
#endif
