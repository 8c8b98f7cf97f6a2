// libcurl and OpenSSL, loaded on the host only when the first client is
// made. Linked the usual way, the dynamic loader would map libcurl and the
// thirty-odd libraries behind it into every program at start, which costs
// each start about 15 ms; most runs of our programs (enrollui --skip,
// --version, agentsvc before its first telemetry send) never make a
// request at all. Windows links its TLS from the system and needs nothing
// of this.
//
// How: this file defines, under their own names, the libcurl and OpenSSL
// functions that the host transport calls, so the programs link against
// these definitions instead of the libraries. Each one forwards to the real
// function, found with dlsym in libcurl's own lookup scope (libcurl and its
// dependencies, libssl and libcrypto among them), so the OpenSSL functions
// reached are those of the very OpenSSL that libcurl uses. The transport's
// code stays as written against the libraries' headers, which check every
// signature here. The three variadic functions are forwarded from C
// (tls_libraries_varargs_posix.c): their last named parameter is an enum,
// which C++ promotes and C does not, so only C may take their arguments.
//
// LoadNetworkLibraries loads the library and resolves every function listed
// below at once, so that a libcurl whose scope lacks one (a libcurl built
// without OpenSSL, say) is refused with the library's and the function's
// name instead of ending the process at the first call. A forwarder reached
// without a successful load (which the transport never does) ends the
// process, since it has no way to report.
#include <curl/curl.h>
#include <dlfcn.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "internal/http/http_testing.h"
#include "internal/http/transport.h"

#ifndef GLENT_LIBCURL_SONAME
#error "GLENT_LIBCURL_SONAME must name the libcurl to load (set by the build)"
#endif

// Every function forwarded, here and in tls_libraries_varargs_posix.c. A
// forwarder below can only name a function of this list.
// clang-format off
#define GLENT_TLS_FUNCTIONS(X) \
  X(curl_global_init) \
  X(curl_easy_init) \
  X(curl_easy_cleanup) \
  X(curl_easy_reset) \
  X(curl_easy_perform) \
  X(curl_easy_strerror) \
  X(curl_easy_setopt) \
  X(curl_easy_getinfo) \
  X(curl_share_init) \
  X(curl_share_cleanup) \
  X(curl_share_setopt) \
  X(curl_share_strerror) \
  X(curl_slist_append) \
  X(curl_slist_free_all) \
  X(OPENSSL_init_ssl) \
  X(SSL_CTX_set1_cert_store) \
  X(SSL_CTX_set_info_callback) \
  X(SSL_CTX_set_msg_callback) \
  X(CRYPTO_get_ex_new_index) \
  X(SSL_get_ex_data) \
  X(SSL_set_ex_data) \
  X(SSL_has_pending) \
  X(X509_STORE_new) \
  X(X509_STORE_free) \
  X(X509_STORE_up_ref) \
  X(X509_STORE_set_flags) \
  X(X509_STORE_add_cert) \
  X(d2i_X509) \
  X(X509_free)
// clang-format on

