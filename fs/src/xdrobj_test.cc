#include "xdrobj.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "fs.h"
#include "fs_test_support.h"
#include "fs_util.h"
#include "fsclient.h"

using kvwtest::FsTraceReader;
using kvwtest::RunInChild;

namespace {

// A listening TCP socket on a free loopback port; connections wait in its
// backlog, so no thread has to accept them.
struct Listener {
  // The port in the zeroed address is 0, so the kernel picks a free one at bind; getsockname then
  // reads back which one it was. The fixed loopback address keeps the listener unreachable from
  // other machines.
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 16);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { close(fd); }
  int Accept() { return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
  int fd;
  int port;
};

// Counts by probing descriptors 0 to 1023 with F_GETFD, which fails on a closed one. Only the
// difference between two calls matters: a leaked socket raises the count by one.
int OpenDescriptors() {
  int n = 0;
  for (int fd = 0; fd < 1024; ++fd) n += fcntl(fd, F_GETFD) != -1 ? 1 : 0;
  return n;
}

// Matches want as a substring, so callers can leave out the variable end of a message, such as the
// errno value.
bool Contains(const std::vector<std::string>& lines, const std::string& want) {
  for (auto& l : lines)
    if (l.find(want) != std::string::npos) return true;
  return false;
}

// Works through the number parsing against the listener's real port. With port 40000, "
// +40000xyz" stops at the x and gives 40000, and 105536 keeps its low 16 bits, again 40000. 65536
// has low bits of 0, which counts as no port.
TEST(FsHostConnect, PortFromServiceOrNumber) {
  Listener l;
  std::string p = std::to_string(l.port);
  static const struct {
    const char* name;
    std::string service;
    int want;
  } cases[] = {
      {"number", p, 0},
      {"blanks and sign", "  +" + p + "xyz", 0},
      {"above 65535", std::to_string(l.port + 65536), 0},
      {"zero", "0", -1},
      {"empty", "", -1},
      {"no digits", "no-such-service-here", -1},
      {"65536 is 0", "65536", -1},
  };
  for (const auto& c : cases) {
    FsTraceReader trace;
    // -7 is a marker that no successful connect could store, so finding it afterwards shows that a
    // failed call left *fd alone.
    int fd = -7;
    int rc = fs_host_connect("127.0.0.1", c.service.c_str(), &fd);
    EXPECT_EQ(rc, c.want) << c.name;
    auto m = trace.Messages();
    if (c.want == 0) {
      EXPECT_TRUE(Contains(m, "port number " + p)) << c.name;
      EXPECT_GE(fd, 0);
      close(fd);
      // Takes this case's connection out of the backlog, so that the next case starts with an
      // empty queue.
      int a = l.Accept();
      close(a);
    } else {
      EXPECT_TRUE(Contains(m, "failed to get port number errno ")) << c.name;
      EXPECT_EQ(fd, -7) << c.name;
    }
  }
  // A name that the services database knows gives its port.
  FsTraceReader trace;
  int fd = -1;
  int rc = fs_host_connect("127.0.0.1", "echo", &fd);
  // The result is not checked, because it depends on whether this machine runs an echo server; the
  // trace shows the port that was looked up either way.
  if (rc == 0) close(fd);
  EXPECT_TRUE(Contains(trace.Messages(), "port number 7"));
}

TEST(FsHostConnect, LookupAndConnectFailures) {
  Listener l;
  std::string p = std::to_string(l.port);
  fs_log("descriptors before the lookups\n");  // the trace file is open from here on
  // The count is taken after the first trace message, since opening the trace file later would
  // look like a leaked descriptor.
  int before = OpenDescriptors();
  int fd = 12345;
  // The top-level domain "invalid" is reserved and never resolves.
  EXPECT_EQ(fs_host_connect("no-such-host.invalid", p.c_str(), &fd), -2);
  EXPECT_EQ(fd, 12345) << "no socket before the lookup";

  // A port with nobody listening refuses; the socket is closed again.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  // Binding without listening finds a port that was free a moment ago; once the probe is closed, a
  // connect to it is refused.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
  std::string dead = std::to_string(ntohs(a.sin_port));
  close(probe);
  FsTraceReader trace;
  EXPECT_EQ(fs_host_connect("127.0.0.1", dead.c_str(), &fd), -4);
  EXPECT_TRUE(Contains(trace.Messages(), "connect failed errno "));
  EXPECT_EQ(OpenDescriptors(), before);

  EXPECT_EQ(xdrobj_init("127.0.0.1", dead.c_str(), -1), nullptr);
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(XdrObject, RecordsTravelBetweenTwoObjects) {
  Listener l;
  std::string p = std::to_string(l.port);
  Xdr_object* client = xdrobj_init("127.0.0.1", p.c_str(), -1);
  ASSERT_NE(client, nullptr);
  ASSERT_STREQ(client->peer_host, "127.0.0.1");
  int accepted = l.Accept();
  Xdr_object* server = xdrobj_init(nullptr, nullptr, accepted);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->peer_host, nullptr);

  char from[] = "client", auth[] = "KvAAAAAAAAAAA", svc[] = "fsd", src[] = "a", obj[] = "ABC",
       e[] = "";
  Request req{FSOPEXISTS, -1, from, 1000, auth, 0, svc, src, 1, obj, e, 0, e};
  EXPECT_EQ(fs_send_req(client, &req), 0);
  Request got{};
  ASSERT_EQ(fs_recv_req(server, &got), 0);
  EXPECT_EQ(got.req, FSOPEXISTS);
  EXPECT_STREQ(got.obj_from, "ABC");
  xdr_free(xdr_Request_proc, &got);

  // Interim reply, a packet, the final reply: one after another.
  Response interim{FS_RECV_FROM_ME, -1}, final_res{FS_OK, 5};
  char data[] = "hello";
  Data_packet pkt{1, 1, {5, data}};
  EXPECT_EQ(fs_send_res(server, &interim), 0);
  EXPECT_EQ(xdrobj_xdr(server, xdr_Data_packet_proc, &pkt, 0), 0);
  EXPECT_EQ(fs_send_res(server, &final_res), 0);
  Response r{};
  ASSERT_EQ(fs_recv_res(client, &r), 0);
  EXPECT_EQ(r.stat, FS_RECV_FROM_ME);
  Data_packet in{};
  ASSERT_EQ(xdrobj_xdr(client, xdr_Data_packet_proc, &in, 1), 0);
  EXPECT_EQ(std::string(in.data.data_val, in.data.data_len), "hello");
  xdr_free(xdr_Data_packet_proc, &in);
  ASSERT_EQ(fs_recv_res(client, &r), 0);
  EXPECT_EQ(r.stat, FS_OK);
  EXPECT_EQ(r.size, 5);

  // Ending the server closes the socket it took over; the client then sees
  // the connection closed.
  EXPECT_EQ(xdrobj_end(server), 0);
  EXPECT_EQ(fcntl(accepted, F_GETFD), -1);
  FsTraceReader trace;
  EXPECT_EQ(fs_recv_res(client, &r), -2);
  EXPECT_TRUE(Contains(trace.Messages(), "recv errno "));
  EXPECT_EQ(xdrobj_end(client), 0);
  EXPECT_EQ(xdrobj_end(nullptr), -1);
}

TEST(XdrObject, SendToAGonePeerFailsWithoutSignal) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  Xdr_object* obj = xdrobj_init(nullptr, nullptr, sv[0]);
  ASSERT_NE(obj, nullptr);
  close(sv[1]);
  // The first record fits the buffer and "goes through" (its flush fails
  // silently); the next ones find the stream broken. The process survives.
  std::string data(8192, 'd');
  Data_packet pkt{1, 100, {8192, data.data()}};
  int rc = 0;
  for (int i = 0; i < 100 && rc == 0; ++i)
    rc = xdrobj_xdr(obj, xdr_Data_packet_proc, &pkt, 0);
  EXPECT_EQ(rc, -2);
  Response r{};
  EXPECT_EQ(fs_recv_res(obj, &r), -2);
  EXPECT_EQ(xdrobj_end(obj), 0);
}

