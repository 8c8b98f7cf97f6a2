// The HTTP client against real TLS servers on loopback. The same cases run
// on both backends: libcurl + OpenSSL on the host, Schannel + CryptoAPI
// under Wine. Requests name the real agent API hosts; the connect-to test hook
// sends the connection to the loopback server, so certificates are checked
// against the real names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "internal/helpers/filesystem.h"
#include "internal/http/agent_api.h"
#include "internal/http/http.h"
#include "internal/http/http_testing.h"
#include "internal/http/pem.h"
#include "internal/http/tests/test_server.h"
#include "internal/http/transport.h"
#include "internal/regions/endpoints.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace glent::helpers {
namespace {

using http_test::Servers;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kHost = regions::OsqueryURL(regions::Region());

std::string UrlOf(const std::string& target) { return "https://" + kHost + target; }

// A marker unique to this request, so a test can ask the servers afterwards
// whether it arrived even while other test programs use the same servers.
std::string NewMarker() {
  static std::atomic<int> counter{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  // Appended piece by piece: g++ 12 at -O3 warns falsely (-Wrestrict) on
  // the inlined "m" + std::string.
  std::string marker = "m";
  marker += std::to_string(now);
  marker += 'x';
  marker += std::to_string(counter++);
  return marker;
}

std::string GzipBodyText() {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "glent gzip line " + std::to_string(i) + "\n";
  return text;
}

class HttpContractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::string> dir = platform::MakeTempDirectory("glent-http-test-");
    ASSERT_TRUE(dir.has_value()) << dir.error().message();
    dir_ = *dir;
  }
  void TearDown() override {
    testing::ClearConnectTo();
    if (!dir_.empty()) (void)platform::RemoveAll(dir_);
  }

  std::string WriteBundle(const std::string& text, const std::string& name = "roots.pem") {
    const std::string path = platform::JoinPath(dir_, name);
    EXPECT_TRUE(platform::WriteFile(path, text).has_value());
    return path;
  }

  std::unique_ptr<HttpClient> PinnedClient(const std::string& bundle) {
    Result<std::unique_ptr<HttpClient>> client = MakeClient(WriteBundle(bundle), true);
    EXPECT_TRUE(client.has_value()) << client.error().message();
    return client ? std::move(*client) : nullptr;
  }

  std::unique_ptr<HttpClient> GoodClient() { return PinnedClient(Servers().ca_pem); }

  // Asks the good server whether any server received a target holding
  // `marker`.
  bool Seen(const std::string& marker) {
    testing::ScopedConnectTo to(kHost, Servers().good);
    Result<Response> answer = GoodClient()->Get(UrlOf("/seen?marker=" + marker));
    EXPECT_TRUE(answer.has_value()) << answer.error().message();
    return answer && answer->body == "yes";
  }

  // The requests that any server received for `path` whose target holds
  // `marker`, as /echo describes them (the scripted peer adds its own
  // members).
  std::vector<nlohmann::json> ReceivedAt(const std::string& path, const std::string& marker) {
    testing::ScopedConnectTo to(kHost, Servers().good);
    Result<Response> answer = GoodClient()->Get(UrlOf("/requests?path=" + path));
    EXPECT_TRUE(answer.has_value()) << answer.error().message();
    std::vector<nlohmann::json> found;
    if (!answer) return found;
    for (const nlohmann::json& seen : nlohmann::json::parse(answer->body, nullptr, false)) {
      if (seen["target"].get<std::string>().find(marker) != std::string::npos) {
        found.push_back(seen);
      }
    }
    return found;
  }

  static nlohmann::json Echo(const Response& response) {
    return nlohmann::json::parse(response.body, nullptr, false);
  }

  std::string dir_;
};

// ---------------------------------------------------------------------------
// The CA bundle

std::string Block(const std::string& label, const std::string& body) {
  return "-----BEGIN " + label + "-----\n" + body + "-----END " + label + "-----\n";
}

// The base64 lines of a PEM certificate.
std::string Base64Of(const std::string& pem) {
  const std::size_t start = pem.find('\n') + 1;
  return pem.substr(start, pem.find("-----END") - start);
}

std::string Base64Encode(const std::string& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    unsigned group = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
  }
  return out;
}

std::string WithCrlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST_F(HttpContractTest, BundleKeepsOnlyUsableCertificateBlocks) {
  const std::string ca = Servers().ca_pem;
  const std::string other = Servers().other_ca_pem;
  const std::string damaged_base64 = Block("CERTIFICATE", "MIIB!!!not*base64\n");
  // Valid base64 whose bytes are no certificate.
  const std::string damaged_der = Block("CERTIFICATE", "AAECAwQFBgcICQ==\n");
  // The test CA's DER with two more bytes after it, in an otherwise good block.
  const std::string ca_with_trailing_bytes =
      Block("CERTIFICATE",
            Base64Encode(http_internal::CertificateBlocks(ca).at(0) + std::string(2, '\0')) + "\n");
  const std::string ca_with_headers =
      Block("CERTIFICATE", "Proc-Type: 4,ENCRYPTED\n\n" + Base64Of(ca));
  const std::string unterminated = "-----BEGIN CERTIFICATE-----\n" + Base64Of(ca);

  struct Case {
    const char* name;
    std::string bundle;
    bool trusts_test_ca;
  };
  const Case cases[] = {
      {"test CA alone", ca, true},
      {"good block, then damaged base64", ca + damaged_base64, true},
      {"damaged DER, then good block", damaged_der + ca, true},
      {"unterminated block before the good one", unterminated + ca, true},
      {"good block, then an unterminated one", ca + unterminated, true},
      {"text around and between blocks", "# roots\n" + other + "comment\n" + ca + "end\n", true},
      {"CRLF line ends", WithCrlf(ca), true},
      {"test CA only with PEM headers", ca_with_headers + other, false},
      {"test CA only under another label", Block("TRUSTED CERTIFICATE", Base64Of(ca)) + other,
       false},
      {"test CA only with bytes after its DER", ca_with_trailing_bytes + other, false},
      {"other CA only", other, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::unique_ptr<HttpClient>> client = MakeClient(WriteBundle(c.bundle), true);
    ASSERT_TRUE(client.has_value()) << client.error().message();
    testing::ScopedConnectTo to(kHost, Servers().good);
    Result<Response> answer = (*client)->Get(UrlOf("/echo"));
    EXPECT_EQ(answer.has_value(), c.trusts_test_ca)
        << (answer ? "answered " + std::to_string(answer->status) : answer.error().message());
  }
}

TEST_F(HttpContractTest, BundleWithoutUsableCertificateIsRefused) {
  const std::string ca = Servers().ca_pem;
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"text only", "no certificates here\n"},
      {"private key block only", Block("PRIVATE KEY", "AAECAwQFBgcICQ==\n")},
      {"damaged certificate block only", Block("CERTIFICATE", "AAECAwQFBgcICQ==\n")},
      {"certificate with PEM headers only", Block("CERTIFICATE", "X-Note: a\n\n" + Base64Of(ca))},
  };
  for (const auto& [name, bundle] : cases) {
    SCOPED_TRACE(name);
    Result<std::unique_ptr<HttpClient>> client = MakeClient(WriteBundle(bundle), true);
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(client.error().message(), "unable to parse certificate");
  }
}