namespace {

#define GLENT_TLS_ENUM(name) kFn_##name,
enum Function { GLENT_TLS_FUNCTIONS(GLENT_TLS_ENUM) kFunctionCount };
#undef GLENT_TLS_ENUM

#define GLENT_TLS_NAME(name) #name,
constexpr std::array<const char*, kFunctionCount> kFunctionNames = {
    GLENT_TLS_FUNCTIONS(GLENT_TLS_NAME)};
#undef GLENT_TLS_NAME

struct Loaded {
  void* handle = nullptr;
  std::array<void*, kFunctionCount> functions{};
  std::string error;  // empty once everything is there
};

#if defined(GLENT_TEST_HOOKS)
std::mutex extra_mu;
std::string extra_function;  // guarded by extra_mu
#endif

Loaded Load() {
  Loaded l;
  // By its soname, found the way the loader would have found it at start.
  l.handle = dlopen(GLENT_LIBCURL_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (l.handle == nullptr) {
    const char* why = dlerror();
    l.error = std::string("cannot load " GLENT_LIBCURL_SONAME ": ") + (why ? why : "unknown error");
    return l;
  }
  // dlsym on libcurl's handle searches libcurl and the libraries it
  // brings, which is where libssl and libcrypto must be.
  auto missing = [&](const char* name) {
    l.error = std::string("cannot load " GLENT_LIBCURL_SONAME ": no ") + name +
              " in it or the libraries it loads (a libcurl built without OpenSSL?)";
  };
  std::vector<const char*> names(kFunctionNames.begin(), kFunctionNames.end());
#if defined(GLENT_TEST_HOOKS)
  std::lock_guard lock(extra_mu);
  if (!extra_function.empty()) names.push_back(extra_function.c_str());
#endif
  for (std::size_t i = 0; i < names.size(); ++i) {
    void* function = dlsym(l.handle, names[i]);
    if (function == nullptr) {
      missing(names[i]);
      return l;
    }
    if (i < l.functions.size()) l.functions[i] = function;
  }
  return l;
}

const Loaded& Library() {
  static const Loaded loaded = Load();
  return loaded;
}

void* Resolve(int function) {
  const Loaded& lib = Library();
  if (!lib.error.empty()) {
    std::fprintf(stderr, "fatal: %s\n", lib.error.c_str());
    std::abort();
  }
  return lib.functions[function];
}

}  // namespace

// For the forwarders of the variadic functions (tls_libraries_varargs_posix.c).
extern "C" void* glent_tls_library_symbol(const char* name) {
  for (int i = 0; i < kFunctionCount; ++i) {
    if (std::strcmp(kFunctionNames[i], name) == 0) return Resolve(i);
  }
  std::fprintf(stderr, "fatal: %s is not among the forwarded functions\n", name);
  std::abort();
}

// The real function of this name, resolved at load.
#define GLENT_REAL(name) \
  static const auto real_##name = reinterpret_cast<decltype(&::name)>(Resolve(kFn_##name))

namespace glent::helpers::http_internal {

Status LoadNetworkLibraries() {
  const Loaded& lib = Library();
  if (!lib.error.empty()) return Fail(lib.error);
  return {};
}

}  // namespace glent::helpers::http_internal

#if defined(GLENT_TEST_HOOKS)
namespace glent::helpers::testing {

void RequireTlsLibraryFunction(std::string_view name) {
  std::lock_guard lock(extra_mu);
  extra_function = std::string(name);
}

}  // namespace glent::helpers::testing
#endif

extern "C" {

// ---- libcurl ---------------------------------------------------------------

CURLcode curl_global_init(long flags) {
  GLENT_REAL(curl_global_init);
  return real_curl_global_init(flags);
}

CURL* curl_easy_init(void) {
  GLENT_REAL(curl_easy_init);
  return real_curl_easy_init();
}

void curl_easy_cleanup(CURL* curl) {
  GLENT_REAL(curl_easy_cleanup);
  real_curl_easy_cleanup(curl);
}

void curl_easy_reset(CURL* curl) {
  GLENT_REAL(curl_easy_reset);
  real_curl_easy_reset(curl);
}

CURLcode curl_easy_perform(CURL* curl) {
  GLENT_REAL(curl_easy_perform);
  return real_curl_easy_perform(curl);
}

const char* curl_easy_strerror(CURLcode code) {
  GLENT_REAL(curl_easy_strerror);
  return real_curl_easy_strerror(code);
}

CURLSH* curl_share_init(void) {
  GLENT_REAL(curl_share_init);
  return real_curl_share_init();
}

CURLSHcode curl_share_cleanup(CURLSH* share) {
  GLENT_REAL(curl_share_cleanup);
  return real_curl_share_cleanup(share);
}

const char* curl_share_strerror(CURLSHcode code) {
  GLENT_REAL(curl_share_strerror);
  return real_curl_share_strerror(code);
}

curl_slist* curl_slist_append(curl_slist* list, const char* data) {
  GLENT_REAL(curl_slist_append);
  return real_curl_slist_append(list, data);
}

void curl_slist_free_all(curl_slist* list) {
  GLENT_REAL(curl_slist_free_all);
  real_curl_slist_free_all(list);
}

// ---- OpenSSL ----------------------------------------------------------------

int OPENSSL_init_ssl(uint64_t opts, const OPENSSL_INIT_SETTINGS* settings) {
  GLENT_REAL(OPENSSL_init_ssl);
  return real_OPENSSL_init_ssl(opts, settings);
}

void SSL_CTX_set1_cert_store(SSL_CTX* ctx, X509_STORE* store) {
  GLENT_REAL(SSL_CTX_set1_cert_store);
  real_SSL_CTX_set1_cert_store(ctx, store);
}

void SSL_CTX_set_info_callback(SSL_CTX* ctx, void (*callback)(const SSL*, int, int)) {
  GLENT_REAL(SSL_CTX_set_info_callback);
  real_SSL_CTX_set_info_callback(ctx, callback);
}

void SSL_CTX_set_msg_callback(SSL_CTX* ctx,
                              void (*callback)(int, int, int, const void*, size_t, SSL*, void*)) {
  GLENT_REAL(SSL_CTX_set_msg_callback);
  real_SSL_CTX_set_msg_callback(ctx, callback);
}

int CRYPTO_get_ex_new_index(int class_index, long argl, void* argp, CRYPTO_EX_new* new_func,
                            CRYPTO_EX_dup* dup_func, CRYPTO_EX_free* free_func) {
  GLENT_REAL(CRYPTO_get_ex_new_index);
  return real_CRYPTO_get_ex_new_index(class_index, argl, argp, new_func, dup_func, free_func);
}

void* SSL_get_ex_data(const SSL* ssl, int index) {
  GLENT_REAL(SSL_get_ex_data);
  return real_SSL_get_ex_data(ssl, index);
}

int SSL_set_ex_data(SSL* ssl, int index, void* data) {
  GLENT_REAL(SSL_set_ex_data);
  return real_SSL_set_ex_data(ssl, index, data);
}

int SSL_has_pending(const SSL* ssl) {
  GLENT_REAL(SSL_has_pending);
  return real_SSL_has_pending(ssl);
}

X509_STORE* X509_STORE_new(void) {
  GLENT_REAL(X509_STORE_new);
  return real_X509_STORE_new();
}

void X509_STORE_free(X509_STORE* store) {
  GLENT_REAL(X509_STORE_free);
  real_X509_STORE_free(store);
}

int X509_STORE_up_ref(X509_STORE* store) {
  GLENT_REAL(X509_STORE_up_ref);
  return real_X509_STORE_up_ref(store);
}

int X509_STORE_set_flags(X509_STORE* store, unsigned long flags) {
  GLENT_REAL(X509_STORE_set_flags);
  return real_X509_STORE_set_flags(store, flags);
}

int X509_STORE_add_cert(X509_STORE* store, X509* cert) {
  GLENT_REAL(X509_STORE_add_cert);
  return real_X509_STORE_add_cert(store, cert);
}

X509* d2i_X509(X509** out, const unsigned char** in, long len) {
  GLENT_REAL(d2i_X509);
  return real_d2i_X509(out, in, len);
}

void X509_free(X509* cert) {
  GLENT_REAL(X509_free);
  real_X509_free(cert);
}

}  // extern "C"
