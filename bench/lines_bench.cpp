// Text read line by line through the console host: 100,000 lines of 72 bytes
// read by `while ~feof(f), l = fgetl(f); end` from a file opened with fopen
// and from standard input, the loop timed by the script itself (tic/toc) so
// that the process start stays out. Each run must report every line read.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kLines = 100000;
constexpr int kLineBytes = 72;  // the line end included

// The input file, written once: lines of 71 printable bytes and an LF.
const std::string& InputFile() {
  static const std::string path = [] {
    const std::string p = "/tmp/rvo_lines_bench." + std::to_string(::getpid()) + ".txt";
    std::FILE* f = std::fopen(p.c_str(), "wb");
    std::string line(kLineBytes - 1, 'x');
    for (int k = 0; k < kLines; ++k) {
      std::snprintf(line.data(), line.size(), "%08d line of text", k);
      line[line.size() - 1] = 'x';
      std::fputs(line.c_str(), f);
      std::fputc('\n', f);
    }
    std::fclose(f);
    return p;
  }();
  return path;
}

// Runs the script text through rvo -e with the shell's input redirection
// `input` (empty: none); reads "lines seconds" back.
bool RunScript(const std::string& script, const std::string& input, long* lines, double* seconds) {
  const std::string command = std::string(RVO_PATH) + " -e \"" + script + "\"" + input;
  std::FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return false;
  const int got = std::fscanf(p, "%ld %lf", lines, seconds);
  return ::pclose(p) == 0 && got == 2;
}

void Run(benchmark::State& state, bool standardInput) {
  const std::string& path = InputFile();
  const std::string open = standardInput ? "f = 0;" : "f = fopen('" + path + "');";
  const std::string script = open +
                             " n = 0; tic; while ~feof(f), l = fgetl(f); n = n + 1; end;"
                             " t = toc; fprintf('%d %.6f\\n', n, t)";
  const std::string input = standardInput ? " < " + path : "";
  for (auto _ : state) {
    long lines = 0;
    double seconds = 0;
    if (!RunScript(script, input, &lines, &seconds)) {
      state.SkipWithError("rvo did not run the script");
      return;
    }
    if (lines != kLines) {
      state.SkipWithError(("read " + std::to_string(lines) + " lines of " + std::to_string(kLines)).c_str());
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.SetItemsProcessed(state.iterations() * kLines);
  state.SetBytesProcessed(state.iterations() * int64_t{kLines} * kLineBytes);
}

void BM_FgetlFile(benchmark::State& state) { Run(state, false); }
BENCHMARK(BM_FgetlFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FgetlStandardInput(benchmark::State& state) { Run(state, true); }
BENCHMARK(BM_FgetlStandardInput)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
