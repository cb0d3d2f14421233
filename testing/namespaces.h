// Mount namespaces for tests: a process of its own view of the file systems,
// and a private /tmp in it.
//
// As root (or with the right to make mount namespaces) only a mount namespace
// is made; otherwise an unprivileged user namespace goes with it, in which the
// process keeps its own user and group ids or, when asked, is root. Either way
// mounts made afterwards are seen by this process and its children only.
#ifndef KVW_TESTING_NAMESPACES_H
#define KVW_TESTING_NAMESPACES_H

#include <string>
#include <vector>

namespace kvwtest {

// Moves the calling process into a mount namespace of its own (and a user
// namespace when it has no right to the former) and makes every mount in it
// private. With root_inside the process is root in that user namespace,
// otherwise it keeps its ids. Returns false with the reason in *why when the
// system refuses.
// REQUIRES: the process has one thread.
bool EnterMountNamespace(bool root_inside, std::string* why);

// Puts an empty tmpfs (mode 1777) over /tmp in the calling process's mount
// namespace. Each of keep that names an existing folder under /tmp stays
// reachable under its own path. Returns false with the reason in *why.
// REQUIRES: EnterMountNamespace succeeded in this process.
bool MountPrivateTmp(const std::vector<std::string>& keep, std::string* why);

}  // namespace kvwtest

#endif  // KVW_TESTING_NAMESPACES_H
