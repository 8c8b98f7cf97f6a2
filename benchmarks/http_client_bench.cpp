// A pinned HTTPS GET on loopback, against raw libcurl doing the same
// exchange in this process, and against the curl command-line tool. The
// servers are the tests' (tools/test-https-server), started in this process;
// the address names "localhost", which the test certificate carries, since
// release builds have no connect-to hook.
//
//   PinnedGetNewClient     MakeClient (bundle read and parsed) and a fresh
//                          TLS handshake per request, as for the agent's
//                          callers, which make a client per operation
//   RawCurlNewHandle       the anchor of the above: a new libcurl easy handle
//                          per request, with the bundle file as its only
//                          trust (CURLOPT_CAINFO, no CA folder), HTTP/1.1,
//                          gzip asked for and decoded, the agent's header
//                          lines, so the same request and the same answer
//   PinnedGetReusedClient  one client for every request: the connection and
//                          its TLS session stay open, as for a caller that
//                          keeps its client
//   RawCurlKeptHandle      the anchor of the above: one easy handle kept, its
//                          connection reused
//   RawCurlNewHandleDecodedCa
//                          RawCurlNewHandle with the bundle decoded once into
//                          a trust store that each connection's TLS context
//                          takes, as our client does, instead of libcurl
//                          reading and parsing the file for every connection
//                          (it does so after sending its ClientHello, while
//                          the server works on its answer)
//   CurlCommandLine        `curl --cacert` per request: a new process and a
//                          fresh handshake each time (for scale only: it
//                          also pays for a process)
//
// Each pair runs as repetitions in random interleaving (one run, the
// repetitions of all four shuffled), and the figures are medians, so a
// machine whose load changes during the run weighs on both sides alike.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <dlfcn.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "bench_report.h"
#include "internal/buildflags/buildflags.h"
#include "internal/http/http.h"
#include "platform/fs.h"
#include "test_https_server.h"

extern char** environ;

namespace {

// The servers and a bundle file with the test CA, made once per run and
// removed at its end.
struct Setup {
  Setup() {
    auto started = glent::test_server::Servers::Start({});
    if (!started) std::abort();
    servers = std::move(*started);
    glent::Result<std::string> made = glent::platform::MakeTempDirectory("glent-http-bench-");
    if (!made) std::abort();
    dir = *made;
    // A host path as it is: the curl tool gets it too.
    bundle = dir + "/roots.pem";
    if (!glent::platform::WriteFile(bundle, servers->ca_pem())) std::abort();
    url = "https://localhost:" + std::to_string(servers->ports().good) + "/echo";
  }
  ~Setup() { (void)glent::platform::RemoveAll(dir); }
  Setup(const Setup&) = delete;
  Setup& operator=(const Setup&) = delete;