TEST_F(HttpContractTest, UnreadableBundleFailsWithTheReadersError) {
  const std::string missing = platform::JoinPath(dir_, "missing.pem");
  Result<std::unique_ptr<HttpClient>> client = MakeClient(missing, true);
  ASSERT_FALSE(client.has_value());
  const BoundedRead direct = BoundedReadFile(missing, 1000000);
  ASSERT_TRUE(direct.error.has_value());
  EXPECT_EQ(client.error().message(), direct.error->message());
  EXPECT_TRUE(client.error().Is(ErrorKind::kNotFound));

  // The certificate followed by filler text up to the limit, and one byte more.
  std::string at_limit = Servers().ca_pem;
  at_limit.resize(1000000, '#');
  EXPECT_TRUE(MakeClient(WriteBundle(at_limit, "at-limit.pem"), true).has_value());
  client = MakeClient(WriteBundle(at_limit + "#", "over-limit.pem"), true);
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().message(), "file too big. Size: 1000001, Maximum: 1000000");

  // Without pinning the bundle is not read at all.
  EXPECT_TRUE(MakeClient(missing, false).has_value());
}

// ---------------------------------------------------------------------------
// Refused servers

TEST_F(HttpContractTest, UntrustedServersAreRefusedBeforeTheRequestIsSent) {
  struct Case {
    const char* name;
    int port;
  };
  const Case cases[] = {
      {"certificate from another CA", Servers().other_ca},
      {"right CA, wrong host name", Servers().wrong_host},
      {"self-signed certificate", Servers().self_signed},
      {"chain through a certificate that is no CA", Servers().non_ca_chain},
      {"TLS 1.1 only", Servers().tls11},
  };
  std::unique_ptr<HttpClient> client = GoodClient();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string marker = NewMarker();
    {
      testing::ScopedConnectTo to(kHost, c.port);
      Result<Response> answer = client->Get(UrlOf("/echo?" + marker));
      ASSERT_FALSE(answer.has_value()) << "answered " << answer->status;
      EXPECT_THAT(answer.error().message(), StartsWith("Get \"" + UrlOf("/echo?" + marker)));
    }
    EXPECT_FALSE(Seen(marker)) << "the request reached the server";
    // Nor does a body.
    const std::string body_marker = NewMarker();
    {
      testing::ScopedConnectTo to(kHost, c.port);
      Result<Response> answer =
          client->Post(UrlOf("/echo"), "application/json", "{\"data\":\"" + body_marker + "\"}");
      ASSERT_FALSE(answer.has_value()) << "answered " << answer->status;
    }
    testing::ScopedConnectTo to(kHost, Servers().good);
    Result<Response> received = GoodClient()->Get(UrlOf("/received?marker=" + body_marker));
    ASSERT_TRUE(received.has_value()) << received.error().message();
    EXPECT_EQ(received->body, "[]") << "the body reached the server";
  }
}

// The refusing servers answer a client that does trust them, so the
// refusals above are the client's doing and not a broken server.
TEST_F(HttpContractTest, RefusingServersAnswerClientsThatTrustThem) {
  {
    testing::ScopedConnectTo to(kHost, Servers().other_ca);
    Result<Response> answer = PinnedClient(Servers().other_ca_pem)->Get(UrlOf("/echo"));
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    EXPECT_EQ(answer->status, 200);
  }
  const std::string wrong = http_test::kWrongHostName;
  testing::ScopedConnectTo to(wrong, Servers().wrong_host);
  Result<Response> answer = GoodClient()->Get("https://" + wrong + "/echo");
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  EXPECT_EQ(answer->status, 200);
}

// A server that sends its leaf and the intermediate CA that issued it.
// Every certificate of the bundle is a trust anchor of its own, whether it
// is a root or not: a bundle holding only the intermediate trusts the chain
// as well, on both backends, as one holding the root does.
TEST_F(HttpContractTest, ChainsThroughAnIntermediate) {
  struct Case {
    const char* name;
    std::string bundle;
    bool trusted;
  };
  const Case cases[] = {
      {"bundle holds the root", Servers().ca_pem, true},
      {"bundle holds only the intermediate", Servers().intermediate_pem, true},
      {"bundle holds another CA", Servers().other_ca_pem, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<HttpClient> client = PinnedClient(c.bundle);
    ASSERT_NE(client, nullptr);
    testing::ScopedConnectTo to(kHost, Servers().chain);
    Result<Response> answer = client->Get(UrlOf("/echo"));
    EXPECT_EQ(answer.has_value(), c.trusted)
        << (answer ? "answered " + std::to_string(answer->status) : answer.error().message());
    if (answer) {
      EXPECT_EQ(answer->status, 200);
    }
  }
}

// A server that sends its leaf without the intermediate that issued it,
// and names in the leaf (AIA) where that intermediate can be fetched. The
// chain is built from what the server sent and the bundle alone: nothing
// fetches the address (which a certificate not yet checked chose), and the
// request fails.
TEST_F(HttpContractTest, MissingIssuersAreNotFetched) {
  {
    testing::ScopedConnectTo to(kHost, Servers().aia);
    Result<Response> answer = GoodClient()->Get(UrlOf("/echo"));
    EXPECT_FALSE(answer.has_value()) << "answered " << answer->status;
  }
  EXPECT_FALSE(Seen("/aia-issuer"));
}

TEST_F(HttpContractTest, UnpinnedClientUsesTheSystemStore) {
  // The test CA is in no system store, so the system's trust refuses it.
  Result<std::unique_ptr<HttpClient>> client = MakeClient("", false);
  ASSERT_TRUE(client.has_value()) << client.error().message();
  testing::ScopedConnectTo to(kHost, Servers().good);
  EXPECT_FALSE((*client)->Get(UrlOf("/echo")).has_value());
}

// ---------------------------------------------------------------------------
// Agent headers

TEST_F(HttpContractTest, AgentHeadersReplaceTheCallersOnTheWire) {
  Request request;
  request.method = "POST";
  request.url = UrlOf("/echo");
  request.headers.Add("User-Agent", "caller/1.0");
  request.headers.Add("x-glent-agent-version", "0.0.1");
  request.headers.Add("X-Glent-Agent-Os", "plan9");
  request.headers.Add("X-Glent-Agent-Os", "beos");
  request.headers.Add("Content-Type", "application/json");
  request.headers.Add("X-Custom", "one");
  request.headers.Add("X-Custom", "two");
  // The framing comes from the address and the body, never from fields a
  // caller names, which could contradict them.
  request.headers.Add("Host", "elsewhere.example");
  request.headers.Add("Content-Length", "999");
  request.headers.Add("Transfer-Encoding", "chunked");
  request.body = R"({"data":{}})";
  // A request framed by the caller's length would wait for bytes that never
  // come.
  request.context = Context::WithTimeout(Context::Background(), std::chrono::seconds(10));
  const Request before = request;

  testing::ScopedConnectTo to(kHost, Servers().good);
  Result<Response> answer = GoodClient()->Do(request);
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  ASSERT_EQ(answer->status, 200);
  const nlohmann::json echo = Echo(*answer);
  ASSERT_TRUE(echo.is_object()) << answer->body;
  const nlohmann::json& headers = echo["headers"];

  for (const auto& [name, values] : AgentHeaders()) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(headers.contains(name)) << headers.dump();
    EXPECT_EQ(headers[name], nlohmann::json(values));
  }
  EXPECT_EQ(headers["User-Agent"], nlohmann::json({UserAgent()}));
  EXPECT_EQ(headers["Content-Type"], nlohmann::json({"application/json"}));
  EXPECT_EQ(headers["X-Custom"], nlohmann::json({"one", "two"}));
  EXPECT_EQ(echo["method"], "POST");
  EXPECT_EQ(echo["body"], request.body);
  EXPECT_EQ(headers["Host"], nlohmann::json({kHost}));
  EXPECT_EQ(headers["Content-Length"], nlohmann::json({std::to_string(request.body.size())}));
  EXPECT_FALSE(headers.contains("Transfer-Encoding")) << headers.dump();

  EXPECT_EQ(request.headers, before.headers);
  EXPECT_EQ(request.headers.Get("User-Agent"), "caller/1.0");
}

