/* The variadic libcurl functions of the host transport, forwarded to the
 * libcurl loaded by tls_libraries_posix.cpp (which says why it is loaded
 * late). Written in C because the last named parameter of each is an enum:
 * C++ would promote it and leave va_start undefined; C, like libcurl itself,
 * takes it as it is. Each forwarder reads its one argument with the type
 * that libcurl reads for that option and passes it on. */
/* Without this, curl.h in C turns these names into type-checking macros,
 * which would swallow the definitions below. */
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <pthread.h>
#include <stdarg.h>
#include <string.h>

void* glent_tls_library_symbol(const char* name);

typedef CURLcode (*EasySetopt)(CURL*, CURLoption, ...);
typedef CURLcode (*EasyGetinfo)(CURL*, CURLINFO, ...);
typedef CURLSHcode (*ShareSetopt)(CURLSH*, CURLSHoption, ...);
typedef void (*AnyFunction)(void);

static pthread_once_t resolved = PTHREAD_ONCE_INIT;
static EasySetopt real_easy_setopt;
static EasyGetinfo real_easy_getinfo;
static ShareSetopt real_share_setopt;

/* dlsym answers with a data pointer; POSIX lets it hold a function, ISO C
 * has no cast between the two, so the bytes are copied. */
static void Resolve(const char* name, void* out, size_t size) {
  void* symbol = glent_tls_library_symbol(name);
  memcpy(out, &symbol, size);
}

static void ResolveAll(void) {
  Resolve("curl_easy_setopt", &real_easy_setopt, sizeof real_easy_setopt);
  Resolve("curl_easy_getinfo", &real_easy_getinfo, sizeof real_easy_getinfo);
  Resolve("curl_share_setopt", &real_share_setopt, sizeof real_share_setopt);
}

/* The option's number tells the type of its one argument, as libcurl reads
 * it: long, object pointer, function pointer, curl_off_t or blob pointer. */
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  CURLcode rc;
  va_list ap;
  (void)pthread_once(&resolved, ResolveAll);
  va_start(ap, option);
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = real_easy_setopt(curl, option, va_arg(ap, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    rc = real_easy_setopt(curl, option, va_arg(ap, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    rc = real_easy_setopt(curl, option, va_arg(ap, AnyFunction));
  } else if (option < CURLOPTTYPE_BLOB) {
    rc = real_easy_setopt(curl, option, va_arg(ap, curl_off_t));
  } else {
    rc = real_easy_setopt(curl, option, va_arg(ap, void*));
  }
  va_end(ap);
  return rc;
}

/* Every piece of information is written through a pointer. */
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  CURLcode rc;
  va_list ap;
  (void)pthread_once(&resolved, ResolveAll);
  va_start(ap, info);
  rc = real_easy_getinfo(curl, info, va_arg(ap, void*));
  va_end(ap);
  return rc;
}

CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
  CURLSHcode rc;
  va_list ap;
  (void)pthread_once(&resolved, ResolveAll);
  va_start(ap, option);
  switch (option) {
    case CURLSHOPT_SHARE:
    case CURLSHOPT_UNSHARE:
      rc = real_share_setopt(share, option, va_arg(ap, int));
      break;
    case CURLSHOPT_LOCKFUNC:
    case CURLSHOPT_UNLOCKFUNC:
      rc = real_share_setopt(share, option, va_arg(ap, AnyFunction));
      break;
    default:
      rc = real_share_setopt(share, option, va_arg(ap, void*));
      break;
  }
  va_end(ap);
  return rc;
}
