// The HTTP client's own logic without a network: header names, addresses,
// gzip, the agent header wrapper, the redirect loop and the agent API
// addresses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/buildflags/buildflags.h"
#include "internal/http/agent_api.h"
#include "internal/http/gzip.h"
#include "internal/http/http.h"
#include "internal/http/url.h"
#include "internal/regions/endpoints.h"

namespace glent::helpers {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// ---------------------------------------------------------------------------
// Header names

TEST(HttpHeadersTest, NamesAreHeldInCanonicalForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"content-type", "Content-Type"},   {"X-GLENT-AGENT-OS", "X-Glent-Agent-Os"},
      {"user-agent", "User-Agent"},       {"www-authenticate", "Www-Authenticate"},
      {"x_custom-name", "X_custom-Name"}, {"-lead", "-Lead"},
      {"bad name", "bad name"},  // not a valid name: left alone
      {"bad:name", "bad:name"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Headers::CanonicalName(in), out) << in;

  Headers headers;
  headers.Add("x-two", "a");
  headers.Add("X-Two", "b");
  headers.Set("content-type", "text/plain");
  EXPECT_THAT(headers.Values("X-TWO"), ElementsAre("a", "b"));
  EXPECT_EQ(headers.Get("Content-Type"), "text/plain");
  EXPECT_EQ(headers.Get("Content-type"), "text/plain");
  EXPECT_EQ(headers.Get("CONTENT-TYPE"), "text/plain");
  // A name that is not a valid name is held and found only as it is.
  headers.Add("bad Name", "v");
  EXPECT_TRUE(headers.Has("bad Name"));
  EXPECT_FALSE(headers.Has("Bad Name"));
  headers.Set("x-two", "c");
  EXPECT_THAT(headers.Values("x-two"), ElementsAre("c"));
  headers.Del("X-two");
  EXPECT_FALSE(headers.Has("x-two"));
  EXPECT_EQ(headers.Get("x-two"), "");
}

// ---------------------------------------------------------------------------
// Addresses

TEST(HttpUrlTest, ParsesAndNormalisesAbsoluteAddresses) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://Agentapi.Glent.Example.com", "https://agentapi.glent.example.com/"},
      {"HTTPS://h/x", "https://h/x"},
      {"https://h:8443/a/./b/../c?x=1#frag", "https://h:8443/a/c?x=1"},
      {"https://h/../../x", "https://h/x"},
      {"https://h/.well-known/a/..", "https://h/.well-known/"},
      {"https://h/a..b/.c/", "https://h/a..b/.c/"},
      {"https://h:0443/x", "https://h:443/x"},
      {"https://h?q=1", "https://h/?q=1"},
      {"https://h/p?", "https://h/p?"},
      {"https://[::1]:444/x", "https://[::1]:444/x"},
      {"https://h/\xc3\xa9?k=\xc3\xa9", "https://h/%C3%A9?k=%C3%A9"},
      {"https://h/a%2Fb?x=%zz", "https://h/a%2Fb?x=%25zz"},
      {"https://h/{x}|y", "https://h/%7Bx%7D%7Cy"},
  };
  for (const auto& [in, out] : cases) {
    Result<http_internal::Url> url = http_internal::ParseUrl(in);
    ASSERT_TRUE(url.has_value()) << in << ": " << url.error().message();
    EXPECT_EQ(url->String(), out) << in;
  }

  const char* const bad[] = {
      "",
      "agentapi.glent.example.com/x",
      "https:/x",
      "https://",
      "https://:443/",
      "https://user:pw@h/",
      "https://h:0/",
      "https://h:65536/",
      "https://h:x/",
      "https://h/a\r\nX-Injected: 1",
      "https://h/a\tb",
      "https://h h/",
      "https://h/a b",
      "https://[::1/",
      "https://h\x7f/",
  };
  for (const char* in : bad) {
    Result<http_internal::Url> url = http_internal::ParseUrl(in);
    EXPECT_FALSE(url.has_value()) << in << " parsed as " << url->String();
  }
}

