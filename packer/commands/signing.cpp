#include "packer/commands/signing.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>
#include <vector>

#include "packer/errors.h"
#include "packer/platform/staging_folder.h"
#include "packer/pe/image.h"
#include "packer/text/path_text.h"

namespace fs = std::filesystem;

extern char** environ;

namespace quarne {

namespace {

[[noreturn]] void throw_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

std::string read_text(const fs::path& path, const std::string& what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw input_error(what + " " + utf8_of(path) + ": cannot be opened");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw input_error(what + " " + utf8_of(path) + ": read error");
  return text;
}

// A descriptor closed when it goes out of scope.
class descriptor {
 public:
  explicit descriptor(int fd = -1) : fd_(fd) {}
  descriptor(descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  descriptor& operator=(descriptor&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~descriptor() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// A pipe holding the passphrase, its read end open in this process at a
// descriptor above the standard ones and inherited by children; the write end
// is already closed.
descriptor passphrase_pipe(const std::string& passphrase) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw_errno("cannot make a pipe");
  descriptor read_end(ends[0]), write_end(ends[1]);
  // Far below the pipe's capacity, so this never waits for a reader.
  for (std::size_t done = 0; done < passphrase.size();) {
    const ssize_t written = ::write(write_end.get(), passphrase.data() + done, passphrase.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) throw_errno("writing to a pipe");
    done += static_cast<std::size_t>(written);
  }
  write_end.reset();
  descriptor inherited(::fcntl(read_end.get(), F_DUPFD, 3));  // without close-on-exec
  if (inherited.get() < 0) throw_errno("cannot duplicate a pipe");
  return inherited;
}

struct tool_result {
  int exit_code = -1;
  std::string output;  // standard output and error together
};

// Runs a program found on PATH with stdin from /dev/null, capturing its output.
tool_result run_tool(const std::vector<std::string>& argv) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw_errno("cannot make a pipe");
  descriptor read_end(ends[0]), write_end(ends[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t child = 0;
  const int error = ::posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error == ENOENT) throw std::runtime_error(argv[0] + " is not installed (Debian package " + argv[0] + ")");
  if (error != 0) throw std::system_error(error, std::generic_category(), "cannot start " + argv[0]);
  write_end.reset();

  tool_result result;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(read_end.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(got));
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0)
    if (errno != EINTR) throw_errno("waitpid");
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

bool is_encrypted_pem_key(const std::string& text) {
  return text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos ||
         text.find("Proc-Type: 4,ENCRYPTED") != std::string::npos;
}

}  // namespace

std::optional<std::string> source_date_epoch() {
  const char* value = std::getenv("SOURCE_DATE_EPOCH");
  if (value == nullptr || *value == '\0') return std::nullopt;
  const std::string text = value;
  if (text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos)
    throw input_error("SOURCE_DATE_EPOCH must be a number of seconds since 1970, not '" + text + "'");
  return text;
}

std::optional<std::string> read_passphrase(const std::optional<fs::path>& pass_file) {
  std::string passphrase;
  if (pass_file) {
    passphrase = read_text(*pass_file, "passphrase file");
    passphrase.resize(std::min(passphrase.find('\n'), passphrase.size()));
    if (!passphrase.empty() && passphrase.back() == '\r') passphrase.pop_back();
    if (passphrase.empty()) throw input_error("passphrase file " + pass_file->string() + ": the first line is empty");
  } else if (const char* value = std::getenv(passphrase_variable); value != nullptr && *value != '\0') {
    passphrase = value;
  } else {
    return std::nullopt;
  }
  if (passphrase.size() > max_passphrase_size)
    throw input_error("the passphrase is longer than " + std::to_string(max_passphrase_size) + " bytes");
  return passphrase;
}

void check_signing_request(const signing_request& request) {
  source_date_epoch();
  const std::string certificate = read_text(request.certificate, "certificate");
  if (certificate.find("-----BEGIN CERTIFICATE-----") == std::string::npos)
    throw input_error("certificate " + utf8_of(request.certificate) + ": no PEM certificate in it");
  const std::string key = read_text(request.key, "key");
  if (is_encrypted_pem_key(key) && !request.passphrase)
    throw input_error("key " + utf8_of(request.key) + " is encrypted; give its passphrase in a file (--pass-file) or in " +
                      passphrase_variable);
}

void sign_file(const fs::path& in, const fs::path& out, const signing_request& request) {
  std::vector<std::string> argv = {"osslsigncode", "sign", "-certs", utf8_of(request.certificate),
                                   "-key", utf8_of(request.key)};
  descriptor passphrase;
  if (request.passphrase) {
    passphrase = passphrase_pipe(*request.passphrase);
    argv.insert(argv.end(), {"-readpass", "/dev/fd/" + std::to_string(passphrase.get())});
  }
  // The signing time is the one time the packer writes; SOURCE_DATE_EPOCH fixes it.
  if (const std::optional<std::string> epoch = source_date_epoch()) argv.insert(argv.end(), {"-time", *epoch});
  argv.insert(argv.end(), {"-h", "sha256", "-in", utf8_of(in), "-out", utf8_of(out)});
  const tool_result run = run_tool(argv);
  if (run.exit_code != 0 || !fs::is_regular_file(out))
    throw input_error("osslsigncode could not sign the image (exit code " + std::to_string(run.exit_code) +
                      "):\n" + run.output);
}

void sign_image(const fs::path& image, const fs::path& output, const signing_request& request) {
  const fs::path target = output.empty() ? image : output;
  if (fs::is_directory(target)) throw input_error("-o " + utf8_of(target) + ": is a folder");
  std::string bytes_text = read_text(image, "image");
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(bytes_text.data()), bytes_text.size());
  try {
    if (!pe::read_layout(bytes).directory(pe::directory_certificate).empty())
      throw input_error("image " + utf8_of(image) + " is signed already");
  } catch (const pe::format_error& e) {
    throw input_error("image " + utf8_of(image) + ": " + e.what());
  }
  check_signing_request(request);
  staging_folder staging(target);
  sign_file(image, staging.file("signed.exe"), request);
  staging.commit("signed.exe");
}

void verify_signature(const fs::path& image, const std::optional<fs::path>& ca) {
  std::vector<std::string> argv = {"osslsigncode", "verify", "-in", utf8_of(image)};
  if (ca) argv.insert(argv.end(), {"-CAfile", ca->string()});
  const tool_result run = run_tool(argv);
  if (run.exit_code != 0)
    throw input_error("the signature does not verify (osslsigncode exit code " + std::to_string(run.exit_code) +
                      "):\n" + run.output);
}

}  // namespace quarne
