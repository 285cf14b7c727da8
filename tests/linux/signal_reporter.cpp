// The main of the signal tests' images: reports each signal it gets, as
// "<number> <si_code>" (and the value, for one sent with sigqueue), on
// standard output from its handler, so that a test reads each line as the
// handshake that the handler ran.
//
//   signal_reporter report GATE   "ready", then reports signals until GATE
//                                 (a FIFO) is opened and closed; exit 0
//   signal_reporter orphan        leaves a child that ends as an orphan and
//                                 says whether its new parent reaped it;
//                                 exit 7
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

void say(const char* text) {
  for (size_t done = 0, size = std::strlen(text); done < size;) {
    ssize_t got = write(STDOUT_FILENO, text + done, size - done);
    if (got <= 0) return;
    done += static_cast<size_t>(got);
  }
}

void report(int number, siginfo_t* info, void*) {
  char line[64];
  if (info->si_code == SI_QUEUE)
    std::snprintf(line, sizeof line, "%d %d %d\n", number, info->si_code, info->si_value.sival_int);
  else
    std::snprintf(line, sizeof line, "%d %d\n", number, info->si_code);
  say(line);
}

int report_signals(const char* gate) {
  struct sigaction action = {};
  action.sa_sigaction = report;
  action.sa_flags = SA_SIGINFO;
  for (int number = 1; number <= SIGRTMAX; ++number)
    if (number != SIGKILL && number != SIGSTOP && number != SIGCHLD) sigaction(number, &action, nullptr);
  say("ready\n");
  int waiting;
  do waiting = open(gate, O_RDONLY | O_CLOEXEC);
  while (waiting < 0 && errno == EINTR);
  char buffer[16];
  for (ssize_t got; (got = read(waiting, buffer, sizeof buffer)) != 0;)
    if (got < 0 && errno != EINTR) break;
  return 0;
}

// The grandchild outlives its parent, then ends: a zombie of whoever adopted
// it until that process reaps it. No notice tells a process other than the
// parent of a reaping, so this one looks, within a bound.
int leave_orphan() {
  int middle_gone[2], orphan_id[2];
  if (pipe(middle_gone) != 0 || pipe(orphan_id) != 0) return 1;
  pid_t middle = fork();
  if (middle == 0) {
    pid_t orphan = fork();
    if (orphan == 0) {
      close(middle_gone[1]);
      char c;
      while (read(middle_gone[0], &c, 1) != 0) {}  // ends when the middle one has
      _exit(0);
    }
    ssize_t ignored = write(orphan_id[1], &orphan, sizeof orphan);
    (void)ignored;
    _exit(0);
  }
  close(middle_gone[1]);
  close(orphan_id[1]);
  pid_t orphan = 0;
  if (read(orphan_id[0], &orphan, sizeof orphan) != static_cast<ssize_t>(sizeof orphan)) return 1;
  waitpid(middle, nullptr, 0);
  for (int tries = 0; tries < 10000 && kill(orphan, 0) == 0; ++tries) {
    timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
  say(kill(orphan, 0) == 0 ? "orphan left a zombie\n" : "orphan reaped\n");
  return 7;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "report") == 0) return report_signals(argv[2]);
  if (argc == 2 && std::strcmp(argv[1], "orphan") == 0) return leave_orphan();
  say("usage: signal_reporter report GATE | orphan\n");
  return 2;
}
