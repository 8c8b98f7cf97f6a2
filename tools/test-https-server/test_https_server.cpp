#include "test_https_server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "scripted_peer.h"
#include "scripted_tls_server.h"

namespace glent::test_server {
namespace {

// Routes, answered by every server:
//   /echo                 the request as JSON: server, method, target,
//                         headers (name -> values), body, remote_port
//   /redirect?n=N&code=C&form=F&require=H
//                         N redirects with status C (default 302) before an
//                         echo; F is the Location form: path (default),
//                         relative, absolute or scheme (scheme-relative).
//                         With H, a hop that lacks header H answers 400.
//   /to-http?marker=M     302 to the plain http server's /echo?plain-M
//   /bounce?via=H1,H2,...&marker=M
//                         302 to https://H1/bounce?via=H2,...&marker=M (the
//                         port kept), an echo once via is empty: a redirect
//                         chain across hosts, each hop in the request log
//   /gzip                 GzipBodyText(), gzip-encoded when the request
//                         accepts gzip (header X-Gzipped tells)
//   /hang?ms=N            answers after N ms (at most 30 s)
//   /stall-body?ms=N      a 100,000-byte body whose first 1,000 bytes come
//                         at once and the rest after N ms (at most 30 s)
//   /endless              a chunked body that never ends (until the client
//                         goes away or 8 GiB have gone out)
//   /aia-issuer           the aia server's issuer (the intermediate CA), DER
//   /gzip-bomb            GzipBombBody(): about 1 MiB of gzip that inflates
//                         to 1 GiB of zeros, sent as Content-Encoding gzip
//   /status?code=N        answers with status N
//   /seen?marker=M        "yes" when any server received a request whose
//                         target holds M, else "no"
//   /received?marker=M    a JSON array of the requests (as /echo describes
//                         them) that any server received whose body holds
//                         M, oldest first: what a client posted elsewhere
//                         (telemetry posts to a path with no route here)
//   /                     200 "ok", unless an answer was set for it
//   /answer               POST {"path", "status", "body"}: sets the answer
//                         for GET of that path (Servers::SetAnswer), for
//                         test programs in another process
//   /requests?path=P      JSON array of the requests received for path P
//                         (Servers::RequestsTo)
// A path with an answer set gets that answer before any route above.

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

bool AddExtension(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str());
  if (ext == nullptr) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// True when the certificate's ECDSA signature has an r and an s of 32 bytes
// each, as P-256 values without leading zero bytes.
bool HasFullLengthSignature(X509* cert) {
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, cert);
  if (signature == nullptr) return false;
  const unsigned char* der = ASN1_STRING_get0_data(signature);
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &der, ASN1_STRING_length(signature));
  if (sig == nullptr) return false;
  const bool full =
      BN_num_bytes(ECDSA_SIG_get0_r(sig)) == 32 && BN_num_bytes(ECDSA_SIG_get0_s(sig)) == 32;
  ECDSA_SIG_free(sig);
  return full;
}