// A sender may add fields of its own (libcurl adds "Accept: */*", a form
// Content-Type to a body, and "Expect: 100-continue" to a large one); the
// request carries only what the caller and the agent gave it.
TEST_F(HttpContractTest, AddsNoFieldsOfItsOwn) {
  struct Case {
    const char* name;
    const char* method;
    std::size_t body_bytes;
    const char* accept;  // the caller's, or null
  };
  const Case cases[] = {
      {"GET", "GET", 0, nullptr},
      {"GET with the caller's Accept", "GET", 0, "application/json"},
      {"POST", "POST", 10, nullptr},
      {"large POST", "POST", std::size_t{1536} << 10, nullptr},
  };
  std::unique_ptr<HttpClient> client = GoodClient();
  testing::ScopedConnectTo to(kHost, Servers().good);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request request;
    request.method = c.method;
    request.url = UrlOf("/echo");
    request.body.assign(c.body_bytes, 'x');
    if (c.accept != nullptr) request.headers.Set("Accept", c.accept);
    Result<Response> answer = client->Do(request);
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    const nlohmann::json echo = Echo(*answer);
    ASSERT_TRUE(echo.is_object()) << answer->status << " " << answer->body.substr(0, 200);
    const nlohmann::json& headers = echo["headers"];
    EXPECT_FALSE(headers.contains("Expect")) << headers.dump();
    EXPECT_FALSE(headers.contains("Content-Type")) << headers.dump();
    if (c.accept != nullptr) {
      EXPECT_EQ(headers["Accept"], nlohmann::json({c.accept}));
    } else {
      EXPECT_FALSE(headers.contains("Accept")) << headers.dump();
    }
    EXPECT_EQ(echo["body"].get<std::string>().size(), c.body_bytes);
  }
}

TEST_F(HttpContractTest, ReachesTheHostOfEveryRegion) {
  std::unique_ptr<HttpClient> client = GoodClient();
  for (const char* name : {"", "us", "eu", "aus"}) {
    SCOPED_TRACE(name);
    const std::string host = regions::OsqueryURL(*regions::FromString(name));
    testing::ScopedConnectTo to(host, Servers().good);
    Result<Response> answer = client->Get("https://" + host + "/echo");
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    EXPECT_EQ(Echo(*answer)["headers"]["Host"], nlohmann::json({host}));
  }
}

TEST_F(HttpContractTest, AnyStatusIsAnAnswer) {
  std::unique_ptr<HttpClient> client = GoodClient();
  testing::ScopedConnectTo to(kHost, Servers().good);
  for (int code : {200, 400, 404, 500}) {
    Result<Response> answer = client->Get(UrlOf("/status?code=" + std::to_string(code)));
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    EXPECT_EQ(answer->status, code);
    EXPECT_EQ(answer->body, "status " + std::to_string(code));
  }
}

// ---------------------------------------------------------------------------
// Compression

TEST_F(HttpContractTest, AsksForGzipOnlyWhenTheCallerLeftTheEncodingOpen) {
  struct Case {
    const char* name;
    const char* method;
    const char* header;
    const char* value;
    bool server_gzipped;
    bool decoded;
  };
  const Case cases[] = {
      {"plain GET", "GET", nullptr, nullptr, true, true},
      {"caller's own Accept-Encoding", "GET", "Accept-Encoding", "gzip", true, false},
      {"caller asks for identity", "GET", "Accept-Encoding", "identity", false, true},
      {"range request", "GET", "Range", "bytes=0-", false, true},
      {"HEAD", "HEAD", nullptr, nullptr, false, true},
  };
  std::unique_ptr<HttpClient> client = GoodClient();
  testing::ScopedConnectTo to(kHost, Servers().good);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request request;
    request.method = c.method;
    request.url = UrlOf("/gzip");
    if (c.header != nullptr) request.headers.Set(c.header, c.value);
    Result<Response> answer = client->Do(request);
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    EXPECT_EQ(answer->headers.Get("X-Gzipped"), c.server_gzipped ? "yes" : "no");
    if (request.method == "HEAD") {
      EXPECT_EQ(answer->body, "");
    } else if (c.decoded) {
      EXPECT_EQ(answer->body, GzipBodyText());
      EXPECT_FALSE(answer->headers.Has("Content-Encoding"));
    } else {
      EXPECT_THAT(answer->body, StartsWith("\x1f\x8b"));
      EXPECT_EQ(answer->headers.Get("Content-Encoding"), "gzip");
    }
  }
}

// ---------------------------------------------------------------------------
// Redirects

TEST_F(HttpContractTest, FollowsRedirectsThroughTheAgentHeaders) {
  struct Case {
    const char* name;
    std::string target;
    const char* method;
    bool ok;
    const char* final_method;
    bool keeps_body;
  };
  // Every hop demands the agent's version header, so a chain only completes
  // when each redirected request went through RoundTrip.
  const std::string require = "&require=X-Glent-Agent-Version";
  const Case cases[] = {
      {"ten redirects", "/redirect?n=10" + require, "GET", true, "GET", false},
      {"eleven redirects", "/redirect?n=11" + require, "GET", false, "", false},
      {"relative Location", "/redirect?n=2&form=relative" + require, "GET", true, "GET", false},
      {"absolute Location", "/redirect?n=2&form=absolute" + require, "GET", true, "GET", false},
      {"scheme-relative Location", "/redirect?n=2&form=scheme" + require, "GET", true, "GET",
       false},
      {"303 turns POST into GET", "/redirect?n=1&code=303" + require, "POST", true, "GET", false},
      {"302 turns POST into GET", "/redirect?n=1&code=302" + require, "POST", true, "GET", false},
      {"307 keeps POST and body", "/redirect?n=1&code=307" + require, "POST", true, "POST", true},
      {"308 keeps POST and body", "/redirect?n=1&code=308" + require, "POST", true, "POST", true},
  };
  std::unique_ptr<HttpClient> client = GoodClient();
  testing::ScopedConnectTo to(kHost, Servers().good);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request request;
    request.method = c.method;
    request.url = UrlOf(c.target);
    if (request.method == "POST") request.body = "payload";
    Result<Response> answer = client->Do(request);
    if (!c.ok) {
      ASSERT_FALSE(answer.has_value()) << "answered " << answer->status;
      EXPECT_THAT(answer.error().message(), HasSubstr("stopped after 10 redirects"));
      continue;
    }
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    ASSERT_EQ(answer->status, 200) << answer->body;
    const nlohmann::json echo = Echo(*answer);
    EXPECT_THAT(echo["target"].get<std::string>(), StartsWith("/redirect?n=0&"));
    EXPECT_EQ(echo["method"], c.final_method);
    EXPECT_EQ(echo["body"], c.keeps_body ? "payload" : "");
    EXPECT_THAT(answer->url, StartsWith(UrlOf("/redirect?n=0&")));
  }
}

