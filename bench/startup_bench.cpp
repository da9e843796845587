// Start to first paint of the program on an attached application: each run
// is a fresh process (fork and exec of this program), timed from before the
// fork to the end of the view's first paint, and inside it from the
// application object's start-up to the same paint. Needs a display (run it
// under xvfb-run); the preferences and file types of the runs go to a
// temporary folder. Use: startup_bench EXECUTABLE_WITH_APPLICATION [RUNS]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/gtk/gui.h"

namespace {

int64_t Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// One start in this process; prints, in milliseconds, launch to paint,
// start-up to paint, launch to main and the toolkit's initialisation.
int RunOnce(const char* executable, int64_t launched) {
  const int64_t entered = Now();
  if (!gui::InitToolkit()) return 1;
  const int64_t start = Now();
  int64_t painted = 0;
  KVApp::Setup setup;
  setup.executable = executable;
  setup.afterViewPaint = [&painted] {
    if (painted != 0) return;
    painted = Now();
    gui::QuitMainLoopLater();
  };
  KVApp app(std::move(setup));
  if (!app.InitInstance()) return 1;
  gui::RunMainLoop();
  app.CloseDocument();
  std::printf("%.2f %.2f %.2f %.2f\n", (painted - launched) / 1e6, (painted - start) / 1e6, (entered - launched) / 1e6,
              (start - entered) / 1e6);
  return 0;
}

void Report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-28s median %7.2f ms   best %7.2f ms   worst %7.2f ms\n", what, ms[ms.size() / 2], ms.front(),
              ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[2]) == "--run") return RunOnce(argv[1], std::strtoll(argv[3], nullptr, 10));
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: startup_bench EXECUTABLE_WITH_APPLICATION [RUNS]\n");
    return 2;
  }
  const int runs = argc == 3 ? std::max(1, std::atoi(argv[2])) : 15;
  const std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("startup_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(home);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);

  std::vector<double> launch, startup, loading, toolkit;
  // Run 0 registers the file types and warms the caches; it is not counted.
  for (int k = 0; k <= runs; ++k) {
    int out[2];
    if (pipe(out) != 0) return 1;
    const int64_t launched = Now();
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      const std::string stamp = std::to_string(launched);
      execl("/proc/self/exe", argv[0], argv[1], "--run", stamp.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    char text[128] = {};
    const ssize_t n = read(out[0], text, sizeof text - 1);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    double a = 0, b = 0, c = 0, d = 0;
    if (n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(text, "%lf %lf %lf %lf", &a, &b, &c, &d) != 4) {
      std::fprintf(stderr, "startup_bench: run %d failed\n", k);
      std::filesystem::remove_all(home);
      return 1;
    }
    if (k == 0) continue;
    launch.push_back(a);
    startup.push_back(b);
    loading.push_back(c);
    toolkit.push_back(d);
  }
  std::filesystem::remove_all(home);
  std::printf("%d runs of %s\n", runs, argv[1]);
  Report("process start to first paint", launch);
  Report("start-up to first paint", startup);
  Report("exec to main", loading);
  Report("toolkit initialisation", toolkit);
  return 0;
}
