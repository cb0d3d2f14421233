// Capturing system log lines in tests.
//
// A scenario is a function of the test program registered under a name. It is
// run in a fresh copy of the test program (re-executed from /proc/self/exe)
// inside a private mount namespace whose /dev/log is a datagram socket of the
// calling test, so that every record the scenario sends to the system log is
// captured and nothing reaches the machine's own log. Root is needed, or
// unprivileged user namespaces; without them the run reports why it could not
// take place and the test should skip.
#ifndef KVW_TESTING_SYSLOG_SANDBOX_H
#define KVW_TESTING_SYSLOG_SANDBOX_H

#include <map>
#include <string>
#include <vector>

namespace kvwtest {

// A scenario body; its result becomes the exit status of the child.
using SyslogScenario = int (*)();

// Registers body under name. Call it from a static initialiser, as
// KVW_SYSLOG_SCENARIO does. Returns true.
bool RegisterSyslogScenario(const char* name, SyslogScenario body);

struct SyslogRun {
  bool ran = false;                  // false: the sandbox could not be set up
  std::string why_not;               // the reason, when !ran
  int status = -1;                   // exit status of the scenario
  int pid = 0;                       // process id of the scenario
  std::vector<std::string> records;  // datagrams received at /dev/log, in order
};

// Runs the scenario name in a child with extra_env set in its environment.
SyslogRun RunSyslogScenario(const std::string& name,
                            const std::map<std::string, std::string>& extra_env = {});

}  // namespace kvwtest

// Defines and registers a scenario: KVW_SYSLOG_SCENARIO(Name) { ...; return 0; }
#define KVW_SYSLOG_SCENARIO(name)                                                  \
  static int KvwSyslogScenario_##name();                                           \
  static const bool kKvwSyslogScenarioRegistered_##name =                          \
      ::kvwtest::RegisterSyslogScenario(#name, &KvwSyslogScenario_##name);         \
  static int KvwSyslogScenario_##name()

#endif  // KVW_TESTING_SYSLOG_SANDBOX_H