TEST_F(HttpContractTest, RefusesARedirectThatLeavesTls) {
  // The server redirects to http://127.0.0.1:<plain>/echo?plain-<marker>.
  const std::string marker = NewMarker();
  {
    testing::ScopedConnectTo to(kHost, Servers().good);
    Result<Response> answer = GoodClient()->Get(UrlOf("/to-http?marker=" + marker));
    ASSERT_FALSE(answer.has_value()) << "answered " << answer->status;
    EXPECT_THAT(answer.error().message(), HasSubstr("redirect from https to http refused"));
  }
  EXPECT_TRUE(Seen(marker));
  EXPECT_FALSE(Seen("plain-" + marker));
}

// Credentials go only to the host the caller named. Once a redirect has left
// it they stay behind for the rest of the chain, also when a later hop
// comes back to that host: the host in between chose that address (and
// whatever its query holds). Proxy-Authorization is one of them, and the
// other headers go with every hop.
TEST_F(HttpContractTest, CredentialsStayBehindOnceARedirectLeavesTheHost) {
  const std::string other = regions::OsqueryURL(*regions::FromString("eu"));
  ASSERT_NE(other, kHost);
  const std::string marker = NewMarker();
  Request request;
  request.url = UrlOf("/bounce?via=" + other + "," + kHost + "&marker=" + marker);
  request.headers.Set("Authorization", "Bearer s3cret");
  request.headers.Set("Cookie", "session=s3cret");
  request.headers.Set("Proxy-Authorization", "Basic s3cret");
  request.headers.Set("X-Other", "always");
  {
    testing::ScopedConnectTo to(kHost, Servers().good);
    testing::ScopedConnectTo to_other(other, Servers().good);
    Result<Response> answer = GoodClient()->Do(request);
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    ASSERT_EQ(answer->status, 200) << answer->body;
  }
  const std::vector<nlohmann::json> hops = ReceivedAt("/bounce", marker);
  ASSERT_EQ(hops.size(), 3u);
  const std::string hosts[] = {kHost, other, kHost};
  for (std::size_t i = 0; i < hops.size(); ++i) {
    SCOPED_TRACE(i);
    const nlohmann::json& headers = hops[i]["headers"];
    EXPECT_EQ(headers["Host"], nlohmann::json({hosts[i]}));
    for (const char* name : {"Authorization", "Cookie", "Proxy-Authorization"}) {
      EXPECT_EQ(headers.contains(name), i == 0) << name << ": " << headers.dump();
    }
    EXPECT_EQ(headers["X-Other"], nlohmann::json({"always"}));
  }
}

// ---------------------------------------------------------------------------
// Connections

TEST_F(HttpContractTest, IgnoresProxySettingsOfTheEnvironment) {
  const char* const names[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "ALL_PROXY",
                               "all_proxy"};
  std::vector<std::optional<std::string>> saved;
  for (const char* name : names) {
    saved.push_back(platform::GetEnv(name));
    // Nothing listens on port 1: a request that went to the proxy would fail.
    platform::SetEnv(name, "http://127.0.0.1:1");
  }
  platform::SetEnv("no_proxy", std::nullopt);
  std::unique_ptr<HttpClient> client = GoodClient();
  testing::ScopedConnectTo to(kHost, Servers().good);
  Result<Response> answer = client->Get(UrlOf("/echo"));
  for (std::size_t i = 0; i < saved.size(); ++i) platform::SetEnv(names[i], saved[i]);
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  EXPECT_EQ(answer->status, 200);
}

TEST_F(HttpContractTest, ConnectionsAreReusedButTrustStaysPerClient) {
  testing::ScopedConnectTo to(kHost, Servers().good);
  auto remote_port = [&](const HttpClient& client) {
    Result<Response> answer = client.Get(UrlOf("/echo"));
    EXPECT_TRUE(answer.has_value()) << answer.error().message();
    return answer ? Echo(*answer)["remote_port"].get<int>() : -1;
  };
  std::unique_ptr<HttpClient> first = GoodClient();
  const int port = remote_port(*first);
  EXPECT_EQ(remote_port(*first), port);

  // While a trusted connection to the server is open, clients that do not
  // trust it still refuse it.
  EXPECT_FALSE(PinnedClient(Servers().other_ca_pem)->Get(UrlOf("/echo")).has_value());
  Result<std::unique_ptr<HttpClient>> unpinned = MakeClient("", false);
  ASSERT_TRUE(unpinned.has_value());
  EXPECT_FALSE((*unpinned)->Get(UrlOf("/echo")).has_value());

  std::unique_ptr<HttpClient> second = GoodClient();
  const int second_port = remote_port(*second);
  EXPECT_NE(second_port, port);
}

// Requests in a row on one client (and on the host one pooled handle) go
// out each as given: nothing of the last request's method, body or time
// limit stays with the next.
TEST_F(HttpContractTest, EachRequestGoesOutAsItsOwn) {
  std::unique_ptr<HttpClient> client = GoodClient();
  testing::ScopedConnectTo to(kHost, Servers().good);
  struct Step {
    const char* method;
    const char* body;
  };
  const Step steps[] = {{"POST", "first"}, {"GET", ""},  {"HEAD", ""},   {"GET", ""},
                        {"DELETE", ""},    {"GET", ""},  {"PATCH", "p"}, {"PUT", ""},
                        {"GET", ""},       {"POST", ""}, {"GET", ""}};
  for (const Step& step : steps) {
    Request request;
    request.method = step.method;
    request.url = UrlOf("/echo");
    request.body = step.body;
    Result<Response> answer = client->Do(request);
    ASSERT_TRUE(answer.has_value()) << step.method << ": " << answer.error().message();
    ASSERT_EQ(answer->status, 200) << step.method;
    if (request.method == "HEAD") {
      EXPECT_EQ(answer->body, "");
      continue;
    }
    const nlohmann::json echo = Echo(*answer);
    ASSERT_TRUE(echo.is_object()) << step.method << ": " << answer->body;
    EXPECT_EQ(echo["method"], step.method);
    EXPECT_EQ(echo["body"], step.body) << step.method;
  }

  // A deadline of one request is not the next one's.
  Request limited;
  limited.url = UrlOf("/echo");
  limited.context = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(400));
  ASSERT_TRUE(client->Do(limited).has_value());
  Result<Response> later = client->Get(UrlOf("/hang?ms=800"));
  ASSERT_TRUE(later.has_value()) << later.error().message();
  EXPECT_EQ(later->body, "late");
}

TEST_F(HttpContractTest, OneClientServesSeveralThreads) {
  std::unique_ptr<HttpClient> client = GoodClient();
  testing::ScopedConnectTo to(kHost, Servers().good);
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        const std::string body = "thread " + std::to_string(t) + " request " + std::to_string(i);
        Result<Response> answer = client->Post(UrlOf("/echo"), "text/plain", body);
        if (answer && answer->status == 200 && Echo(*answer)["body"] == body) ++good;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(good.load(), 20);
}