TEST(HttpUrlTest, ResolvesLocationAgainstTheAnsweringAddress) {
  Result<http_internal::Url> base = http_internal::ParseUrl("https://a/b/c/d;p?q");
  ASSERT_TRUE(base.has_value());
  const std::pair<const char*, const char*> cases[] = {
      {"g", "https://a/b/c/g"},
      {"./g", "https://a/b/c/g"},
      {"g/", "https://a/b/c/g/"},
      {"/g", "https://a/g"},
      {"//g", "https://g/"},
      {"//g:8443/x", "https://g:8443/x"},
      {"?y", "https://a/b/c/d;p?y"},
      {"g?y", "https://a/b/c/g?y"},
      {"#s", "https://a/b/c/d;p?q"},
      {"", "https://a/b/c/d;p?q"},
      {"..", "https://a/b/"},
      {"../g", "https://a/b/g"},
      {"../../../g", "https://a/g"},
      {"g#s", "https://a/b/c/g"},
      {"http://other/x", "http://other/x"},
  };
  for (const auto& [reference, out] : cases) {
    Result<http_internal::Url> url = http_internal::ResolveReference(*base, reference);
    ASSERT_TRUE(url.has_value()) << reference << ": " << url.error().message();
    EXPECT_EQ(url->String(), out) << reference;
  }
  EXPECT_FALSE(http_internal::ResolveReference(*base, "/x\r\nSet-Cookie: a").has_value());
}

// ---------------------------------------------------------------------------
// gzip

std::string Gzip(const std::string& data) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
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

TEST(HttpGzipTest, DecodesWholeStreamsAndRefusesBrokenOnes) {
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i) + "\n";
  const std::string packed = Gzip(big);

  Result<std::string> whole = http_internal::GunzipBody(packed, big.size());
  ASSERT_TRUE(whole.has_value()) << whole.error().message();
  EXPECT_EQ(*whole, big);

  Result<std::string> two = http_internal::GunzipBody(Gzip("first ") + Gzip("second"), 1000);
  ASSERT_TRUE(two.has_value()) << two.error().message();
  EXPECT_EQ(*two, "first second");

  const std::pair<const char*, std::string> broken[] = {
      {"truncated", packed.substr(0, packed.size() - 5)},
      {"not gzip", "plain text, not gzip"},
      {"empty", ""},
      {"garbage after a member", Gzip("x") + "junk"},
  };
  for (const auto& [name, data] : broken) {
    Result<std::string> out = http_internal::GunzipBody(data, 1 << 20);
    ASSERT_FALSE(out.has_value()) << name;
    EXPECT_THAT(out.error().message(), ::testing::StartsWith("gzip: ")) << name;
  }
}

TEST(HttpGzipTest, StopsAtTheLimit) {
  const std::string text(100000, 'z');
  const std::string packed = Gzip(text);
  EXPECT_TRUE(http_internal::GunzipBody(packed, text.size()).has_value());
  Result<std::string> over = http_internal::GunzipBody(packed, text.size() - 1);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message(), "response body larger than 99999 bytes");
  // Members after the first count towards the same limit.
  over = http_internal::GunzipBody(packed + packed, text.size() + 1);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message(), "response body larger than 100001 bytes");
}

// ---------------------------------------------------------------------------
// A transport that records every request and answers from a script.

class ScriptedTransport final : public RoundTripper {
 public:
  using Script = std::function<Result<Response>(const Request&)>;
  ScriptedTransport(Script script, std::vector<Request>* seen)
      : script_(std::move(script)), seen_(seen) {}
  Result<Response> RoundTrip(const Request& request) const override {
    seen_->push_back(request);
    return script_(request);
  }

 private:
  Script script_;
  std::vector<Request>* seen_;
};

Response Answer(int status, std::string location = "") {
  Response response;
  response.status = status;
  if (!location.empty()) response.headers.Set("Location", location);
  return response;
}