// A certificate for `key`, issued by `issuer` (self-signed when null).
// With `issuer_url`, it names there where its issuer's certificate can be
// fetched (Authority Information Access, caIssuers).
Cert MakeCertificate(EVP_PKEY* key, const std::string& common_name, X509* issuer,
                     EVP_PKEY* issuer_key, bool is_ca, const std::string& alt_names,
                     const std::string& issuer_url = "") {
  Cert cert(X509_new());
  if (!cert) return nullptr;
  X509_set_version(cert.get(), 2);
  BIGNUM* serial = BN_new();
  BN_rand(serial, 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
  BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()));
  BN_free(serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Glent Test"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);

  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
  bool ok = AddExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash") &&
            AddExtension(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always");
  if (is_ca) {
    ok = ok && AddExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:TRUE") &&
         AddExtension(cert.get(), &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    ok = ok && AddExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE") &&
         AddExtension(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature") &&
         AddExtension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth") &&
         AddExtension(cert.get(), &ctx, NID_subject_alt_name, alt_names);
  }
  if (!issuer_url.empty()) {
    ok = ok && AddExtension(cert.get(), &ctx, NID_info_access, "caIssuers;URI:" + issuer_url);
  }
  if (!ok) return nullptr;
  // Wine's certificate chain check fails an ECDSA signature whose r or s is
  // shorter than the curve's 32 bytes (about one signature in 128): the
  // Windows tests then see a good chain refused. ECDSA signs with a fresh
  // random number each time, so signing again gives full-length values.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) == 0) {
      return nullptr;
    }
    if (HasFullLengthSignature(cert.get())) return cert;
  }
  return nullptr;
}

std::string ToPem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

Cert ReadCertificate(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return nullptr;
  Cert cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  return cert;
}

Key ReadKey(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return nullptr;
  Key key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  return key;
}

std::string GzipBodyText() {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "glent gzip line " + std::to_string(i) + "\n";
  return text;
}

std::string Gzip(const std::string& data) {
  z_stream stream{};
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// 1,024 gzip members of 1 MiB of zeros each: about 1 MiB that inflates to
// 1 GiB. Made once, on first use.
const std::string& GzipBombBody() {
  static const std::string body = [] {
    const std::string member = Gzip(std::string(std::size_t{1} << 20, '\0'));
    std::string out;
    out.reserve(member.size() * 1024);
    for (int i = 0; i < 1024; ++i) out += member;
    return out;
  }();
  return body;
}

// What every server shares: the request log and the plain server's port.
struct Shared {
  std::mutex mu;
  std::vector<std::string> targets;
  std::vector<nlohmann::json> requests;  // Describe() of each, for /received
  std::atomic<long long> last_request_ms{0};
  std::atomic<bool> stopping{false};
  int plain_port = 0;
  std::string intermediate_der;  // served at /aia-issuer
  struct Answer {
    int status = 200;
    std::string body;
  };
  std::map<std::string, Answer> answers;  // guarded by mu
};

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int IntParam(const httplib::Request& req, const char* name, int fallback) {
  if (!req.has_param(name)) return fallback;
  try {
    return std::stoi(req.get_param_value(name));
  } catch (...) {
    return fallback;
  }
}

nlohmann::json Describe(const std::string& server, const httplib::Request& req) {
  nlohmann::json headers = nlohmann::json::object();
  for (const auto& [name, value] : req.headers) {
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT") {
      continue;  // the library's own notes, not sent by the client
    }
    headers[name].push_back(value);
  }
  return {{"server", server},   {"method", req.method}, {"target", req.target},
          {"headers", headers}, {"body", req.body},     {"remote_port", req.remote_port}};
}

void Echo(const std::string& server, const httplib::Request& req, httplib::Response& res) {
  res.set_content(
      Describe(server, req).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
      "application/json");
}

std::string RequestsTo(Shared& shared, const std::string& path) {
  nlohmann::json found = nlohmann::json::array();
  std::lock_guard lock(shared.mu);
  for (const nlohmann::json& seen : shared.requests) {
    const std::string& target = seen["target"].get_ref<const std::string&>();
    if (target.substr(0, target.find('?')) == path) found.push_back(seen);
  }
  return found.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void Handle(Shared& shared, const std::string& server, const httplib::Request& req,
            httplib::Response& res) {
  shared.last_request_ms = NowMs();
  if (req.path != "/seen" && req.path != "/received" && req.path != "/requests" &&
      req.path != "/answer") {
    std::lock_guard lock(shared.mu);
    shared.targets.push_back(req.target);
    shared.requests.push_back(Describe(server, req));
  }
  {
    std::lock_guard lock(shared.mu);
    if (auto it = shared.answers.find(req.path); it != shared.answers.end()) {
      res.status = it->second.status;
      res.set_content(it->second.body, "application/json");
      return;
    }
  }

  if (req.path == "/") {
    res.set_content("ok", "text/plain");
  } else if (req.path == "/answer") {
    const nlohmann::json a = nlohmann::json::parse(req.body, nullptr, false);
    if (!a.is_object() || !a.contains("path") || !a["path"].is_string()) {
      res.status = 400;
      return;
    }
    std::lock_guard lock(shared.mu);
    shared.answers[a["path"].get<std::string>()] = {a.value("status", 200), a.value("body", "")};
    res.set_content("set", "text/plain");
  } else if (req.path == "/requests") {
    res.set_content(RequestsTo(shared, req.get_param_value("path")), "application/json");
  } else if (req.path == "/echo") {
    Echo(server, req, res);
  } else if (req.path == "/redirect") {
    const std::string require = req.get_param_value("require");
    if (!require.empty() && !req.has_header(require.c_str())) {
      res.status = 400;
      res.set_content("missing header " + require, "text/plain");
      return;
    }
    const int remaining = IntParam(req, "n", 0);
    if (remaining <= 0) {
      Echo(server, req, res);
      return;
    }
    const std::string form = req.get_param_value("form");
    const std::string next = "redirect?n=" + std::to_string(remaining - 1) +
                             "&code=" + std::to_string(IntParam(req, "code", 302)) +
                             "&form=" + form + "&require=" + require;
    const std::string host = req.get_header_value("Host");
    std::string location = "/" + next;
    if (form == "relative") location = next;
    if (form == "absolute") location = "https://" + host + "/" + next;
    if (form == "scheme") location = "//" + host + "/" + next;
    res.status = IntParam(req, "code", 302);
    res.set_header("Location", location);
  } else if (req.path == "/to-http") {
    res.status = 302;
    res.set_header("Location", "http://127.0.0.1:" + std::to_string(shared.plain_port) +
                                   "/echo?plain-" + req.get_param_value("marker"));
  } else if (req.path == "/bounce") {
    const std::string via = req.get_param_value("via");
    if (via.empty()) {
      Echo(server, req, res);
      return;
    }
    const std::size_t comma = via.find(',');
    const std::string next = via.substr(0, comma);
    const std::string rest = comma == std::string::npos ? "" : via.substr(comma + 1);
    const std::string host = req.get_header_value("Host");
    const std::size_t colon = host.rfind(':');
    const std::string port = colon == std::string::npos ? "" : host.substr(colon);
    res.status = 302;
    res.set_header("Location", "https://" + next + port + "/bounce?via=" + rest +
                                   "&marker=" + req.get_param_value("marker"));
  } else if (req.path == "/gzip") {
    const bool gzip = req.get_header_value("Accept-Encoding").find("gzip") != std::string::npos;
    res.set_header("X-Gzipped", gzip ? "yes" : "no");
    if (gzip) {
      res.set_header("Content-Encoding", "gzip");
      res.set_content(Gzip(GzipBodyText()), "application/octet-stream");
    } else {
      res.set_content(GzipBodyText(), "application/octet-stream");
    }
  } else if (req.path == "/hang") {
    // In small steps, so that stopping the servers does not wait for it.
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(std::clamp(IntParam(req, "ms", 5000), 0, 30000));
    while (!shared.stopping && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    res.set_content("late", "text/plain");
  } else if (req.path == "/stall-body") {
    const auto pause = std::chrono::milliseconds(std::clamp(IntParam(req, "ms", 5000), 0, 30000));
    constexpr std::size_t kSize = 100000;
    constexpr std::size_t kFirst = 1000;
    res.set_content_provider(
        kSize, "application/octet-stream",
        [&shared, pause](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          if (offset == 0) return sink.write(std::string(kFirst, 'a').data(), kFirst);
          const auto until = std::chrono::steady_clock::now() + pause;
          while (!shared.stopping && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
          const std::string rest(kSize - kFirst, 'b');
          return sink.write(rest.data(), rest.size());
        });
  } else if (req.path == "/endless") {
    res.set_chunked_content_provider("application/octet-stream",
                                     [&shared](std::size_t offset, httplib::DataSink& sink) {
                                       static const std::string chunk(1 << 16, 'e');
                                       if (shared.stopping || offset >= (std::size_t{8} << 30))
                                         return false;
                                       return sink.write(chunk.data(), chunk.size());
                                     });
  } else if (req.path == "/aia-issuer") {
    res.set_content(shared.intermediate_der, "application/pkix-cert");
  } else if (req.path == "/gzip-bomb") {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(GzipBombBody(), "application/octet-stream");
  } else if (req.path == "/status") {
    res.status = IntParam(req, "code", 200);
    res.set_content("status " + std::to_string(res.status), "text/plain");
  } else if (req.path == "/seen") {
    const std::string marker = req.get_param_value("marker");
    bool seen = false;
    {
      std::lock_guard lock(shared.mu);
      seen = !marker.empty() &&
             std::any_of(shared.targets.begin(), shared.targets.end(),
                         [&](const std::string& t) { return t.find(marker) != std::string::npos; });
    }
    res.set_content(seen ? "yes" : "no", "text/plain");
  } else if (req.path == "/received") {
    const std::string marker = req.get_param_value("marker");
    nlohmann::json found = nlohmann::json::array();
    if (!marker.empty()) {
      std::lock_guard lock(shared.mu);
      for (const nlohmann::json& seen : shared.requests) {
        if (seen["body"].get_ref<const std::string&>().find(marker) != std::string::npos) {
          found.push_back(seen);
        }
      }
    }
    res.set_content(found.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                    "application/json");
  } else {
    res.status = 404;
    res.set_content("not found", "text/plain");
  }
}

class ServersImpl final : public Servers {
 public:
  ~ServersImpl() override {
    shared_.stopping = true;
    scripted_.reset();
    closing_.reset();
    for (auto& server : servers_) server->stop();
    for (auto& thread : threads_) thread.join();
    if (silent_fd_ >= 0) close(silent_fd_);
  }

  Status Init(const Options& options) {
    Key ca_key(EVP_EC_gen("P-256"));
    Key other_key(EVP_EC_gen("P-256"));
    Key intermediate_key(EVP_EC_gen("P-256"));
    Key not_ca_key(EVP_EC_gen("P-256"));
    Key self_key(EVP_EC_gen("P-256"));
    leaf_key_.reset(EVP_EC_gen("P-256"));
    if (!ca_key || !other_key || !intermediate_key || !not_ca_key || !self_key || !leaf_key_) {
      return Fail("cannot make keys");
    }

    Cert ca = MakeCertificate(ca_key.get(), "Glent Test Root CA", nullptr, nullptr, true, "");
    Cert other = MakeCertificate(other_key.get(), "Other Test Root CA", nullptr, nullptr, true, "");
    if (!ca || !other) return Fail("cannot make CA certificates");
    if (!options.ca_cert_pem.empty() || !options.ca_key_pem.empty()) {
      ca = ReadCertificate(options.ca_cert_pem);
      ca_key = ReadKey(options.ca_key_pem);
      if (!ca || !ca_key) return Fail("cannot read the given CA certificate and key");
    }
    ca_pem_ = ToPem(ca.get());
    other_ca_pem_ = ToPem(other.get());

    std::string names = "DNS:localhost,IP:127.0.0.1";
    for (const std::string& name : options.names) names += ",DNS:" + name;
    const std::string first = options.names.empty() ? "localhost" : options.names.front();
    good_cert_ = MakeCertificate(leaf_key_.get(), first, ca.get(), ca_key.get(), false, names);
    other_cert_ =
        MakeCertificate(leaf_key_.get(), first, other.get(), other_key.get(), false, names);
    wrong_cert_ = MakeCertificate(leaf_key_.get(), options.wrong_name, ca.get(), ca_key.get(),
                                  false, "DNS:" + options.wrong_name);
    if (!good_cert_ || !other_cert_ || !wrong_cert_) return Fail("cannot make server certificates");

    // Chains of three: leaf, a certificate in between, the test CA.
    intermediate_ = MakeCertificate(intermediate_key.get(), "Glent Test Intermediate CA", ca.get(),
                                    ca_key.get(), true, "");
    not_ca_ = MakeCertificate(not_ca_key.get(), "Glent Test Not A CA", ca.get(), ca_key.get(),
                              false, "DNS:not-a-ca.test.invalid");
    if (!intermediate_ || !not_ca_) return Fail("cannot make intermediate certificates");
    intermediate_pem_ = ToPem(intermediate_.get());
    chain_cert_ = MakeCertificate(leaf_key_.get(), first, intermediate_.get(),
                                  intermediate_key.get(), false, names);
    non_ca_chain_cert_ =
        MakeCertificate(leaf_key_.get(), first, not_ca_.get(), not_ca_key.get(), false, names);
    self_signed_cert_ = MakeCertificate(self_key.get(), first, nullptr, nullptr, false, names);
    if (!chain_cert_ || !non_ca_chain_cert_ || !self_signed_cert_) {
      return Fail("cannot make chained certificates");
    }

    Result<int> good = StartTls("good", good_cert_.get(), false);
    Result<int> other_ca = StartTls("other_ca", other_cert_.get(), false);
    Result<int> wrong = StartTls("wrong_host", wrong_cert_.get(), false);
    Result<int> tls11 = StartTls("tls11", good_cert_.get(), true);
    Result<int> chain = StartTls("chain", chain_cert_.get(), false, intermediate_.get());
    Result<int> non_ca_chain =
        StartTls("non_ca_chain", non_ca_chain_cert_.get(), false, not_ca_.get());
    Result<int> self_signed =
        StartTls("self_signed", self_signed_cert_.get(), false, nullptr, self_key.get());
    for (const Result<int>* started :
         {&good, &other_ca, &wrong, &tls11, &chain, &non_ca_chain, &self_signed}) {
      if (!*started) return std::unexpected(started->error());
    }
    self_key_ = std::move(self_key);
    ports_ = {*good, *other_ca, *wrong, *tls11, 0, *chain, *non_ca_chain, *self_signed, 0};
    Result<int> silent = StartSilent();
    if (!silent) return std::unexpected(silent.error());
    ports_.silent = *silent;
    Result<std::unique_ptr<ScriptedPeer>> scripted =
        ScriptedPeer::Start(good_cert_.get(), leaf_key_.get(), [this](nlohmann::json request) {
          shared_.last_request_ms = NowMs();
          std::lock_guard lock(shared_.mu);
          shared_.targets.push_back(request["target"]);
          shared_.requests.push_back(std::move(request));
        });
    if (!scripted) return std::unexpected(scripted.error());
    scripted_ = std::move(*scripted);
    ports_.scripted = scripted_->port();
    Result<std::unique_ptr<ScriptedTlsServer>> closing =
        ScriptedTlsServer::Start(good_cert_.get(), leaf_key_.get());
    if (!closing) return std::unexpected(closing.error());
    closing_ = std::move(*closing);
    ports_.closing = closing_->port();

    auto plain = std::make_unique<httplib::Server>();
    Result<int> plain_port = Run("plain", std::move(plain));
    if (!plain_port) return std::unexpected(plain_port.error());
    ports_.plain = *plain_port;
    shared_.plain_port = *plain_port;

    // Signed by the intermediate, which it does not send but names (AIA)
    // on the plain server.
    unsigned char* der = nullptr;
    const int der_size = i2d_X509(intermediate_.get(), &der);
    if (der_size <= 0) return Fail("cannot encode the intermediate CA");
    shared_.intermediate_der.assign(reinterpret_cast<const char*>(der), der_size);
    OPENSSL_free(der);
    aia_cert_ =
        MakeCertificate(leaf_key_.get(), first, intermediate_.get(), intermediate_key.get(), false,
                        names, "http://127.0.0.1:" + std::to_string(*plain_port) + "/aia-issuer");
    if (!aia_cert_) return Fail("cannot make the AIA certificate");
    Result<int> aia = StartTls("aia", aia_cert_.get(), false);
    if (!aia) return std::unexpected(aia.error());
    ports_.aia = *aia;
    shared_.last_request_ms = NowMs();
    return {};
  }

  const Ports& ports() const override { return ports_; }
  const std::string& ca_pem() const override { return ca_pem_; }
  const std::string& other_ca_pem() const override { return other_ca_pem_; }
  const std::string& intermediate_pem() const override { return intermediate_pem_; }

  std::string StateText() const override {
    return "good_port=" + std::to_string(ports_.good) + "\n" +
           "other_ca_port=" + std::to_string(ports_.other_ca) + "\n" +
           "wrong_host_port=" + std::to_string(ports_.wrong_host) + "\n" +
           "tls11_port=" + std::to_string(ports_.tls11) + "\n" +
           "plain_port=" + std::to_string(ports_.plain) + "\n" +
           "chain_port=" + std::to_string(ports_.chain) + "\n" +
           "non_ca_chain_port=" + std::to_string(ports_.non_ca_chain) + "\n" +
           "self_signed_port=" + std::to_string(ports_.self_signed) + "\n" +
           "silent_port=" + std::to_string(ports_.silent) + "\n" +
           "scripted_port=" + std::to_string(ports_.scripted) + "\n" +
           "aia_port=" + std::to_string(ports_.aia) + "\n" +
           "closing_port=" + std::to_string(ports_.closing) + "\n";
  }

  double IdleSeconds() const override {
    return static_cast<double>(NowMs() - shared_.last_request_ms.load()) / 1000.0;
  }

  void SetAnswer(const std::string& path, int status, const std::string& body) override {
    std::lock_guard lock(shared_.mu);
    shared_.answers[path] = {status, body};
  }

  std::string RequestsTo(const std::string& path) const override {
    return glent::test_server::RequestsTo(shared_, path);
  }

 private:
  // `extra` is sent after the leaf; `own_key` replaces the shared leaf key.
  Result<int> StartTls(const std::string& name, X509* cert, bool tls11_only, X509* extra = nullptr,
                       EVP_PKEY* own_key = nullptr) {
    EVP_PKEY* key = own_key != nullptr ? own_key : leaf_key_.get();
    auto server =
        std::make_unique<httplib::SSLServer>([cert, key, tls11_only, extra](SSL_CTX& ctx) {
          if (SSL_CTX_use_certificate(&ctx, cert) != 1) return false;
          if (SSL_CTX_use_PrivateKey(&ctx, key) != 1) return false;
          if (extra != nullptr && SSL_CTX_add1_chain_cert(&ctx, extra) != 1) return false;
          if (tls11_only) {
            // Old protocol versions need security level 0 in OpenSSL 3.
            SSL_CTX_set_security_level(&ctx, 0);
            SSL_CTX_set_cipher_list(&ctx, "DEFAULT:@SECLEVEL=0");
            SSL_CTX_set_min_proto_version(&ctx, TLS1_1_VERSION);
            SSL_CTX_set_max_proto_version(&ctx, TLS1_1_VERSION);
          } else {
            SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
          }
          return true;
        });
    if (!server->is_valid()) return Fail("cannot set up the TLS server " + name);
    return Run(name, std::move(server));
  }

  Result<int> Run(const std::string& name, std::unique_ptr<httplib::Server> server) {
    server->set_keep_alive_max_count(1000);
    // Headers and body go out in separate writes; without this, Nagle's
    // algorithm and the peer's delayed acknowledgement add 40 ms to every
    // answer on a kept-alive connection.
    server->set_tcp_nodelay(true);
    // Routes are matched in Handle; the library's method handlers read the
    // request body before calling it (HEAD goes to the GET handler).
    const httplib::Server::Handler handler = [this, name](const httplib::Request& req,
                                                          httplib::Response& res) {
      Handle(shared_, name, req, res);
    };
    const char* const all = R"(/.*)";
    server->Get(all, handler);
    server->Post(all, handler);
    server->Put(all, handler);
    server->Patch(all, handler);
    server->Delete(all, handler);
    server->Options(all, handler);
    const int port = server->bind_to_any_port("127.0.0.1");
    if (port <= 0) return Fail("cannot bind the server " + name);
    httplib::Server* raw = server.get();
    servers_.push_back(std::move(server));
    threads_.emplace_back([raw] { raw->listen_after_bind(); });
    // stop() only ends a server that is already running; wait for that so
    // that the destructor can never miss one.
    for (int i = 0; i < 5000 && !raw->is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return port;
  }

  // Accepts connections and keeps them open without a word, until the
  // servers stop.
  Result<int> StartSilent() {
    silent_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (silent_fd_ < 0) return Fail("cannot make the silent server's socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(silent_fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(silent_fd_, 64) != 0 ||
        getsockname(silent_fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return Fail("cannot bind the silent server");
    }
    threads_.emplace_back([this] {
      std::vector<int> accepted;
      while (!shared_.stopping) {
        pollfd wait{silent_fd_, POLLIN, 0};
        if (poll(&wait, 1, 50) == 1) {
          const int fd = accept(silent_fd_, nullptr, nullptr);
          if (fd >= 0) accepted.push_back(fd);
        }
      }
      for (int fd : accepted) close(fd);
    });
    return static_cast<int>(ntohs(address.sin_port));
  }

  mutable Shared shared_;
  std::unique_ptr<ScriptedPeer> scripted_;  // reports to shared_
  Key leaf_key_, self_key_;
  Cert good_cert_, other_cert_, wrong_cert_;
  Cert intermediate_, not_ca_, chain_cert_, non_ca_chain_cert_, self_signed_cert_, aia_cert_;
  int silent_fd_ = -1;
  std::unique_ptr<ScriptedTlsServer> closing_;
  std::string ca_pem_, other_ca_pem_, intermediate_pem_;
  Ports ports_;
  std::vector<std::unique_ptr<httplib::Server>> servers_;
  std::vector<std::thread> threads_;
};

}  // namespace

Result<std::unique_ptr<Servers>> Servers::Start(const Options& options) {
  auto servers = std::make_unique<ServersImpl>();
  if (Status s = servers->Init(options); !s) return std::unexpected(s.error());
  return servers;
}

}  // namespace glent::test_server