  std::unique_ptr<glent::test_server::Servers> servers;
  std::string dir;
  std::string bundle;
  std::string url;
};

const Setup& GetSetup() {
  static const Setup setup;
  return setup;
}

void PinnedGetReusedClient(benchmark::State& state) {
  const Setup& setup = GetSetup();
  auto client = glent::helpers::MakeClient(setup.bundle, true);
  if (!client) {
    state.SkipWithError(client.error().message().c_str());
    return;
  }
  for (auto _ : state) {
    auto answer = (*client)->Get(setup.url);
    if (!answer || answer->status != 200) {
      state.SkipWithError(answer ? "unexpected status" : answer.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(answer->body.size());
  }
}

void PinnedGetNewClient(benchmark::State& state) {
  const Setup& setup = GetSetup();
  for (auto _ : state) {
    auto client = glent::helpers::MakeClient(setup.bundle, true);
    if (!client) {
      state.SkipWithError(client.error().message().c_str());
      return;
    }
    auto answer = (*client)->Get(setup.url);
    if (!answer || answer->status != 200) {
      state.SkipWithError(answer ? "unexpected status" : answer.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(answer->body.size());
  }
}

// libcurl's own functions. The program's calls to curl_* names reach the
// forwarders that our client links in (it loads libcurl with its first
// client); the anchor calls the library directly, through the addresses the
// loader gives for the same libcurl.
struct RawCurl {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

const RawCurl* GetRawCurl() {
  static const RawCurl* const raw = []() -> const RawCurl* {
    void* lib = dlopen(GLENT_LIBCURL_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return nullptr;
    auto* r = new RawCurl;
    auto find = [lib](auto& slot, const char* name) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(lib, name));
      return slot != nullptr;
    };
    if (!find(r->global_init, "curl_global_init") || !find(r->easy_init, "curl_easy_init") ||
        !find(r->easy_setopt, "curl_easy_setopt") || !find(r->easy_perform, "curl_easy_perform") ||
        !find(r->easy_getinfo, "curl_easy_getinfo") ||
        !find(r->easy_cleanup, "curl_easy_cleanup") ||
        !find(r->easy_strerror, "curl_easy_strerror") ||
        !find(r->slist_append, "curl_slist_append") ||
        !find(r->slist_free_all, "curl_slist_free_all") ||
        r->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      return nullptr;
    }
    return r;
  }();
  return raw;
}

// What both clients must get back. /echo answers with the request as it
// arrived, so one answer for both means the same request on the wire (up to
// the client's port, which the echo names too).
bool IsEcho(long status, const std::string& body) {
  return status == 200 && body.find("\"method\":\"GET\"") != std::string::npos;
}

std::size_t AppendBody(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The header lines our client sends: the agent headers and its User-Agent.
// libcurl's own "Accept: */*" goes, as our client drops it too.
curl_slist* AgentHeaderLines(const RawCurl& raw) {
  curl_slist* list = nullptr;
  for (const auto& [name, values] : glent::helpers::AgentHeaders()) {
    for (const std::string& value : values) {
      list = raw.slist_append(list, (name + ": " + value).c_str());
    }
  }
  return raw.slist_append(list, "Accept:");
}

// The options of the raw exchange, the same for every request.
void SetRawCurlOptions(const RawCurl& raw, CURL* handle, const Setup& setup, curl_slist* headers,
                       std::string* body) {
  raw.easy_setopt(handle, CURLOPT_URL, setup.url.c_str());
  raw.easy_setopt(handle, CURLOPT_CAINFO, setup.bundle.c_str());
  raw.easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  raw.easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  raw.easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  raw.easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "gzip");
  raw.easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  raw.easy_setopt(handle, CURLOPT_PROXY, "");
  raw.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  raw.easy_setopt(handle, CURLOPT_WRITEFUNCTION, &AppendBody);
  raw.easy_setopt(handle, CURLOPT_WRITEDATA, body);
}

// One raw exchange on `handle`, its options set; false (and the benchmark
// stopped with the reason) when it failed or the answer was not the echo.
bool RawExchange(benchmark::State& state, const RawCurl& raw, CURL* handle, std::string& body) {
  body.clear();
  const CURLcode rc = raw.easy_perform(handle);
  long status = 0;
  raw.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK || !IsEcho(status, body)) {
    state.SkipWithError(rc != CURLE_OK ? raw.easy_strerror(rc) : "unexpected answer");
    return false;
  }
  benchmark::DoNotOptimize(body.size());
  return true;
}

// Runs `loop(raw, headers, body)` with libcurl loaded and the agent's header
// lines made; the benchmark is skipped when libcurl cannot be loaded.
template <typename Loop>
void WithRawCurl(benchmark::State& state, Loop loop) {
  const RawCurl* loaded = GetRawCurl();
  if (loaded == nullptr) {
    state.SkipWithError("cannot load libcurl");
    return;
  }
  curl_slist* headers = AgentHeaderLines(*loaded);
  std::string body;
  loop(*loaded, headers, body);
  loaded->slist_free_all(headers);
}

void RawCurlNewHandle(benchmark::State& state) {
  const Setup& setup = GetSetup();
  WithRawCurl(state, [&](const RawCurl& raw, curl_slist* headers, std::string& body) {
    for (auto _ : state) {
      CURL* handle = raw.easy_init();
      SetRawCurlOptions(raw, handle, setup, headers, &body);
      const bool ok = RawExchange(state, raw, handle, body);
      raw.easy_cleanup(handle);
      if (!ok) break;
    }
  });
}

// The bundle's certificates in one trust store, made once.
X509_STORE* BundleStore() {
  static X509_STORE* const store = [] {
    X509_STORE* made = X509_STORE_new();
    const std::string& pem = GetSetup().servers->ca_pem();
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
      X509_STORE_add_cert(made, cert);
      X509_free(cert);
    }
    BIO_free(bio);
    return made;
  }();
  return store;
}

CURLcode UseBundleStore(CURL*, void* ssl_ctx, void* store) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

void RawCurlNewHandleDecodedCa(benchmark::State& state) {
  const Setup& setup = GetSetup();
  X509_STORE* store = BundleStore();
  WithRawCurl(state, [&](const RawCurl& raw, curl_slist* headers, std::string& body) {
    for (auto _ : state) {
      CURL* handle = raw.easy_init();
      SetRawCurlOptions(raw, handle, setup, headers, &body);
      raw.easy_setopt(handle, CURLOPT_CAINFO, static_cast<char*>(nullptr));
      raw.easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &UseBundleStore);
      raw.easy_setopt(handle, CURLOPT_SSL_CTX_DATA, store);
      const bool ok = RawExchange(state, raw, handle, body);
      raw.easy_cleanup(handle);
      if (!ok) break;
    }
  });
}

void RawCurlKeptHandle(benchmark::State& state) {
  const Setup& setup = GetSetup();
  WithRawCurl(state, [&](const RawCurl& raw, curl_slist* headers, std::string& body) {
    CURL* handle = raw.easy_init();
    SetRawCurlOptions(raw, handle, setup, headers, &body);
    for (auto _ : state) {
      if (!RawExchange(state, raw, handle, body)) break;
    }
    raw.easy_cleanup(handle);
  });
}

void CurlCommandLine(benchmark::State& state) {
  const Setup& setup = GetSetup();
  std::vector<std::string> args = {"curl",      "--silent",  "--fail",       "--output",
                                   "/dev/null", "--cacert",  setup.bundle,   "--noproxy",
                                   "*",         "--http1.1", "--compressed", setup.url};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("cannot start curl");
      return;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("curl failed");
      return;
    }
  }
}
BENCHMARK(CurlCommandLine)->Unit(benchmark::kMicrosecond);

