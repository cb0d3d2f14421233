// Whole-file transfer in numbered packets.
#include "fs_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "fs_part.h"
#include "fs_util.h"

namespace {

// The most packets of a file that a Response can size (2^31 - 1 bytes).
constexpr std::int32_t kMostPackets = (INT32_MAX - 1) / FS_PACKET_SIZE + 1;

// Fills buf with up to len bytes, stopping early only at the end of the file.
// Returns the bytes read, or -1 when a read fails.
ssize_t read_full(int fd, char* buf, size_t len) {
  size_t got = 0;
  while (got < len) {
    ssize_t r = read(fd, buf + got, len - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

// A packet as received, its data released with it.
struct ReceivedPacket {
  Data_packet pkt{};
  ReceivedPacket() = default;
  ReceivedPacket(const ReceivedPacket&) = delete;
  ReceivedPacket& operator=(const ReceivedPacket&) = delete;
  ~ReceivedPacket() { xdr_free(xdr_Data_packet_proc, &pkt); }
};

}  // namespace

int fs_filesend(Xdr_object* obj, const char* path, std::int32_t* size) {
  fs_log(">fs_filesend: ->%s<-\n", fs_trace_text(path).c_str());
  int result = FS_OK;
  int fd = -1;
  char* buf = static_cast<char*>(malloc(FS_PACKET_SIZE + 1));
  if (buf == nullptr) {
    fs_log("out of memory\n");
    result = FS_RESOURCE_ERROR;
  } else if ((fd = fs_open_source(path)) == -2) {
    // A pipe or a device would hold the sender, and has no size to count.
    fs_log("not a regular file\n");
    result = FS_NETWORK_ERROR;
  } else if (fd < 0) {
    result = FS_FILE_NOT_EXIST;
  } else {
    *size = fs_file_size(fd);
    if (*size < 0) {
      // Without its size the file cannot be counted into packets; sending a
      // single packet would pass off its start as the whole file.
      fs_log("cannot take the size of the file\n");
      result = FS_NETWORK_ERROR;
    } else {
      std::int32_t count = (*size - 1) / FS_PACKET_SIZE + 1;
      for (std::int32_t no = 1; no <= count; ++no) {
        ssize_t got = read_full(fd, buf, FS_PACKET_SIZE);
        fs_log("pkt %d sz %d\n", no, static_cast<int>(got));
        if (got < 0 || (no < count && got < FS_PACKET_SIZE)) {
          result = FS_NETWORK_ERROR;
          break;
        }
        Data_packet pkt{no, count, {static_cast<u_int>(got), buf}};
        if (xdrobj_xdr(obj, xdr_Data_packet_proc, &pkt, 0) < 0) {
          result = FS_NETWORK_ERROR;
          break;
        }
      }
    }
  }
  if (fd >= 0) close(fd);
  free(buf);
  fs_log("<fs_filesend: return=%d\n", result);
  return result;
}

int fs_filerecv(Xdr_object* obj, const char* path, std::int32_t owner) {
  fs_log(">fs_filerecv: ->%s<-\n", fs_trace_text(path).c_str());
  int result = FS_OK;
  // The pending part is written through the descriptor that created it,
  // never through its name again; any other file is opened without
  // following a link, and only once it is seen to be a regular file (opening
  // a device can act on it).
  const int held = fs_part_descriptor(path);
  const int fd = held >= 0 ? fcntl(held, F_DUPFD_CLOEXEC, 0) : fs_open_regular(path, O_WRONLY);
  if (fd < 0) {
    fs_log("error %d opening file\n", errno);
    result = FS_CANNOT_WRITE;
  }
  // The bytes written so far: a file is never grown past what a Response
  // can size.
  std::int64_t written = 0;
  // 64 bits, so that no count a peer sends can make the number wrap.
  std::int64_t expected = 1;
  // The count that the first packet announces binds the whole stream.
  std::int32_t count = 0;
  for (;;) {
    // Fresh storage for every packet, bounded by the packet filter, and
    // released on every way out of this round (also after a failed decode).
    ReceivedPacket received;
    Data_packet& pkt = received.pkt;
    if (xdrobj_xdr(obj, xdr_Data_packet_proc, &pkt, 1) < 0) {
      fs_log("error %d receiving packet\n", errno);
      result = FS_NETWORK_ERROR;
      break;
    }
    if (pkt.pkt_no != expected) {
      fs_log("sequence error, received %d expecting %d\n", pkt.pkt_no, static_cast<int>(expected));
      result = FS_NETWORK_ERROR;
      break;
    }
    if (expected == 1) count = pkt.pkt_count;
    if (pkt.pkt_count != count || count < 1) {
      fs_log("packet count %d, expecting %d\n", pkt.pkt_count, count);
      result = FS_NETWORK_ERROR;
      break;
    }
    fs_log("pkt %d sz %d\n", pkt.pkt_no, static_cast<int>(pkt.data.data_len));
    written += pkt.data.data_len;
    if (count > kMostPackets || written > INT32_MAX) {
      // No sender that sizes its file announces or sends so much: the
      // stream is not read on.
      fs_log("error %d writing file\n", EFBIG);
      result = FS_CANNOT_WRITE;
      break;
    }
    if (result == FS_OK) {
      if (!fs_write_all(fd, pkt.data.data_val, pkt.data.data_len)) {
        fs_log("error %d writing file\n", errno);
        result = FS_CANNOT_WRITE;
      }
    } else {
      fs_log("...throwing it away...\n");
    }
    ++expected;
    if (expected > count) break;
  }
  if (fd >= 0) {
    if (result == FS_OK && owner >= 0 &&
        fchown(fd, static_cast<uid_t>(owner), static_cast<gid_t>(-1)) != 0)
      result = FS_RESOURCE_ERROR;
    if (close(fd) != 0 && result == FS_OK) {
      fs_log("error %d writing file\n", errno);
      result = FS_CANNOT_WRITE;
    }
  }
  if (result != FS_OK) unlink(path);
  fs_log("<fs_filerecv: return=%d\n", result);
  return result;
}
