#include "launcher/linux/program_run.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "launcher/linux/program_loader.h"
#include "launcher/linux/reports.h"
#include "launcher/common/platform.h"
#include "launcher/common/report_texts.h"

extern char** environ;

namespace {

// Every signal another process may send, held from before the start to the
// end: the launcher takes them one at a time (sigwaitinfo), so none is lost
// while the program's id is not yet known, and none interrupts the removal
// of the folder. A fault of the launcher's own still ends it: the kernel
// delivers such a signal whatever the mask.
sigset_t held_signals() {
  sigset_t all;
  sigfillset(&all);  // musl leaves out the signals it uses itself
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  return all;
}

bool stops(int signal_number) { return signal_number == SIGTSTP || signal_number == SIGTTIN || signal_number == SIGTTOU; }

// True when the program should get what the launcher got. A signal from a
// process (kill, sigqueue, tgkill) is passed on, unless it is the launcher's
// own (a write to a closed pipe) or the program's (a signal it sends its
// whole group, itself included). One from the terminal (SI_KERNEL: Ctrl+C,
// Ctrl+\, Ctrl+Z, a resized window) went to the whole foreground group, the
// program too, and is not passed on a second time; except the hangup, which
// the terminal sends to the session's leader alone when the launcher is it.
// The kernel's own notices (a child's end, a timer) are the launcher's.
bool passed_on(const siginfo_t& info, pid_t self, pid_t program, bool session_leader) {
  if (info.si_code == SI_KERNEL) return info.si_signo == SIGHUP && session_leader;
  if (info.si_code != SI_USER && info.si_code != SI_QUEUE && info.si_code != SI_TKILL) return false;
  return info.si_pid != self && info.si_pid != program;
}

// Waits for the program, passing signals on and reaping every child that
// ends: as process 1 of a PID namespace (a container's entry point) the
// launcher is handed the orphans of its namespace, which only it can reap.
// Returns the program's wait status.
int wait_passing_signals(pid_t program, const sigset_t& held) {
  const pid_t self = getpid();
  const bool session_leader = getsid(0) == self;
  for (;;) {
    siginfo_t info;
    int signal_number = sigwaitinfo(&held, &info);
    if (signal_number < 0) {
      if (errno == EINTR) continue;
      fatal_error_with_code("Error, couldn't wait for child", errno);
    }
    if (signal_number == SIGCHLD) {
      int status = 0;
      for (pid_t ended; (ended = waitpid(-1, &status, WNOHANG)) > 0;)
        if (ended == program) return status;
    }
    if (passed_on(info, self, program, session_leader)) {
      if (info.si_code == SI_QUEUE) sigqueue(program, signal_number, info.si_value);  // its value too
      else kill(program, signal_number);
    }
    // A stop sent to the launcher stops it as it stops the program, so that
    // whoever sent it (a shell, for a job) sees the job stopped.
    if (stops(signal_number)) kill(self, SIGSTOP);
  }
}

}  // namespace

int run_program(const char* main_path, int argc, char** argv) {
  size_t count = argc > 0 ? static_cast<size_t>(argc) : 1;  // argv[0] is always there
  char** arguments = static_cast<char**>(rt_alloc((count + 1) * sizeof(char*)));
  if (arguments == nullptr) fatal_error(report_no_memory);
  arguments[0] = const_cast<char*>(main_path);
  for (int i = 1; i < argc; ++i) arguments[i] = argv[i];
  arguments[count] = nullptr;

  const sigset_t held = held_signals();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &held, &before);
  // An ignored SIGCHLD (inherited through execve) would have the kernel
  // reap the program before its status is read.
  struct sigaction default_child = {}, child_before = {};
  default_child.sa_handler = SIG_DFL;
  sigaction(SIGCHLD, &default_child, &child_before);

  // A failed execve reports its error number through this pipe, which a
  // successful one closes.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) fatal_error_with_code(report_launch_failed, errno);
  pid_t launcher = getpid();
  pid_t child = fork();
  if (child < 0) fatal_error_with_code(report_launch_failed, errno);
  if (child == 0) {
    // Killed with the launcher; a launcher already gone is seen here,
    // since the request was made before the check.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != launcher) _exit(127);
    sigaction(SIGCHLD, &child_before, nullptr);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    execve(main_path, arguments, environ);
    int error = errno;
    ssize_t ignored = write(report[1], &error, sizeof error);
    (void)ignored;
    _exit(127);
  }
  close(report[1]);
  int error = 0;
  ssize_t got;
  do got = read(report[0], &error, sizeof error);
  while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof error)) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    if (error == ENOENT) check_program_loader(main_path);  // a missing loader, named
    fatal_error_with_code(report_launch_failed, error);
  }
  int status = wait_passing_signals(child, held);
  rt_free(arguments);
  return status;
}

void end_like(int status) {
  if (WIFSIGNALED(status)) {
    int signal_number = WTERMSIG(status);
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal_number);
    // A signal whose default is not to end the process, or process 1 of a
    // namespace, which no signal of its own ends.
    _exit(128 + signal_number);
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 2);
}