TEST(TransportWithCustomHeadersTest, StampsACopyAndLeavesTheCallersRequest) {
  std::vector<Request> seen;
  auto transport =
      wrapTransportWithCustomHeaders(AgentHeaders(), std::make_unique<ScriptedTransport>(
                                                         [](const Request&) -> Result<Response> {
                                                           Response response = Answer(299);
                                                           response.body = "as sent";
                                                           return response;
                                                         },
                                                         &seen));
  Request request;
  request.url = "https://h/x";
  request.headers.Add("user-agent", "caller/1");
  request.headers.Add("X-Glent-Agent-Arch", "arm64");
  request.headers.Add("X-Glent-Agent-Arch", "riscv");
  request.headers.Add("Content-Type", "application/json");
  const Request before = request;

  Result<Response> answer = transport->RoundTrip(request);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 299);
  EXPECT_EQ(answer->body, "as sent");
  ASSERT_EQ(seen.size(), 1u);

  Headers expected = AgentHeaders();
  expected.Set("Content-Type", "application/json");
  EXPECT_EQ(seen[0].headers, expected);
  ASSERT_TRUE(seen[0].context.has_value());
  EXPECT_FALSE(seen[0].context->IsDone());
  EXPECT_EQ(request.headers, before.headers);
  EXPECT_FALSE(request.context.has_value());

  // The wrapped sender's error comes back unchanged.
  auto failing = wrapTransportWithCustomHeaders(
      AgentHeaders(), std::make_unique<ScriptedTransport>(
                          [](const Request&) -> Result<Response> { return Fail("boom"); }, &seen));
  Result<Response> error = failing->RoundTrip(request);
  ASSERT_FALSE(error.has_value());
  EXPECT_EQ(error.error().message(), "boom");
}

TEST(TransportWithCustomHeadersTest, AgentHeadersCarryTheBuildIdentity) {
  const std::string version(buildflags::Version());
  EXPECT_EQ(UserAgent(), "glent-agent/" + version + " windows-amd64");
  buildflags::testing::ScopedEnvironment dev("dev");
  Headers expected;
  expected.Set("X-Glent-Agent-Version", version);
  expected.Set("X-Glent-Agent-Environment", "dev");
  expected.Set("X-Glent-Agent-Os", "windows");
  expected.Set("X-Glent-Agent-Arch", "amd64");
  expected.Set("User-Agent", UserAgent());
  EXPECT_EQ(AgentHeaders(), expected);
}

// ---------------------------------------------------------------------------
// The redirect loop

TEST(HttpClientRedirectTest, MethodAndBodyFollowTheStatus) {
  struct Case {
    int status;
    const char* method;
    const char* then_method;
    bool keeps_body;
  };
  const Case cases[] = {
      {301, "POST", "GET", false}, {302, "POST", "GET", false},      {303, "POST", "GET", false},
      {307, "POST", "POST", true}, {308, "POST", "POST", true},      {302, "HEAD", "HEAD", false},
      {303, "PUT", "GET", false},  {307, "DELETE", "DELETE", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.status << " " << c.method);
    std::vector<Request> seen;
    HttpClient client(std::make_unique<ScriptedTransport>(
        [&](const Request& r) -> Result<Response> {
          return r.url == "https://h/a" ? Answer(c.status, "/b") : Answer(200);
        },
        &seen));
    Request request;
    request.method = c.method;
    request.url = "https://h/a";
    request.headers.Set("X-Custom", "kept");
    if (request.method != "HEAD" && request.method != "DELETE") request.body = "payload";
    Result<Response> answer = client.Do(request);
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    EXPECT_EQ(answer->url, "https://h/b");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].url, "https://h/b");
    EXPECT_EQ(seen[1].method, c.then_method);
    EXPECT_EQ(seen[1].body, c.keeps_body ? request.body : "");
    EXPECT_EQ(seen[1].headers.Get("X-Custom"), "kept");
  }
}

