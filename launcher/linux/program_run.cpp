#include "launcher/linux/program_run.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "launcher/linux/reports.h"
#include "launcher/common/platform.h"
#include "launcher/common/report_texts.h"

extern char** environ;

static volatile pid_t program = 0;

// SIGTERM and SIGHUP: passed on to the program.
static void pass_on(int signal_number) {
  int saved = errno;
  if (program > 0) kill(program, signal_number);
  errno = saved;
}

int run_program(const char* main_path, int argc, char** argv) {
  size_t count = argc > 0 ? static_cast<size_t>(argc) : 1;  // argv[0] is always there
  char** arguments = static_cast<char**>(rt_alloc((count + 1) * sizeof(char*)));
  if (arguments == nullptr) fatal_error(report_no_memory);
  arguments[0] = const_cast<char*>(main_path);
  for (int i = 1; i < argc; ++i) arguments[i] = argv[i];
  arguments[count] = nullptr;

  // The signals the launcher handles are held from before the start until
  // the program's id is known, so none is lost in between.
  sigset_t passed, before;
  sigemptyset(&passed);
  sigaddset(&passed, SIGTERM);
  sigaddset(&passed, SIGHUP);
  sigprocmask(SIG_BLOCK, &passed, &before);
  struct sigaction ignore = {}, forward = {}, interrupt_before = {}, quit_before = {}, term_before = {}, hup_before = {};
  ignore.sa_handler = SIG_IGN;
  forward.sa_handler = pass_on;
  forward.sa_flags = SA_RESTART;
  sigaction(SIGINT, &ignore, &interrupt_before);
  sigaction(SIGQUIT, &ignore, &quit_before);
  sigaction(SIGTERM, &forward, &term_before);
  sigaction(SIGHUP, &forward, &hup_before);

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
    sigaction(SIGINT, &interrupt_before, nullptr);
    sigaction(SIGQUIT, &quit_before, nullptr);
    sigaction(SIGTERM, &term_before, nullptr);
    sigaction(SIGHUP, &hup_before, nullptr);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    execve(main_path, arguments, environ);
    int error = errno;
    ssize_t ignored = write(report[1], &error, sizeof error);
    (void)ignored;
    _exit(127);
  }
  program = child;
  sigprocmask(SIG_SETMASK, &before, nullptr);
  close(report[1]);
  int error = 0;
  ssize_t got;
  do got = read(report[0], &error, sizeof error);
  while (got < 0 && errno == EINTR);
  close(report[0]);
  int status = 0;
  if (got == static_cast<ssize_t>(sizeof error)) {
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    fatal_error_with_code(report_launch_failed, error);
  }
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) fatal_error_with_code("Error, couldn't wait for child", errno);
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
    _exit(128 + signal_number);  // a signal whose default is not to end the process
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 2);
}
