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
// LoadNetworkLibraries loads and reports failure; a forwarder reached
// without a successful load (which the transport never does) loads on its
// own and ends the process if that fails, since it has no way to report.
#include <curl/curl.h>
#include <dlfcn.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "internal/http/transport.h"

#ifndef GLENT_LIBCURL_SONAME
#error "GLENT_LIBCURL_SONAME must name the libcurl to load (set by the build)"
#endif

namespace {

struct Loaded {
  void* handle = nullptr;
  std::string error;
};

const Loaded& Library() {
  static const Loaded loaded = [] {
    Loaded l;
    // By its soname, found the way the loader would have found it at start.
    l.handle = dlopen(GLENT_LIBCURL_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (l.handle == nullptr) {
      const char* why = dlerror();
      l.error =
          std::string("cannot load " GLENT_LIBCURL_SONAME ": ") + (why ? why : "unknown error");
    }
    return l;
  }();
  return loaded;
}

template <typename F>
F Resolve(const char* name) {
  const Loaded& lib = Library();
  void* symbol = lib.handle != nullptr ? dlsym(lib.handle, name) : nullptr;
  if (symbol == nullptr) {
    std::fprintf(stderr, "fatal: %s\n",
                 lib.handle == nullptr
                     ? lib.error.c_str()
                     : (std::string("no ") + name + " in " GLENT_LIBCURL_SONAME).c_str());
    std::abort();
  }
  return reinterpret_cast<F>(symbol);
}

}  // namespace

// For the forwarders of the variadic functions (tls_libraries_varargs_posix.c).
extern "C" void* glent_tls_library_symbol(const char* name) { return Resolve<void*>(name); }

// The real function of this name, resolved once.
#define GLENT_REAL(name) static const auto real_##name = Resolve<decltype(&::name)>(#name)

namespace glent::helpers::http_internal {

Status LoadNetworkLibraries() {
  const Loaded& lib = Library();
  if (lib.handle == nullptr) return Fail(lib.error);
  return {};
}

}  // namespace glent::helpers::http_internal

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

X509_STORE* X509_STORE_new(void) {
  GLENT_REAL(X509_STORE_new);
  return real_X509_STORE_new();
}

void X509_STORE_free(X509_STORE* store) {
  GLENT_REAL(X509_STORE_free);
  real_X509_STORE_free(store);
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
