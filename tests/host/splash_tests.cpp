// The splash picture on a real screen: packed images run under Wine on the
// run's virtual display (Xvfb, started with the Wine server), read back with
// ImageMagick's `import`. The packaged application (tests/win/fixtures/
// splash_app.cpp) answers one line for each line the test sends, so the
// test decides when it starts, shows a window, closes the splash or ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <stb_image.h>
#include <stb_image_write.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "packer/pe/image.h"
#include "packer/pe/resource_reader.h"
#include "packer/pe/resource_writer.h"
#include "tests/host/host_support.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace quarne;

namespace {

using rgb = std::array<int, 3>;
constexpr rgb black = {0, 0, 0}, red = {255, 0, 0}, green = {0, 255, 0};

// Screen points: the centre, inside the picture; a point of the picture's
// transparent right edge; inside the application's window at the top left.
constexpr int centre_x = 512, centre_y = 384, clear_x = 602, window_x = 50, window_y = 50;

// The display the Wine server's fixture started, ":N".
std::string run_display() {
  const test::run_result prefix = test::run_program({QUARNE_WINE_RUN, "--prefix"});
  const bytes text = test::read_file(fs::path(prefix.out.substr(0, prefix.out.find('\n'))) / ".quarne-display");
  std::string display(text.begin(), text.end());
  return display.substr(0, display.find('\n'));
}

struct screenshot {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  rgb at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {pixels[i], pixels[i + 1], pixels[i + 2]};
  }
};

screenshot take_screenshot(const std::string& display, const fs::path& file) {
  const test::run_result run = test::run_program({QUARNE_IMPORT, "-window", "root", "-display", display, file.string()});
  if (run.exit_code != 0) throw std::runtime_error("import failed: " + run.err);
  screenshot shot;
  int channels = 0;
  std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> pixels(
      stbi_load(file.c_str(), &shot.width, &shot.height, &channels, 3), stbi_image_free);
  if (!pixels) throw std::runtime_error("cannot read the screenshot");
  shot.pixels.assign(pixels.get(), pixels.get() + static_cast<std::size_t>(shot.width) * shot.height * 3);
  return shot;
}