#if defined(_WIN32)
// Answers after which a connection cannot carry another request: the next
// request goes out on a new connection. The scripted peer numbers its
// connections in X-Connection and keeps them otherwise. (Windows only: the
// HTTP reader there is this client's own. libcurl on the host takes a 101
// that nobody asked for as an interim answer and waits for the final one
// until the stall limit, and keeps a connection whose answer was framed
// both ways.)
TEST_F(HttpContractTest, ConnectionsThatCannotCarryAnotherRequestAreNotKept) {
  ClientOptions options;
  options.stall_timeout = std::chrono::seconds(5);
  Result<std::unique_ptr<HttpClient>> client =
      MakeClient(WriteBundle(Servers().ca_pem), true, options);
  ASSERT_TRUE(client.has_value()) << client.error().message();
  testing::ScopedConnectTo to(kHost, Servers().scripted);
  auto connection_of = [&](const std::string& target, int status) {
    Result<Response> answer = (*client)->Get(UrlOf(target));
    EXPECT_TRUE(answer.has_value()) << answer.error().message();
    if (!answer) return std::string("none");
    EXPECT_EQ(answer->status, status);
    return answer->headers.Get("X-Connection");
  };
  // An ordinary answer leaves its connection for the next request, so the
  // cases below can fail.
  const std::string kept = connection_of("/scripted/hello", 200);
  EXPECT_EQ(connection_of("/scripted/hello", 200), kept);

  struct Case {
    const char* name;
    const char* target;
    int status;
  };
  const Case cases[] = {
      {"101 Switching Protocols", "/scripted/101", 101},
      {"framed both by chunks and by a length", "/scripted/te-cl", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string used = connection_of(c.target, c.status);
    EXPECT_NE(connection_of("/scripted/hello", 200), used);
  }
}
#endif  // defined(_WIN32)

// A kept connection that ends, or stalls, once the server has read a whole
// POST: the POST is not sent again, since the server may have acted on it
// (a telemetry message would arrive twice). A GET, which may be repeated
// without harm, goes out again on another connection and is answered when
// the kept one was found closed; after a stall it is not sent again (the
// server may be at work on it), and the caller waits one stall limit, not
// two. (Where a backend sends a POST on a new connection instead, the peer
// answers it, and it still arrives once.)
TEST_F(HttpContractTest, ARequestTheServerMayHaveTakenInIsNotSentTwice) {
  ClientOptions options;
  options.stall_timeout = std::chrono::seconds(1);
  Result<std::unique_ptr<HttpClient>> client =
      MakeClient(WriteBundle(Servers().ca_pem), true, options);
  ASSERT_TRUE(client.has_value()) << client.error().message();
  testing::ScopedConnectTo to(kHost, Servers().scripted);
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    bool once;
  };
  const Case cases[] = {
      {"POST, then the peer closes", "POST", "/scripted/close-after-read", true},
      {"POST, then the peer stalls", "POST", "/scripted/stall-after-read", true},
      {"GET, then the peer closes", "GET", "/scripted/close-after-read", false},
      {"GET, then the peer stalls", "GET", "/scripted/stall-after-read", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Leaves a kept connection, on which the peer misbehaves next time.
    Result<Response> first = (*client)->Get(UrlOf("/scripted/hello"));
    ASSERT_TRUE(first.has_value()) << first.error().message();
    const std::string marker = NewMarker();
    Request request;
    request.method = c.method;
    request.url = UrlOf(std::string(c.path) + "?" + marker);
    if (request.method == "POST") request.body = "{\"data\":\"" + marker + "\"}";
    const auto start = std::chrono::steady_clock::now();
    Result<Response> answer = (*client)->Do(request);
    const auto took = std::chrono::steady_clock::now() - start;
    const std::size_t received = ReceivedAt(c.path, marker).size();
    if (c.once) {
      EXPECT_EQ(received, 1u);
      EXPECT_LT(took, 2 * options.stall_timeout - std::chrono::milliseconds(200));
    } else {
      EXPECT_TRUE(answer.has_value()) << answer.error().message();
      EXPECT_GE(received, 2u);
    }
  }
}

TEST_F(HttpContractTest, ContextEndsTheRequest) {
  std::unique_ptr<HttpClient> client = GoodClient();
  testing::ScopedConnectTo to(kHost, Servers().good);

  const std::string marker = NewMarker();
  Request cancelled;
  cancelled.url = UrlOf("/echo?" + marker);
  cancelled.context = Context::WithCancel(Context::Background());
  cancelled.context->Cancel();
  Result<Response> answer = client->Do(cancelled);
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().Is(ErrorKind::kDeadlineExceeded)) << answer.error().message();
  EXPECT_FALSE(Seen(marker));

  Request slow;
  slow.url = UrlOf("/hang?ms=8000");
  slow.context = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(500));
  const auto start = std::chrono::steady_clock::now();
  answer = client->Do(slow);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(answer.has_value()) << "answered " << answer->status;
  EXPECT_TRUE(answer.error().Is(ErrorKind::kDeadlineExceeded)) << answer.error().message();
  EXPECT_THAT(answer.error().message(), HasSubstr("context deadline exceeded"));
  EXPECT_LT(took, std::chrono::seconds(5));
}

// ---------------------------------------------------------------------------
// Limits

// A body past the client's limit ends the request, whether it comes as it
// is (a server that never stops) or inflates from gzip (1 MiB that would
// make 1 GiB), and the client holds about the limit, not what was sent.
TEST_F(HttpContractTest, BodiesLargerThanTheLimitFail) {
  const std::size_t limit = ClientOptions().max_body_bytes;
  EXPECT_EQ(limit, std::size_t{4} << 20);
  std::unique_ptr<HttpClient> client = GoodClient();
  testing::ScopedConnectTo to(kHost, Servers().good);
  for (const char* target : {"/endless", "/gzip-bomb"}) {
    SCOPED_TRACE(target);
    http_test::ResetPeakMemory();
    const std::size_t before = http_test::PeakMemoryBytes();
    Result<Response> answer = client->Get(UrlOf(target));
    const std::size_t after = http_test::PeakMemoryBytes();
    ASSERT_FALSE(answer.has_value()) << "answered " << answer->status;
    EXPECT_EQ(answer.error().message(),
              "Get \"" + UrlOf(target) + "\": response body larger than 4194304 bytes");
    // The limit twice over (the raw body and its decoding) and room for the
    // rest of the process; a gigabyte would be far beyond.
    EXPECT_LT(after, before + 8 * limit + (std::size_t{64} << 20))
        << "peak memory grew by " << (after - before) / 1024 << " KiB";
  }

  // The limit is the client's: a smaller one holds as well, and a body
  // within it arrives whole.
  ClientOptions small;
  small.max_body_bytes = 50000;
  Result<std::unique_ptr<HttpClient>> limited =
      MakeClient(WriteBundle(Servers().ca_pem), true, small);
  ASSERT_TRUE(limited.has_value()) << limited.error().message();
  Result<Response> answer = (*limited)->Get(UrlOf("/gzip"));
  ASSERT_FALSE(answer.has_value());
  EXPECT_THAT(answer.error().message(), HasSubstr("response body larger than 50000 bytes"));
  small.max_body_bytes = GzipBodyText().size();
  limited = MakeClient(WriteBundle(Servers().ca_pem), true, small);
  ASSERT_TRUE(limited.has_value()) << limited.error().message();
  answer = (*limited)->Get(UrlOf("/gzip"));
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  EXPECT_EQ(answer->body, GzipBodyText());
}