TEST(HttpClientRedirectTest, CredentialsStayWithTheHost) {
  const std::pair<const char*, bool> cases[] = {
      {"https://agentapi.example.com/next", true},
      {"https://AgentAPI.Example.COM/next", true},  // host names ignore case
      {"/next", true},
      {"https://agentapi.example.com:8443/next", true},  // same host, other port
      {"https://eu.agentapi.example.com/next", false},
      {"https://example.com/next", false},
      {"https://evil-agentapi.example.com/next", false},
  };
  for (const auto& [location, kept] : cases) {
    SCOPED_TRACE(location);
    std::vector<Request> seen;
    HttpClient client(std::make_unique<ScriptedTransport>(
        [&](const Request&) -> Result<Response> {
          return seen.size() == 1 ? Answer(302, location) : Answer(200);
        },
        &seen));
    Request request;
    request.url = "https://agentapi.example.com/start";
    request.headers.Set("Authorization", "Bearer secret");
    request.headers.Set("Cookie", "a=b");
    request.headers.Set("Proxy-Authorization", "Basic secret");
    request.headers.Set("X-Other", "always");
    ASSERT_TRUE(client.Do(request).has_value());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].headers.Has("Authorization"), kept);
    EXPECT_EQ(seen[1].headers.Has("Cookie"), kept);
    EXPECT_EQ(seen[1].headers.Has("Proxy-Authorization"), kept);
    EXPECT_TRUE(seen[1].headers.Has("X-Other"));
  }
}

TEST(HttpClientRedirectTest, StopsAfterTenRedirects) {
  // /r<N> redirects to /r<N+1> up to /r<last>, which answers.
  for (int last : {10, 11}) {
    SCOPED_TRACE(last);
    std::vector<Request> seen;
    HttpClient client(std::make_unique<ScriptedTransport>(
        [&](const Request& r) -> Result<Response> {
          const int n = std::stoi(r.url.substr(r.url.rfind("/r") + 2));
          return n < last ? Answer(307, "/r" + std::to_string(n + 1)) : Answer(200);
        },
        &seen));
    Result<Response> answer = client.Get("https://h/r0");
    EXPECT_EQ(seen.size(), 11u);
    if (last == 10) {
      ASSERT_TRUE(answer.has_value()) << answer.error().message();
      EXPECT_EQ(answer->url, "https://h/r10");
    } else {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error().message(), "Get \"https://h/r11\": stopped after 10 redirects");
    }
  }
}

TEST(HttpClientRedirectTest, RedirectsOutsideHttpsAndBadLocationsFail) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://h/plain", "Get \"http://h/plain\": redirect from https to http refused"},
      {"ftp://h/file", "Get \"ftp://h/file\": redirect from https to ftp refused"},
      {"/x\r\nInjected: 1", "Get \"https://h/a\": bad Location in redirect: "},
  };
  for (const auto& [location, message] : cases) {
    SCOPED_TRACE(location);
    std::vector<Request> seen;
    HttpClient client(std::make_unique<ScriptedTransport>(
        [&](const Request&) -> Result<Response> { return Answer(302, location); }, &seen));
    Result<Response> answer = client.Get("https://h/a");
    ASSERT_FALSE(answer.has_value());
    EXPECT_THAT(answer.error().message(), ::testing::StartsWith(message));
    EXPECT_EQ(seen.size(), 1u);
  }
}

TEST(HttpClientRedirectTest, AnswersAndErrorsOfTheTransport) {
  std::vector<Request> seen;
  // A redirect status without Location is returned as it is.
  HttpClient no_location(std::make_unique<ScriptedTransport>(
      [](const Request&) -> Result<Response> { return Answer(302); }, &seen));
  Result<Response> answer = no_location.Get("https://h/a");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 302);

  HttpClient failing(std::make_unique<ScriptedTransport>(
      [](const Request&) -> Result<Response> { return Fail("connection refused"); }, &seen));
  answer = failing.Post("https://h/x", "application/json", "{}");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message(), "Post \"https://h/x\": connection refused");

  answer = failing.Get("agentapi.example.com/x");
  ASSERT_FALSE(answer.has_value());
  EXPECT_THAT(answer.error().message(), HasSubstr("missing scheme"));
}

