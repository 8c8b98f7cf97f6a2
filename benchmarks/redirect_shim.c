/* A preload library for the doctor benchmark: release builds have no
 * connect-to hook, so the agent API hosts are sent to the loopback test
 * servers here, outside the program. Names ending in GLENT_BENCH_DOMAIN
 * resolve to 127.0.0.1, and connections to 127.0.0.1:443 go to port
 * GLENT_BENCH_PORT instead. The TLS check still sees the real host name. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

static int EndsWith(const char* s, const char* suffix) {
  size_t n = strlen(s), m = strlen(suffix);
  return m > 0 && n >= m && strcmp(s + n - m, suffix) == 0;
}

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                struct addrinfo** res) {
  typedef int (*Real)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  Real real = (Real)dlsym(RTLD_NEXT, "getaddrinfo");
  const char* domain = getenv("GLENT_BENCH_DOMAIN");
  if (node != NULL && domain != NULL && EndsWith(node, domain)) node = "127.0.0.1";
  return real(node, service, hints, res);
}

int connect(int fd, const struct sockaddr* address, socklen_t length) {
  typedef int (*Real)(int, const struct sockaddr*, socklen_t);
  Real real = (Real)dlsym(RTLD_NEXT, "connect");
  const char* port = getenv("GLENT_BENCH_PORT");
  if (port != NULL && address != NULL && address->sa_family == AF_INET &&
      length >= (socklen_t)sizeof(struct sockaddr_in)) {
    struct sockaddr_in in;
    memcpy(&in, address, sizeof(in));
    if (in.sin_addr.s_addr == htonl(INADDR_LOOPBACK) && in.sin_port == htons(443)) {
      in.sin_port = htons((unsigned short)atoi(port));
      return real(fd, (const struct sockaddr*)&in, sizeof(in));
    }
  }
  return real(fd, address, length);
}