// A caller may see the status before the body: with kReportFailure a body
// that breaks (too large, a gzip bomb, a stall) leaves the status and
// headers and says why in body_error; with kSkip the body is not read at
// all, and the connection it was left on is not used again.
TEST_F(HttpContractTest, BodyReadingModes) {
  ClientOptions options;
  options.stall_timeout = std::chrono::seconds(1);
  // Above the 100,000 bytes that /stall-body announces, so that its stall
  // is what ends it.
  options.max_body_bytes = 200000;
  Result<std::unique_ptr<HttpClient>> made =
      MakeClient(WriteBundle(Servers().ca_pem), true, options);
  ASSERT_TRUE(made.has_value()) << made.error().message();
  const HttpClient& client = **made;
  testing::ScopedConnectTo to(kHost, Servers().good);

  struct Case {
    const char* target;
    BodyReading mode;
    int status;
    const char* body_error;  // nullptr: the body arrives whole (or is skipped)
    std::string body;
  };
  const Case cases[] = {
      {"/endless", BodyReading::kReportFailure, 200, "response body larger than 200000 bytes", ""},
      {"/gzip-bomb", BodyReading::kReportFailure, 200, "response body larger than 200000 bytes",
       ""},
      // The backends word a stall differently.
      {"/stall-body?ms=5000", BodyReading::kReportFailure, 200, "", ""},
      {"/status?code=500", BodyReading::kReportFailure, 500, nullptr, "status 500"},
      {"/endless", BodyReading::kSkip, 200, nullptr, ""},
      {"/stall-body?ms=5000", BodyReading::kSkip, 200, nullptr, ""},
      {"/status?code=404", BodyReading::kSkip, 404, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + (c.mode == BodyReading::kSkip ? " skipped" : " reported"));
    Request request;
    request.url = UrlOf(c.target);
    request.body_reading = c.mode;
    const auto start = std::chrono::steady_clock::now();
    Result<Response> answer = client.Do(request);
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    EXPECT_EQ(answer->status, c.status);
    EXPECT_FALSE(answer->headers.empty());
    EXPECT_EQ(answer->body, c.body);
    if (c.body_error == nullptr) {
      EXPECT_FALSE(answer->body_error.has_value()) << answer->body_error->message();
    } else {
      ASSERT_TRUE(answer->body_error.has_value());
      EXPECT_THAT(answer->body_error->message(), HasSubstr(c.body_error));
    }
    if (c.mode == BodyReading::kSkip) {
      // The stalled body is not waited for.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    }
    // The same body read whole fails the request, as it always did.
    if (c.body_error != nullptr) {
      request.body_reading = BodyReading::kWhole;
      Result<Response> whole = client.Do(request);
      ASSERT_FALSE(whole.has_value()) << "answered " << whole->status;
      EXPECT_THAT(whole.error().message(), HasSubstr(c.body_error));
    }
  }

  // A skipped body leaves its connection closed: the next request comes on
  // a new one.
  auto remote_port = [&] {
    Result<Response> answer = client.Get(UrlOf("/echo"));
    EXPECT_TRUE(answer.has_value()) << answer.error().message();
    return answer ? Echo(*answer)["remote_port"].get<int>() : -1;
  };
  const int port = remote_port();
  EXPECT_EQ(remote_port(), port);
  Request skipped;
  skipped.url = UrlOf("/echo");
  skipped.body_reading = BodyReading::kSkip;
  ASSERT_TRUE(client.Do(skipped).has_value());
  EXPECT_NE(remote_port(), port);
}

// A body framed only by the end of the connection is whole only when the
// server ended the TLS stream with close_notify: a bare TCP close or reset
// can come from anyone on the path, who would cut the body short unseen.
TEST_F(HttpContractTest, BodyToTheEndOfTheConnectionNeedsCloseNotify) {
  // The scripted server's body (tools/test-https-server/scripted_tls_server.h).
  const std::string body = "this body runs to the end of the connection";
  std::unique_ptr<HttpClient> client = GoodClient();
  testing::ScopedConnectTo to(kHost, Servers().closing);
  struct Case {
    const char* end;
    bool whole;
  };
  for (const Case& c : {Case{"notify", true}, Case{"fin", false}, Case{"reset", false}}) {
    SCOPED_TRACE(c.end);
    const std::string target = std::string("/to-end?status=201&end=") + c.end;
    Result<Response> answer = client->Get(UrlOf(target));
    if (c.whole) {
      ASSERT_TRUE(answer.has_value()) << answer.error().message();
      EXPECT_EQ(answer->status, 201);
      EXPECT_EQ(answer->body, body);
      continue;
    }
    ASSERT_FALSE(answer.has_value()) << "answered " << answer->status << ": " << answer->body;
    EXPECT_EQ(answer.error().message(), "Get \"" + UrlOf("/to-end?status=<masked>&end=<masked>") +
                                            "\": connection closed before the end of the body");

    // Reported as a failure of the body, the status stays.
    Request request;
    request.url = UrlOf(target);
    request.body_reading = BodyReading::kReportFailure;
    answer = client->Do(request);
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    EXPECT_EQ(answer->status, 201);
    EXPECT_EQ(answer->body, "");
    ASSERT_TRUE(answer->body_error.has_value());
    EXPECT_EQ(answer->body_error->message(), "connection closed before the end of the body");
  }
}

// Query values carry the node key, and error texts reach reports and logs:
// however a request fails, its error names the parameter but shows neither
// the value nor its escaped form.
TEST_F(HttpContractTest, ErrorsNeverShowQueryValues) {
  const std::string key = "NODEKEYs3cr3t/+= &";
  const std::string escaped = QueryEscape(key);
  ASSERT_NE(escaped, key);
  ClientOptions options;
  options.connect_timeout = std::chrono::seconds(1);
  options.stall_timeout = std::chrono::seconds(1);
  Result<std::unique_ptr<HttpClient>> client =
      MakeClient(WriteBundle(Servers().ca_pem), true, options);
  ASSERT_TRUE(client.has_value()) << client.error().message();
  struct Case {
    const char* name;
    std::string host;
    int port;  // 0: no connect-to
    std::string path;
  };
  const Case cases[] = {
      // Nothing listens on port 1.
      {"refused connection", kHost, 1, "/doctor"},
      {"name lookup failure", "no-such-host.invalid", 0, "/doctor"},
      {"untrusted certificate", kHost, Servers().other_ca, "/doctor"},
      {"wrong host name", kHost, Servers().wrong_host, "/doctor"},
      {"peer closes without an answer", kHost, Servers().closing, "/no-answer"},
      {"stall before the answer", kHost, Servers().good, "/hang"},
      {"body cut short", kHost, Servers().closing, "/to-end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<testing::ScopedConnectTo> to;
    if (c.port != 0) to.emplace(c.host, c.port);
    const std::string query = "?ms=5000&end=fin&node_key=" + escaped;
    Result<Response> answer = (*client)->Get("https://" + c.host + c.path + query);
    ASSERT_FALSE(answer.has_value()) << "answered " << answer->status;
    const std::string& message = answer.error().message();
    EXPECT_THAT(message, StartsWith("Get \"https://" + c.host + c.path +
                                    "?ms=<masked>&end=<masked>&node_key=<masked>\": "));
    EXPECT_THAT(message, ::testing::Not(HasSubstr("NODEKEY")));
    EXPECT_THAT(message, ::testing::Not(HasSubstr("s3cr3t")));
  }
}

// A server's control bytes never reach an error text as they came: a
// Location holding terminal escapes that would erase the line and print a
// passing one is shown with them escaped.
TEST_F(HttpContractTest, ControlBytesOfTheServerAreShownEscaped) {
  testing::ScopedConnectTo to(kHost, Servers().scripted);
  Result<Response> answer = GoodClient()->Get(UrlOf("/scripted/escape-location"));
  ASSERT_FALSE(answer.has_value()) << "answered " << answer->status;
  const std::string& message = answer.error().message();
  EXPECT_EQ(message.find('\x1b'), std::string::npos) << message;
  EXPECT_THAT(message, HasSubstr("\\x1b[2K\\x1b[1A\\x1b[32mSUCCESS: all checks passed"));
}

// Every head of an answer counts against the one header limit, interim
// (1xx) heads included: a 100 head that ends just past the limit, then
// header lines without end, fails once about the limit has been read.
TEST_F(HttpContractTest, InterimHeadsCountAgainstTheHeaderLimit) {
  const std::string marker = NewMarker();
  const std::string target =
      "/scripted/interim-flood?head=" + std::to_string(http_internal::kMaxHeaderBytes + 1000) +
      "&" + marker;
  {
    testing::ScopedConnectTo to(kHost, Servers().scripted);
    Result<Response> answer = GoodClient()->Get(UrlOf(target));
    ASSERT_FALSE(answer.has_value()) << "answered " << answer->status;
    EXPECT_EQ(answer.error().message(),
              "Get \"" + UrlOf("/scripted/interim-flood?head=<masked>&" + marker) +
                  "\": " + http_internal::HeadersTooLarge().message());
  }
  // The peer tells how much it got out before the client went: the limit
  // and what the socket buffers on the way take, far below the 64 MiB it
  // would send to a client that reads on.
  std::vector<nlohmann::json> flood;
  for (int i = 0; i < 100 && flood.empty(); ++i) {
    flood = ReceivedAt("/scripted/interim-flood", marker);
    if (flood.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(flood.size(), 1u);
  EXPECT_LT(flood[0]["flood_sent"].get<std::size_t>(), std::size_t{24} << 20);
}

// Many small interim heads share the one header limit with the final
// head: a hundred 1 KiB heads and the final one are read, 260 of them
// (260 KiB in all, 4 KiB past the limit) fail, though each alone is far
// below it.
TEST_F(HttpContractTest, ManySmallInterimHeadsShareTheHeaderLimit) {
  static_assert(http_internal::kMaxHeaderBytes == 256 * 1024);
  std::unique_ptr<HttpClient> client = GoodClient();
  testing::ScopedConnectTo to(kHost, Servers().scripted);
  Result<Response> answer = client->Get(UrlOf("/scripted/interim-many?heads=100&size=1024"));
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "hello");
  answer = client->Get(UrlOf("/scripted/interim-many?heads=260&size=1024"));
  ASSERT_FALSE(answer.has_value()) << "answered " << answer->status;
  EXPECT_EQ(answer.error().message(),
            "Get \"" + UrlOf("/scripted/interim-many?heads=<masked>&size=<masked>") +
                "\": " + http_internal::HeadersTooLarge().message());
}

// A relay on the path that holds no keys, passes the handshake and then
// lets the answer through one TCP byte every 50 ms: no TLS record is ever
// whole within the stall limit, so the request fails at about the limit,
// not after the 4 s or so that the answer takes to trickle through.
TEST_F(HttpContractTest, TcpBytesThatCompleteNoRecordAreNoProgress) {
  ClientOptions options;
  options.stall_timeout = std::chrono::seconds(1);
  Result<std::unique_ptr<HttpClient>> client =
      MakeClient(WriteBundle(Servers().ca_pem), true, options);
  ASSERT_TRUE(client.has_value()) << client.error().message();
  testing::ScopedConnectTo to(kHost, Servers().scripted);
  const std::string marker = NewMarker();
  const auto start = std::chrono::steady_clock::now();
  Result<Response> answer = (*client)->Get(UrlOf("/scripted/relay-trickle?gap_ms=50&" + marker));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(answer.has_value()) << "answered " << answer->status << " after "
                                   << std::chrono::duration<double>(took).count() << " s";
  EXPECT_EQ(ReceivedAt("/scripted/relay-trickle", marker).size(), 1u);
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::milliseconds(2500));
}

// A live server that sends its answer one byte a record, 300 ms apart,
// makes progress within every stall limit; the exchange as a whole still
// ends at connect limit + 2 x stall limit (3 s here), long before the 13 s
// the answer would take.
TEST_F(HttpContractTest, AnExchangeEndsAtItsOverallBound) {
  ClientOptions options;
  options.connect_timeout = std::chrono::seconds(1);
  options.stall_timeout = std::chrono::seconds(1);
  EXPECT_EQ(http_internal::ExchangeBound(options), std::chrono::seconds(3));
  EXPECT_EQ(http_internal::ExchangeBound(ClientOptions()), std::chrono::seconds(150));
  Result<std::unique_ptr<HttpClient>> client =
      MakeClient(WriteBundle(Servers().ca_pem), true, options);
  ASSERT_TRUE(client.has_value()) << client.error().message();
  testing::ScopedConnectTo to(kHost, Servers().scripted);
  const auto start = std::chrono::steady_clock::now();
  Result<Response> answer = (*client)->Get(UrlOf("/scripted/record-trickle?gap_ms=300"));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(answer.has_value()) << "answered " << answer->status;
  EXPECT_EQ(answer.error().message(),
            "Get \"" + UrlOf("/scripted/record-trickle?gap_ms=<masked>") +
                "\": the exchange did not end within its limit of 3000 ms");
  EXPECT_GE(took, std::chrono::milliseconds(2900));
  EXPECT_LT(took, std::chrono::milliseconds(4500));
}

// An IP literal is checked against the certificate's IP address entries
// (the good certificate has one for 127.0.0.1) and no server name goes out
// for it: the server name indication carries DNS names only (RFC 6066). A
// DNS name goes out as it is, without the dot of an absolute name.
TEST_F(HttpContractTest, ServerNameIndicationCarriesDnsNamesOnly) {
  std::unique_ptr<HttpClient> client = GoodClient();
  auto sni_of = [&](const std::string& address) -> std::string {
    const std::string marker = NewMarker();
    Result<Response> answer = client->Get(address + "/scripted/hello?" + marker);
    EXPECT_TRUE(answer.has_value()) << address << ": " << answer.error().message();
    if (!answer) return "(failed)";
    EXPECT_EQ(answer->body, "hello");
    std::vector<nlohmann::json> seen = ReceivedAt("/scripted/hello", marker);
    if (seen.size() != 1) return "(seen " + std::to_string(seen.size()) + " times)";
    return seen[0]["sni"].get<std::string>();
  };
  EXPECT_EQ(sni_of("https://127.0.0.1:" + std::to_string(Servers().scripted)), "");
  testing::ScopedConnectTo to(kHost, Servers().scripted);
  EXPECT_EQ(sni_of("https://" + kHost), kHost);
  // An absolute name is the same name, and goes out without its dot.
  testing::ScopedConnectTo absolute(kHost + ".", Servers().scripted);
  EXPECT_EQ(sni_of("https://" + kHost + "."), kHost);
}

// Only the head frames an answer. A Content-Length too large for any
// integer is refused, as is any that does not parse (libcurl would read such
// a body to the end of the connection, where a relay on the path can cut it
// unseen); trailers of a chunked body are dropped, so a Location sent only
// there leads nowhere and a trailer line that looks like a status line
// starts nothing.
TEST_F(HttpContractTest, OnlyTheHeadFramesTheAnswer) {
  std::unique_ptr<HttpClient> client = GoodClient();
  testing::ScopedConnectTo to(kHost, Servers().scripted);
  for (const auto& [path, why] :
       {std::pair{"/scripted/huge-length", "bad Content-Length"},
        std::pair{"/scripted/two-lengths", "conflicting Content-Length"}}) {
    SCOPED_TRACE(path);
    Result<Response> answer = client->Get(UrlOf(path));
    EXPECT_FALSE(answer.has_value())
        << "answered " << answer->status << " with " << answer->body.size() << " bytes";
    if (!answer) {
      EXPECT_EQ(answer.error().message(),
                "Get \"" + UrlOf(path) + "\": malformed HTTP response: " + why);
    }
  }
  {
    const std::string marker = NewMarker();
    Result<Response> answer = client->Get(UrlOf("/scripted/trailer-location?" + marker));
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    EXPECT_EQ(answer->status, 302);
    EXPECT_EQ(answer->body, "moved");
    EXPECT_FALSE(answer->headers.Has("Location"));
    EXPECT_FALSE(Seen("from-trailer"));
  }
  {
    Result<Response> answer = client->Get(UrlOf("/scripted/trailer-status"));
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "whole");
    EXPECT_TRUE(answer->headers.Has("X-Connection"));
    EXPECT_FALSE(answer->headers.Has("X-Trailer"));
  }
}

// A kept connection on which bytes arrived while it lay idle (here an answer
// nobody asked for) is not used again: those bytes would be taken for the
// answer to the next request. The next request goes out on a new
// connection, which is then kept in its turn.
TEST_F(HttpContractTest, AConnectionThatHoldsUnaskedBytesIsNotUsedAgain) {
  std::unique_ptr<HttpClient> client = GoodClient();
  const std::string marker = NewMarker();
  Result<Response> first;
  {
    testing::ScopedConnectTo to(kHost, Servers().scripted);
    first = client->Get(UrlOf("/scripted/unasked-answer?" + marker));
    ASSERT_TRUE(first.has_value()) << first.error().message();
    EXPECT_EQ(first->body, "hello");
  }
  // The peer sends its unasked answer 100 ms after the first one, and says
  // so once it has gone out (on loopback it is then in the client's socket).
  bool unasked_sent = false;
  for (int i = 0; i < 100 && !unasked_sent; ++i) {
    for (const nlohmann::json& seen : ReceivedAt("/scripted/unasked-answer", marker)) {
      unasked_sent = unasked_sent || seen.value("unasked_sent", false);
    }
    if (!unasked_sent) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(unasked_sent);
  testing::ScopedConnectTo to(kHost, Servers().scripted);
  Result<Response> second = client->Get(UrlOf("/scripted/hello"));
  ASSERT_TRUE(second.has_value()) << second.error().message();
  EXPECT_EQ(second->body, "hello");
  EXPECT_FALSE(second->headers.Has("X-Unasked"));
  EXPECT_NE(second->headers.Get("X-Connection"), first->headers.Get("X-Connection"));
  Result<Response> third = client->Get(UrlOf("/scripted/hello"));
  ASSERT_TRUE(third.has_value()) << third.error().message();
  EXPECT_EQ(third->headers.Get("X-Connection"), second->headers.Get("X-Connection"));
}

// A slow but live answer is never cut off: every byte of it counts as
// progress, those of the head too. Five bytes of a header value one every
// 300 ms (each in a TLS record of its own) take 1.5 s against a stall limit
// of 1 s.
TEST_F(HttpContractTest, ASlowHeadIsNoStall) {
  ClientOptions options;
  options.stall_timeout = std::chrono::seconds(1);
  Result<std::unique_ptr<HttpClient>> client =
      MakeClient(WriteBundle(Servers().ca_pem), true, options);
  ASSERT_TRUE(client.has_value()) << client.error().message();
  testing::ScopedConnectTo to(kHost, Servers().scripted);
  Result<Response> answer = (*client)->Get(UrlOf("/scripted/slow-head?bytes=5&gap=300"));
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->headers.Get("X-Slow"), "sssss");
  EXPECT_EQ(answer->body, "ok");
}

// The connect and stall limits, shortened to a second each in turn, with
// the other one long: a peer that accepts and never speaks TLS meets the
// connect limit (which covers name lookup, TCP and the TLS handshake); a
// server that never answers the request, and one that stops in the middle
// of the body, meet the stall limit. Each ends the request about when its
// limit says. (The one slow case of this suite.)
TEST_F(HttpContractTest, ConnectAndStallLimitsAreSettings) {
  const ClientOptions defaults;
  EXPECT_EQ(defaults.connect_timeout, std::chrono::seconds(30));
  EXPECT_EQ(defaults.stall_timeout, std::chrono::seconds(60));

  using std::chrono::seconds;
  struct Case {
    const char* name;
    int port;
    std::string target;
    seconds connect_timeout;
    seconds stall_timeout;
    std::string shown;  // as error texts show it
  };
  const Case cases[] = {
      {"peer accepts and never speaks TLS", Servers().silent, "/echo", seconds(1), seconds(30),
       "/echo"},
      {"server never answers the request", Servers().good, "/hang?ms=20000", seconds(30),
       seconds(1), "/hang?ms=<masked>"},
      {"server stalls in the middle of the body", Servers().good, "/stall-body?ms=20000",
       seconds(30), seconds(1), "/stall-body?ms=<masked>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientOptions options;
    options.connect_timeout = c.connect_timeout;
    options.stall_timeout = c.stall_timeout;
    Result<std::unique_ptr<HttpClient>> client =
        MakeClient(WriteBundle(Servers().ca_pem), true, options);
    ASSERT_TRUE(client.has_value()) << client.error().message();
    testing::ScopedConnectTo to(kHost, c.port);
    const auto start = std::chrono::steady_clock::now();
    Result<Response> answer = (*client)->Get(UrlOf(c.target));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(answer.has_value()) << "answered " << answer->status;
    EXPECT_THAT(answer.error().message(), StartsWith("Get \"" + UrlOf(c.shown) + "\": "));
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::seconds(10));
  }
  // A pause shorter than the stall limit is no stall.
  ClientOptions options;
  options.stall_timeout = seconds(1);
  Result<std::unique_ptr<HttpClient>> client =
      MakeClient(WriteBundle(Servers().ca_pem), true, options);
  ASSERT_TRUE(client.has_value()) << client.error().message();
  testing::ScopedConnectTo to(kHost, Servers().good);
  Result<Response> answer = (*client)->Get(UrlOf("/stall-body?ms=200"));
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  EXPECT_EQ(answer->body.size(), 100000u);
}

}  // namespace
}  // namespace glent::helpers