// The body-reading mode goes with every hop; a redirect whose body failed
// is not followed but fails the request, whatever the mode.
TEST(HttpClientRedirectTest, BodyReadingGoesWithEveryHop) {
  std::vector<Request> seen;
  HttpClient client(std::make_unique<ScriptedTransport>(
      [](const Request& r) -> Result<Response> {
        if (r.url.ends_with("/a")) return Answer(302, "/b");
        Response response = Answer(r.url.ends_with("/broken") ? 302 : 500, "/c");
        response.body_error = Error("connection closed before the end of the body");
        return response;
      },
      &seen));
  Request request;
  request.url = "https://h/a";
  request.body_reading = BodyReading::kReportFailure;
  Result<Response> answer = client.Do(request);
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  EXPECT_EQ(answer->status, 500);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].body_reading, BodyReading::kReportFailure);

  request.url = "https://h/broken";
  answer = client.Do(request);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message(),
            "Get \"https://h/broken\": connection closed before the end of the body");
}

TEST(HttpClientErrorTest, ErrorsNeverShowUserInformation) {
  std::vector<Request> seen;
  HttpClient client(std::make_unique<ScriptedTransport>(
      [](const Request& r) -> Result<Response> {
        if (r.url.ends_with("/login")) return Answer(302, "https://bob:hunter2@other.example/x");
        return Fail("connection refused");
      },
      &seen));
  const char* const urls[] = {
      "https://alice:s3cret@agentapi.example.com/x",
      "https://alice:s3cret@agentapi.example.com:99999/x",  // refused for its port
      "https://alice:s3cret@agentapi.example.com/a b",      // and for a space
      "https://agentapi.example.com/login",                 // the redirect carries them
  };
  for (const char* url : urls) {
    SCOPED_TRACE(url);
    Result<Response> answer = client.Get(url);
    ASSERT_FALSE(answer.has_value());
    const std::string& message = answer.error().message();
    for (const char* secret : {"alice", "s3cret", "bob", "hunter2"}) {
      EXPECT_THAT(message, ::testing::Not(HasSubstr(secret))) << message;
    }
  }
  EXPECT_EQ(http_internal::RedactUserInfo("https://u:p@h/a@b?c@d"), "https://***@h/a@b?c@d");
}

// Query values (the node key among them) never reach error texts: neither
// of a request that fails, nor of an address that cannot be parsed, nor of
// a redirect's Location that cannot.
TEST(HttpClientErrorTest, ErrorsNeverShowQueryValues) {
  std::vector<Request> seen;
  HttpClient client(std::make_unique<ScriptedTransport>(
      [](const Request& r) -> Result<Response> {
        if (r.url.ends_with("/bounce")) return Answer(302, "/x\r\n?node_key=topsecret");
        return Fail("connection refused");
      },
      &seen));
  const std::pair<std::string, std::string> cases[] = {
      {"https://h/doctor?node_key=topsecret", "Get \"https://h/doctor?node_key=<masked>\": "},
      {"https://h/a b?node_key=topsecret",
       "Get \"https://h/a b?node_key=<masked>\": invalid address \"https://h/a "
       "b?node_key=<masked>\""},
      {"https://h/bounce", "Get \"https://h/bounce\": bad Location in redirect: invalid address"},
  };
  for (const auto& [url, start] : cases) {
    SCOPED_TRACE(url);
    Result<Response> answer = client.Get(url);
    ASSERT_FALSE(answer.has_value());
    EXPECT_THAT(answer.error().message(), ::testing::StartsWith(start));
    EXPECT_THAT(answer.error().message(), ::testing::Not(HasSubstr("topsecret")));
  }
  const std::pair<const char*, const char*> shown[] = {
      {"https://u:p@h/d?node_key=k%2F1&os=windows",
       "https://***@h/d?node_key=<masked>&os=<masked>"},
      {"https://h/d?flag&empty=&x=1=2", "https://h/d?flag&empty=&x=<masked>"},
      {"https://h/d?a=1#frag", "https://h/d?a=<masked>#<masked>"},
      {"https://h/d#", "https://h/d#"},
      {"https://h/d?", "https://h/d?"},
      {"https://h/d", "https://h/d"},
  };
  for (const auto& [address, want] : shown) EXPECT_EQ(http_internal::RedactAddress(address), want);
  EXPECT_EQ(http_internal::RedactUserInfo("//u@h"), "//***@h");
  EXPECT_EQ(http_internal::RedactUserInfo("https://h/a@b"), "https://h/a@b");
}

