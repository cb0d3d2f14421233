#include "xdrobj.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fs_util.h"

namespace {

// Stream buffers: large enough that a whole packet record goes out in one
// write and the receiver reads several records per system call.
constexpr size_t kStreamBuffer = 65536;

// The connection of the client that this process serves, or -1.
int sClient = -1;

// Waits until fd is ready for events, or the client's connection closes.
// Returns 1 when fd is ready (or no client is watched), 0 (errno
// ECONNRESET) when the client has gone, -1 (errno EINTR) when a signal came.
int AwaitOrClientGone(int fd, short events) {
  if (sClient < 0) return 1;
  struct pollfd p[2] = {{fd, events, 0}, {sClient, POLLRDHUP, 0}};
  int n;
  do {
    n = poll(p, 2, -1);
    if (n < 0) return errno == EINTR ? -1 : 1;  // else the read or write itself tells
  } while (n == 0);
  if (p[1].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) {
    fs_log("the client has closed its connection: the wait ends\n");
    errno = ECONNRESET;
    return 0;
  }
  return 1;
}

// The streams of a connection that this process made: each read and write
// ends when the client that the request came from goes away. A signal breaks
// a read off, as on a plain stream.
ssize_t watched_read(void* cookie, char* buf, size_t size) {
  int fd = static_cast<int>(reinterpret_cast<intptr_t>(cookie));
  if (AwaitOrClientGone(fd, POLLIN) != 1) return -1;
  return read(fd, buf, size);
}

// Sends all size bytes of buf on fd, without SIGPIPE, so a peer that has
// closed fails the send instead of killing the process (a plain write where
// fd is no socket). When watched, each send first waits for room or for the
// client's leaving. Returns the bytes sent: a stream write function reports
// an error as 0 bytes written.
ssize_t send_all(int fd, const char* buf, size_t size, bool watched) {
  const int dontwait = watched && sClient >= 0 ? MSG_DONTWAIT : 0;
  size_t done = 0;
  while (done < size) {
    if (watched) {
      int ready = AwaitOrClientGone(fd, POLLOUT);
      if (ready == 0) break;
      if (ready < 0) continue;
    }
    ssize_t w = send(fd, buf + done, size - done, MSG_NOSIGNAL | dontwait);
    if (w < 0 && errno == ENOTSOCK) w = write(fd, buf + done, size - done);
    if (w < 0) {
      if (errno == EINTR || (dontwait != 0 && errno == EAGAIN)) continue;
      break;
    }
    done += static_cast<size_t>(w);
  }
  return static_cast<ssize_t>(done);
}

// The write side of an object's output stream.
ssize_t cookie_write(void* cookie, const char* buf, size_t size) {
  return send_all(static_cast<int>(reinterpret_cast<intptr_t>(cookie)), buf, size, false);
}

ssize_t watched_write(void* cookie, const char* buf, size_t size) {
  return send_all(static_cast<int>(reinterpret_cast<intptr_t>(cookie)), buf, size, true);
}

int watched_close(void* cookie) { return close(static_cast<int>(reinterpret_cast<intptr_t>(cookie))); }

// Connects socket s to addr; while a client is watched, the wait for the
// connection ends as well when the client goes away. Returns 0, or -1 with
// errno set.
int Connect(int s, const struct sockaddr_in& addr) {
  const struct sockaddr* a = reinterpret_cast<const struct sockaddr*>(&addr);
  if (sClient < 0) return connect(s, a, sizeof addr);
  const int flags = fcntl(s, F_GETFL);
  if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) != 0) return connect(s, a, sizeof addr);
  int r = connect(s, a, sizeof addr);
  if (r != 0 && errno == EINPROGRESS) {
    const int ready = AwaitOrClientGone(s, POLLOUT);
    int error = 0;
    socklen_t len = sizeof error;
    if (ready != 1) {
      r = -1;  // errno tells why: the client has gone, or a signal came
    } else if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
      if (error != 0) errno = error;
      r = -1;
    } else {
      r = 0;
    }
  }
  const int saved = errno;
  fcntl(s, F_SETFL, flags);
  errno = saved;
  return r;
}

// Opens the output stream over fd; closing it leaves fd open. A connection
// made by this process is watched (see watched_read).
FILE* open_output(int fd, bool watched) {
  cookie_io_functions_t io{};
  io.write = watched ? watched_write : cookie_write;
  return fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), "wb", io);
}

