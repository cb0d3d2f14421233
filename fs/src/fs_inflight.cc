#include "fs_inflight.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fs_util.h"

namespace {

// One entry: the process that passes a request on, and the request's key.
// Both are read and written atomically: the processes share the memory.
struct Slot {
  std::int32_t pid;
  std::int32_t unused;
  std::uint64_t key;
};

// Entries of a table file.
constexpr int kFileSlots = 1024;

Slot* sTable = nullptr;
int sSlots = 0;
int sMine = -1;  // this process's entry, or -1

std::int32_t LoadPid(const Slot& s) { return __atomic_load_n(&s.pid, __ATOMIC_ACQUIRE); }
std::uint64_t LoadKey(const Slot& s) { return __atomic_load_n(&s.key, __ATOMIC_ACQUIRE); }

void Clear(Slot& s) {
  __atomic_store_n(&s.key, 0, __ATOMIC_RELEASE);
  __atomic_store_n(&s.pid, 0, __ATOMIC_RELEASE);
}

// A process that still runs (one that this user may not signal runs too).
bool Alive(std::int32_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

// Takes an entry for this process: a free one, else one whose process has
// ended. Returns its index, or -1 when every entry is held.
int Claim(std::int32_t self) {
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < sSlots; ++i) {
      std::int32_t held = LoadPid(sTable[i]);
      if (held != 0 && (pass == 0 || Alive(held))) continue;
      if (__atomic_compare_exchange_n(&sTable[i].pid, &held, self, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return i;
    }
  }
  return -1;
}

void Mix(std::uint64_t* h, const void* data, std::size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < n; ++i) {
    *h ^= p[i];
    *h *= 1099511628211ull;
  }
}

void MixNumber(std::uint64_t* h, std::int64_t v) { Mix(h, &v, sizeof v); }

void MixText(std::uint64_t* h, const char* text) {
  std::size_t n = std::strlen(text);
  MixNumber(h, static_cast<std::int64_t>(n));
  Mix(h, text, n);
}

}  // namespace

std::uint64_t fs_inflight_key(const Request* req) {
  std::uint64_t h = 14695981039346656037ull;
  MixNumber(&h, req->req);
  MixNumber(&h, req->uid);
  MixNumber(&h, req->datetime);
  MixText(&h, req->auth);
  MixNumber(&h, req->compress);
  MixText(&h, req->service);
  MixText(&h, req->fs_from);
  MixNumber(&h, req->type_from);
  MixText(&h, req->obj_from);
  MixText(&h, req->fs_to);
  MixNumber(&h, req->type_to);
  MixText(&h, req->obj_to);
  return h == 0 ? 1 : h;
}

int fs_inflight_share(int slots) {
  if (slots < 1) return -1;
  void* m = mmap(nullptr, sizeof(Slot) * static_cast<std::size_t>(slots), PROT_READ | PROT_WRITE,
                 MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return -1;
  sTable = static_cast<Slot*>(m);
  sSlots = slots;
  sMine = -1;
  return 0;
}

int fs_inflight_attach(const char* path) {
  int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    fs_log("table of requests passed on not opened (errno %d)\n", errno);
    return -1;
  }
  const off_t size = static_cast<off_t>(sizeof(Slot) * kFileSlots);
  struct stat st;
  // A second link would be another file's name: growing and writing the table
  // would write into that file.
  bool fit = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid() &&
             (st.st_mode & 022) == 0;
  if (fit && st.st_size < size) fit = ftruncate(fd, size) == 0;
  void* m = fit ? mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                : MAP_FAILED;
  close(fd);
  if (m == MAP_FAILED) {
    fs_log("table of requests passed on not usable\n");
    return -1;
  }
  sTable = static_cast<Slot*>(m);
  sSlots = kFileSlots;
  sMine = -1;
  return 0;
}

int fs_inflight_begin(const Request* req) {
  if (sTable == nullptr) return 0;
  fs_inflight_end();
  const std::int32_t self = static_cast<std::int32_t>(getpid());
  const std::uint64_t key = fs_inflight_key(req);
  sMine = Claim(self);
  if (sMine < 0) return 0;  // full: no entry, no refusal
  __atomic_store_n(&sTable[sMine].key, key, __ATOMIC_RELEASE);
  // Entered first, counted after: of copies that arrive at once, none sees
  // fewer than went before it.
  int copies = 0;
  for (int i = 0; i < sSlots; ++i) {
    if (LoadKey(sTable[i]) != key) continue;
    std::int32_t pid = LoadPid(sTable[i]);
    if (pid == self || Alive(pid)) ++copies;
  }
  if (copies <= FS_INFLIGHT_COPIES) return 0;
  fs_inflight_end();
  return -1;
}

void fs_inflight_end() {
  if (sTable == nullptr || sMine < 0) return;
  Clear(sTable[sMine]);
  sMine = -1;
}

void fs_inflight_release(pid_t pid) {
  if (sTable == nullptr || pid <= 0) return;
  for (int i = 0; i < sSlots; ++i) {
    if (LoadPid(sTable[i]) == pid) Clear(sTable[i]);
  }
}