// A packaged application under Wine on the display, with TMP and TEMP at temp,
// driven through pipes to its standard input and output.
class running_app {
 public:
  running_app(const fs::path& image, const fs::path& temp, const std::string& display) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    const std::string wine_run = QUARNE_WINE_RUN;
    std::vector<std::string> argv = {wine_run, (fs::path(wine_run).parent_path() / "bin" / "with_temp.exe").string(),
                                     test::wine_path(temp), test::wine_path(image)};
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> variables = {"DISPLAY=" + display};
    for (char** v = environ; *v != nullptr; ++v)
      if (std::strncmp(*v, "DISPLAY=", 8) != 0) variables.push_back(*v);
    std::vector<char*> env;
    for (std::string& v : variables) env.push_back(v.data());
    env.push_back(nullptr);
    const int error = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_app_ = in[1];
    from_app_ = out[0];
    if (error != 0) throw std::runtime_error("cannot start " + wine_run);
  }
  running_app(const running_app&) = delete;
  running_app& operator=(const running_app&) = delete;
  // The application ends at the end of its input.
  ~running_app() {
    if (pid_ > 0) finish();
  }

  // The application's next line; throws when none comes within two minutes.
  std::string line() {
    for (;;) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string text = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return text;
      }
      pollfd ready = {from_app_, POLLIN, 0};
      if (poll(&ready, 1, 120000) <= 0) throw std::runtime_error("no answer from the application");
      char piece[256];
      const ssize_t got = read(from_app_, piece, sizeof piece);
      if (got <= 0) throw std::runtime_error("the application ended; it said: " + buffer_);
      buffer_.append(piece, static_cast<std::size_t>(got));
    }
  }

  // Sends a line and returns the answer.
  std::string ask(const std::string& request) {
    const std::string text = request + "\n";
    if (write(to_app_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      throw std::runtime_error("cannot write to the application");
    return line();
  }

  // Ends the input and waits for the run to end; its exit code.
  int finish() {
    close(to_app_);
    close(from_app_);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int to_app_ = -1, from_app_ = -1;
  std::string buffer_;
};

class Splash : public ::testing::Test {
 protected:
  test::scratch_folder scratch;
  const fs::path temp = scratch / "temp";
  std::string display;

  void SetUp() override {
    if (std::string(QUARNE_WINE_RUN).empty()) GTEST_SKIP() << "no Windows build tree (QUARNE_WIN_BUILD) to run Wine from";
    display = run_display();
    ASSERT_FALSE(display.empty()) << "the Wine server's fixture started no display (is Xvfb installed?)";
    fs::create_directories(temp);
    test::write_file(scratch / "app" / "splash_app.dll", test::windows_fixture("splash_app.dll"));
    test::write_file(scratch / "app" / "splash_program.exe", test::windows_fixture("splash_program.exe"));
    // 200x100 pixels, opaque red but for a transparent strip of 20 columns on the right.
    std::vector<std::uint8_t> pixels;
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 200; ++x) pixels.insert(pixels.end(), {255, 0, 0, static_cast<std::uint8_t>(x < 180 ? 255 : 0)});
    ASSERT_NE(stbi_write_png((scratch / "splash.png").c_str(), 200, 100, 4, pixels.data(), 200 * 4), 0);
  }

  std::string main_entry = "splash_app.dll";

  fs::path pack(const std::vector<std::string>& options) {
    const fs::path image = scratch / "app.exe";
    std::vector<std::string> argv = {QUARNE_PACK, "build", (scratch / "app").string(), "--main", main_entry,
                                     "-o", image.string(), "--level", "1"};
    argv.insert(argv.end(), options.begin(), options.end());
    const test::run_result packed = test::run_program(argv);
    if (packed.exit_code != 0) throw std::runtime_error("quarne-pack failed: " + packed.err);
    return image;
  }

  fs::path packed_with_splash(const std::vector<std::string>& more = {}) {
    std::vector<std::string> options = {"--splash", (scratch / "splash.png").string()};
    options.insert(options.end(), more.begin(), more.end());
    return pack(options);
  }

  screenshot shot() { return take_screenshot(display, scratch / "shot.png"); }

  // Takes screenshots until one shows what is wanted (at most a minute); the last one.
  screenshot wait_for(const std::function<bool(const screenshot&)>& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      screenshot s = shot();
      if (wanted(s) || std::chrono::steady_clock::now() > deadline) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // The splash at the screen's centre, its transparent strip showing the black screen.
  void expect_splash_shows() {
    const screenshot s = wait_for([](const screenshot& s) { return s.at(centre_x, centre_y) == red; });
    EXPECT_EQ(s.at(centre_x, centre_y), red);
    EXPECT_EQ(s.at(clear_x, centre_y), black);
  }

  void expect_splash_goes() {
    const screenshot s = wait_for([](const screenshot& s) { return s.at(centre_x, centre_y) == black; });
    EXPECT_EQ(s.at(centre_x, centre_y), black);
  }
};

TEST_F(Splash, ShowsWhileTheApplicationStartsAndGoesWhenItsWindowShows) {
  // A fresh folder per run, where a second process runs the application, and
  // a reused folder, where this process runs it; the window in the process
  // that runs the application, or in one that it started; and a program as
  // the main entry, which the launcher starts itself in both modes.
  struct run {
    std::string what;
    std::vector<std::string> target;
    std::string request;
    std::string main = "splash_app.dll";
  };
  const std::vector<std::string> reused = {"--target", "{TEMP}\\reused-{IMAGE_ID}"};
  for (const run& r : {run{"fresh folder", {}, "window"}, run{"reused folder", reused, "window"},
                       run{"fresh folder, window of a started process", {}, "child window"},
                       run{"program main, fresh folder", {}, "window", "splash_program.exe"},
                       run{"program main, reused folder", reused, "window", "splash_program.exe"}}) {
    SCOPED_TRACE(r.what);
    main_entry = r.main;
    running_app app(packed_with_splash(r.target), temp, display);
    EXPECT_EQ(app.line().rfind("running Local\\", 0), 0u);  // the variable names the event
    expect_splash_shows();
    EXPECT_EQ(app.ask(r.request), "shown");
    const screenshot s = wait_for([](const screenshot& s) {
      return s.at(window_x, window_y) == green && s.at(centre_x, centre_y) == black;
    });
    EXPECT_EQ(s.at(window_x, window_y), green);
    EXPECT_EQ(s.at(centre_x, centre_y), black);
    EXPECT_EQ(app.finish(), 0);
  }
}

TEST_F(Splash, StaysForAWindowlessApplicationUntilItEnds) {
  running_app app(packed_with_splash(), temp, display);
  app.line();
  expect_splash_shows();
  // A window that is never shown does not close the splash: time for the
  // splash to look at the windows many times over.
  EXPECT_EQ(app.ask("hidden"), "hidden");
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(shot().at(centre_x, centre_y), red);
  EXPECT_EQ(app.finish(), 0);
  expect_splash_goes();
}

TEST_F(Splash, TheApplicationClosesItThroughTheVariable) {
  running_app app(packed_with_splash(), temp, display);
  app.line();
  expect_splash_shows();
  EXPECT_EQ(app.ask("close"), "closed");
  expect_splash_goes();  // while the application still runs: it waits for its next line
  EXPECT_EQ(app.finish(), 0);
}

TEST_F(Splash, APictureStoredByAnEarlierPackerStillShows) {
  // Earlier packers stored the premultiplied pixels as they are ("QSPL").
  const fs::path image = packed_with_splash();
  const bytes packed = test::read_file(image);
  bytes raw = {'Q', 'S', 'P', 'L', 200, 0, 0, 0, 100, 0, 0, 0};
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x) raw.insert(raw.end(), {0, 0, static_cast<std::uint8_t>(x < 180 ? 255 : 0),
                                                         static_cast<std::uint8_t>(x < 180 ? 255 : 0)});
  std::vector<pe::resource> resources;
  for (const pe::resource_entry& r : pe::read_resources(packed, pe::read_layout(packed)))
    resources.push_back({static_cast<std::uint16_t>(r.type), static_cast<std::uint16_t>(r.name),
                         static_cast<std::uint16_t>(r.language), r.type == 10 && r.name == 28 ? std::span<const std::uint8_t>(raw) : r.data});
  test::write_file(image, pe::write_resources(packed, resources));
  running_app app(image, temp, display);
  app.line();
  expect_splash_shows();
  EXPECT_EQ(app.ask("close"), "closed");
  expect_splash_goes();
  EXPECT_EQ(app.finish(), 0);
}

TEST_F(Splash, NoWindowAtAllWithoutAPicture) {
  running_app app(pack({}), temp, display);
  EXPECT_EQ(app.line(), "running <unset>");
  // The launcher's process, which would show the splash, has no window of any kind.
  EXPECT_EQ(app.ask("windows"), "windows 0");
  EXPECT_EQ(shot().at(centre_x, centre_y), black);
  EXPECT_EQ(app.finish(), 0);
}

}  // namespace