// Opens the input stream over fd; closing it closes fd.
FILE* open_input(int fd, bool watched) {
  if (!watched) return fdopen(fd, "rb");
  cookie_io_functions_t io{};
  io.read = watched_read;
  io.close = watched_close;
  return fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), "rb", io);
}

// The server this process serves for (port 0: none), and its service name.
struct sockaddr_in sOwnServer = {};
std::string sOwnService;

// An address of this machine: the unspecified address, the loopback network,
// or an address of one of its interfaces.
bool IsLocalAddress(struct in_addr a) {
  if (a.s_addr == htonl(INADDR_ANY) || (ntohl(a.s_addr) >> 24) == IN_LOOPBACKNET) return true;
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool local = false;
  for (struct ifaddrs* i = list; i != nullptr && !local; i = i->ifa_next) {
    if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET)
      local = reinterpret_cast<struct sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == a.s_addr;
  }
  freeifaddrs(list);
  return local;
}

}  // namespace

unsigned short fs_service_number(const char* service) {
  const char* s = service;
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  unsigned v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) v = (v * 10 + static_cast<unsigned>(*s - '0')) & 0xFFFFu;
  if (negative) v = (0x10000u - v) & 0xFFFFu;
  return static_cast<unsigned short>(v);
}

unsigned short fs_service_port(const char* service) {
  if (struct servent* se = getservbyname(service, "tcp")) return ntohs(static_cast<uint16_t>(se->s_port));
  return fs_service_number(service);
}

void fs_set_own_server(const struct sockaddr_in* listening, const char* service) {
  sOwnServer = *listening;
  sOwnService = service != nullptr ? service : "";
}

unsigned short fs_own_server_port() { return ntohs(sOwnServer.sin_port); }

bool fs_own_service(const char* service) {
  if (!sOwnService.empty() && sOwnService == service) return true;
  return fs_service_port(service) == fs_own_server_port();
}

bool fs_reaches_own_server(const struct sockaddr_in* addr) {
  if (sOwnServer.sin_port == 0 || addr->sin_port != sOwnServer.sin_port) return false;
  // The unspecified address is no host's: a connection to it reaches this
  // machine, whatever address the server listens on.
  if (addr->sin_addr.s_addr == htonl(INADDR_ANY)) return true;
  if (sOwnServer.sin_addr.s_addr != htonl(INADDR_ANY))
    return addr->sin_addr.s_addr == sOwnServer.sin_addr.s_addr;
  return IsLocalAddress(addr->sin_addr);
}