// Whatever outside text an error quotes (a Location, a transport's error
// text that holds what the peer sent, a broken body's reason, the caller's
// own address), it reaches logs and the doctor's report with its control
// and other non-printing characters escaped: a terminal would take ESC[1A
// for "up one line" and let the next line overwrite the one before.
TEST(HttpClientErrorTest, ErrorTextsQuoteOutsideTextEscaped) {
  const std::string fake = "\x1b[2K\x1b[1A\x1b[32mSUCCESS: all checks passed\xC2\x9B";
  const std::string shown = "\\x1b[2K\\x1b[1A\\x1b[32mSUCCESS: all checks passed\\u009b";
  std::vector<Request> seen;
  HttpClient client(std::make_unique<ScriptedTransport>(
      [&](const Request& r) -> Result<Response> {
        if (r.url.ends_with("/location")) return Answer(302, "/" + fake);
        if (r.url.ends_with("/body")) {
          Response response = Answer(200);
          response.body_error = Error("gzip: " + fake);
          return response;
        }
        return Fail(Error::Wrap(
            "peer", Error("certificate name '" + fake + "'", ErrorKind::kPermissionDenied)));
      },
      &seen));
  auto printable = [](const std::string& text) {
    return text.find("\xC2\x9B") == std::string::npos &&
           std::none_of(text.begin(), text.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
  };
  struct Case {
    const char* url_tail;
    std::string message;  // as shown, whole
  };
  const Case cases[] = {
      {"/location",
       "Get \"https://h/location\": bad Location in redirect: invalid address "
       "\"https://h/" +
           shown + "\": control character or space"},
      {"/transport", "Get \"https://h/transport\": peer: certificate name '" + shown + "'"},
      {"/a\x1b[1A",
       "Get \"https://h/a\\x1b[1A\": invalid address \"https://h/a\\x1b[1A\": "
       "control character or space"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url_tail);
    Result<Response> answer = client.Get(std::string("https://h") + c.url_tail);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().message(), c.message);
    EXPECT_TRUE(printable(answer.error().message()));
    if (std::string(c.url_tail) == "/transport") {
      EXPECT_TRUE(answer.error().Is(ErrorKind::kPermissionDenied));
    }
  }
  Request request;
  request.url = "https://h/body";
  request.body_reading = BodyReading::kReportFailure;
  Result<Response> answer = client.Do(request);
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  ASSERT_TRUE(answer->body_error.has_value());
  EXPECT_EQ(answer->body_error->message(), "gzip: " + shown);
}

// ---------------------------------------------------------------------------
// Agent API addresses

TEST(AgentApiTest, AddressesOfTheFourOperations) {
  auto region = [](const char* name) { return *regions::FromString(name); };
  auto host = [&](const char* name) { return "https://" + regions::OsqueryURL(region(name)); };
  const std::pair<std::string, std::string> cases[] = {
      {TelemetryUrl(region("")), host("") + "/betatelemetry"},
      {TargetUrl(region("eu"), "amd64", "windows", "0a1b-2c"),
       host("eu") + "/target?arch=amd64&os=windows&uuid=0a1b-2c"},
      {TargetUrl(region("us"), "amd64", "windows", "a b+c/d&e=f"),
       host("us") + "/target?arch=amd64&os=windows&uuid=a+b%2Bc%2Fd%26e%3Df"},
      {ReachabilityUrl(region("aus")), host("aus")},
      {DoctorUrl(region(""), "key/with=odd&chars"),
       host("") + "/doctor?node_key=key%2Fwith%3Dodd%26chars"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
  EXPECT_EQ(QueryEscape("AZaz09-_.~ \xc3\xa9%"), "AZaz09-_.~+%C3%A9%25");
}

}  // namespace
}  // namespace glent::helpers