// Ours and its anchor, as medians of repetitions that the run interleaves.
BENCHMARK(PinnedGetNewClient)->Unit(benchmark::kMicrosecond)->Apply(glent::bench::TakeTurns);
BENCHMARK(RawCurlNewHandle)->Unit(benchmark::kMicrosecond)->Apply(glent::bench::TakeTurns);
BENCHMARK(RawCurlNewHandleDecodedCa)->Unit(benchmark::kMicrosecond)->Apply(glent::bench::TakeTurns);
BENCHMARK(PinnedGetReusedClient)->Unit(benchmark::kMicrosecond)->Apply(glent::bench::TakeTurns);
BENCHMARK(RawCurlKeptHandle)->Unit(benchmark::kMicrosecond)->Apply(glent::bench::TakeTurns);

}  // namespace

int main(int argc, char** argv) {
  return glent::bench::RunInterleavedAndReport(
      argc, argv,
      {
          glent::bench::Figure("pinned GET, new client per request", "PinnedGetNewClient")
              .Vs("raw libcurl, a new easy handle per request", "RawCurlNewHandle")
              .Goal("<= 1.05x")
              .Unit("us"),
          glent::bench::Figure("pinned GET, new client per request", "PinnedGetNewClient")
              .Vs("raw libcurl, a new easy handle per request, the CA decoded once as ours",
                  "RawCurlNewHandleDecodedCa")
              .Unit("us"),
          glent::bench::Figure("pinned GET, one client kept", "PinnedGetReusedClient")
              .Vs("raw libcurl, one easy handle kept", "RawCurlKeptHandle")
              .Goal("<= 1.05x")
              .Unit("us"),
      });
}