TEST(XdrObject, NullObjectLowersIndentationNotBelowZero) {
  int rc = RunInChild([] {
    fs_log(">outer\n");
    if (xdrobj_xdr(nullptr, xdr_Response_proc, nullptr, 0) != -1) return 1;
    if (fs_log_indent() != 0) return 2;
    xdrobj_xdr(nullptr, xdr_Response_proc, nullptr, 1);
    return fs_log_indent() == 0 ? 0 : 3;
  });
  EXPECT_EQ(rc, 0);
}

TEST(XdrObject, StandardStreamsStayOpen) {
  int to_child[2], from_child[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(from_child), 0);
  char from[] = "x", e[] = "";
  Request req{FSOPDELETE, -1, from, 0, e, 0, e, e, 2, e, e, 0, e};
  // Feed the child one Request on standard input.
  {
    char buf[256];
    XDR x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    ASSERT_TRUE(xdr_Request(&x, &req));
    ASSERT_EQ(write(to_child[1], buf, xdr_getpos(&x)), static_cast<ssize_t>(xdr_getpos(&x)));
    close(to_child[1]);
  }
  int rc = RunInChild([&] {
    dup2(to_child[0], 0);
    dup2(from_child[1], 1);
    close(from_child[0]);
    Xdr_object* obj = xdrobj_init(nullptr, nullptr, -1);
    if (obj == nullptr || obj->fd != -1) return 1;
    Request got{};
    if (fs_recv_req(obj, &got) != 0 || got.req != FSOPDELETE) return 2;
    xdr_free(xdr_Request_proc, &got);
    Response res{FS_FILE_NOT_EXIST, -1};
    if (fs_send_res(obj, &res) != 0) return 3;
    if (xdrobj_end(obj) != 0) return 4;
    // Both standard streams still work.
    if (fcntl(0, F_GETFD) == -1 || fcntl(1, F_GETFD) == -1) return 5;
    if (fputs("after", stdout) == EOF || fflush(stdout) != 0) return 6;
    return 0;
  });
  close(to_child[0]);
  close(from_child[1]);
  EXPECT_EQ(rc, 0);
  std::string out;
  char buf[64];
  ssize_t n;
  while ((n = read(from_child[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(from_child[0]);
  std::string want = std::string("\xFF\xFF\xFF\xF6\xFF\xFF\xFF\xFF", 8) + "after";
  EXPECT_EQ(out, want);
}

// Besides the known codes, the table holds neighbours such as -14 and 1, which must fall through
// to the unknown text.
TEST(StatusText, FixedTexts) {
  static const struct {
    int code;
    const char* text;
  } cases[] = {
      {0, "OK"}, {-10, "File doesnt exist"}, {-11, "File exists"}, {-12, "Cannot write to file"},
      {-13, "Cannot delete file"}, {-20, "No authentication"}, {-21, "Request out of date"},
      {-30, "Network error"}, {-40, "Cannot connect to file server"},
      {-50, "System resource error"}, {-60, "System config"}, {-70, "Invalid parameters"},
      {-80, "The File Server is busy"}, {-999, "Internal error"}, {10, "Unknown error"},
      {20, "Unknown error"}, {-1, "Unknown error"}, {-14, "Unknown error"}, {1, "Unknown error"},
  };
  for (const auto& c : cases) EXPECT_STREQ(fs_error_str(c.code), c.text) << c.code;
}

// Thirteen lines are an opening, eleven fields and a closing. The request has thirteen fields; the
// second one and the service name are left out, and the loop checks that neither value appears in
// another line.
TEST(PrintRequest, ThirteenLinesAndAMaskedAuthenticator) {
  char from[] = "me.example", svc[] = "secret-service", src[] = "alpha", obj[] = "ABC",
       dst[] = "beta", path[] = "/t/x", e[] = "";
  char auth1[] = "KvAbCdEfGhIjK", auth2[] = "x";
  Request r{FSOPCOPY, 4321, from, 1700000000, auth1, 0, svc, src, 1, obj, dst, 2, path};
  FsTraceReader t1;
  EXPECT_EQ(fs_print_req(&r), 0);
  auto m1 = t1.Messages();
  ASSERT_EQ(m1.size(), 13u);
  EXPECT_EQ(m1[0], ">fs_print_req:");
  EXPECT_EQ(m1[1], "    req            1");
  EXPECT_EQ(m1[2], "    request_from   me.example");
  EXPECT_EQ(m1[3], "    datetime       1700000000");
  EXPECT_EQ(m1[5], "    compress       0");
  EXPECT_EQ(m1[11], "    obj_to         /t/x");
  EXPECT_EQ(m1[12], "<fs_print_req");
  for (auto& l : m1) {
    EXPECT_EQ(l.find("4321"), std::string::npos) << l;
    EXPECT_EQ(l.find("secret-service"), std::string::npos) << l;
    EXPECT_EQ(l.find("KvAbC"), std::string::npos) << l;
  }
  r.auth = auth2;
  FsTraceReader t2;
  fs_print_req(&r);
  auto m2 = t2.Messages();
  ASSERT_EQ(m2.size(), 13u);
  EXPECT_EQ(m2[4], m1[4]) << "the mask does not depend on the authenticator";
  r.auth = e;
  FsTraceReader t3;
  fs_print_req(&r);
  auto m3 = t3.Messages();
  ASSERT_EQ(m3.size(), 13u);
  EXPECT_NE(m3[4], m1[4]) << "an empty authenticator shows differently";
}

}  // namespace