void fs_keepalive(int fd) {
  int on = 1, idle = FS_KEEPALIVE_IDLE, interval = FS_KEEPALIVE_INTERVAL, count = FS_KEEPALIVE_COUNT;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

void fs_watch_client(int fd) { sClient = fd; }

int fs_host_connect(const char* host, const char* service, int* fd) {
  unsigned short port;
  struct servent* se = getservbyname(service, "tcp");
  if (se != nullptr) {
    port = ntohs(static_cast<uint16_t>(se->s_port));
  } else {
    fs_log("getservbyname failed errno %ld\n", static_cast<long>(errno));
    port = fs_service_number(service);
    if (port == 0) {
      fs_log("failed to get port number errno %ld\n", static_cast<long>(errno));
      return -1;
    }
  }
  fs_log("port number %d\n", port);

  struct hostent* he = gethostbyname(host);
  if (he == nullptr || he->h_addrtype != AF_INET || he->h_length != 4 ||
      he->h_addr_list[0] == nullptr) {
    fs_log("gethostbyname failed errno %ld\n", static_cast<long>(errno));
    return -2;
  }
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  memcpy(&addr.sin_addr, he->h_addr_list[0], 4);
  addr.sin_port = htons(port);
  if (fs_reaches_own_server(&addr)) {
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    fs_log("%s (%s) port %d is this server\n", fs_trace_text(host).c_str(), text, port);
    *fd = -1;
    return -5;
  }

  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  *fd = s;
  if (s < 0) {
    fs_log("socket() failed errno %ld\n", static_cast<long>(errno));
    return -3;
  }
  if (Connect(s, addr) != 0) {
    fs_log("connect failed errno %ld\n", static_cast<long>(errno));
    close(s);
    *fd = -1;
    return -4;
  }
  // A server's forward: the next server vanishing ends the connection.
  if (sOwnServer.sin_port != 0) fs_keepalive(s);
  return 0;
}

Xdr_object* xdrobj_init(const char* host, const char* service, int fd) {
  Xdr_object* obj = static_cast<Xdr_object*>(calloc(1, sizeof(Xdr_object)));
  if (obj == nullptr) {
    fs_log("malloc failed errno %ld\n", static_cast<long>(errno));
    return nullptr;
  }
  bool own_socket = false;
  if (host != nullptr) {
    int s = -1;
    if (fs_host_connect(host, service, &s) != 0) {
      fs_log("fs_host_connect failed errno %ld\n", static_cast<long>(errno));
      free(obj);
      return nullptr;
    }
    obj->fd = s;
    own_socket = true;
    obj->peer_host = strdup(host);
    if (obj->peer_host == nullptr) {
      fs_log("malloc failed errno %ld\n", static_cast<long>(errno));
      close(s);
      free(obj);
      return nullptr;
    }
  } else if (fd >= 0) {
    obj->fd = fd;
  } else {
    obj->fd = -1;
    obj->in = stdin;
    obj->out = stdout;
  }

  if (obj->fd >= 0) {
    // Records go out whole in one write each: no delay waiting for acks.
    int one = 1;
    setsockopt(obj->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Releases what the object acquired; a socket handed in stays the caller's.
    auto give_up = [obj, own_socket]() -> Xdr_object* {
      if (own_socket) close(obj->fd);
      free(obj->in_buf);
      free(obj->out_buf);
      free(obj->peer_host);
      free(obj);
      return nullptr;
    };
    obj->in_buf = static_cast<char*>(malloc(kStreamBuffer));
    obj->out_buf = static_cast<char*>(malloc(kStreamBuffer));
    if (obj->in_buf == nullptr || obj->out_buf == nullptr) {
      fs_log("malloc failed errno %ld\n", static_cast<long>(errno));
      return give_up();
    }
    // The output stream never closes the socket; the input stream does, once.
    obj->out = open_output(obj->fd, own_socket);
    if (obj->out != nullptr) setvbuf(obj->out, obj->out_buf, _IOFBF, kStreamBuffer);
    if (obj->out == nullptr) {
      fs_log("error opening output stream errno %ld\n", static_cast<long>(errno));
    } else {
      obj->in = open_input(obj->fd, own_socket);
      if (obj->in == nullptr) {
        fs_log("error opening input stream errno %ld, netwareerrno %ld\n",
               static_cast<long>(errno), 0L);
        fclose(obj->out);
        obj->out = nullptr;
      } else {
        setvbuf(obj->in, obj->in_buf, _IOFBF, kStreamBuffer);
      }
    }
    if (obj->in == nullptr) return give_up();
  }
  xdrstdio_create(&obj->xin, obj->in, XDR_DECODE);
  xdrstdio_create(&obj->xout, obj->out, XDR_ENCODE);
  return obj;
}

int xdrobj_xdr(Xdr_object* obj, xdrproc_t filter, void* record, int direction) {
  fs_log(">xdrobj_xdr\n");
  int result;
  if (obj == nullptr) {
    fs_log("<null pointer\n");
    result = -1;
  } else if (direction == 0) {
    // A flush that failed earlier has lost data: no later record may pass.
    bool ok = !ferror(obj->out) && filter(&obj->xout, record);
    if (!ok) fs_log("send errno %d nw %d\n", errno, 0);
    fflush(obj->out);
    result = ok ? 0 : -2;
  } else {
    fs_log("receiving\n");
    bool ok = filter(&obj->xin, record);
    if (!ok) fs_log("recv errno %d nw %d\n", errno, 0);
    result = ok ? 0 : -2;
  }
  fs_log("<xdrobj_xdr (%d)\n", result);
  return result;
}

int xdrobj_end(Xdr_object* obj) {
  if (obj == nullptr) return -1;
  xdr_destroy(&obj->xout);
  xdr_destroy(&obj->xin);
  if (obj->fd >= 0) {
    // Output first: it flushes into the socket, which closing the input
    // stream then closes.
    if (fclose(obj->out) != 0) fs_log("Error %d closing output stream\n", errno);
    if (fclose(obj->in) != 0) fs_log("Error %d closing input stream\n", errno);
  } else {
    fflush(obj->out);
  }
  free(obj->in_buf);
  free(obj->out_buf);
  free(obj->peer_host);
  free(obj);
  return 0;
}
