// A serial instrument on a pseudo terminal: runs rvo on a script with the
// terminal's slave as the only listed port, answers the script's commands on
// the master, and compares what rvo prints with NAME.out beside the script.
// Commands are lines: "*IDN?", "ECHO text", "PART" (four bytes, then
// nothing), "LINES" (three line ends of three kinds) and "GAPS" (whether rvo
// wrote its own line byte by byte). Input waiting before rvo opens the port is
// stale and must never reach the script.
// Use: serialinstrument <rvo> <dir/NAME.rvl>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// How many write calls the process has made, as the kernel counts them: the
// paced writer's one write per byte shows here whatever the machine's load,
// where the arrival times of the bytes would not.
int64_t WriteCalls(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value)
    if (key == "syscw:") return value;
  return -1;
}

void SendAll(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w <= 0) return;
    done += static_cast<size_t>(w);
  }
}

struct Instrument {
  pid_t writer = 0;
  std::string line;
  int64_t writesAtAnswer = 0;  // rvo waits for an answer before it writes again
  bool paced = false;

  // The answer to one complete command line.
  std::string Answer(const std::string& command) {
    if (command == "*IDN?") return "RVO test instrument\r\n";
    if (command.starts_with("ECHO ")) return command.substr(5) + "\r\n";
    if (command == "PART") return "1234";
    if (command == "LINES") return "a\r\nb\rc\n";
    if (command == "GAPS") return paced ? "paced\r\n" : "unpaced\r\n";
    return "ERR\r\n";
  }

  void Take(int master, char c) {
    if (c != '\n' && c != '\r') {
      line += c;
      return;
    }
    if (line.empty()) return;
    // The last byte can be read before its write call returns and is counted.
    const int64_t bytes = static_cast<int64_t>(line.size()) + 1;
    paced = WriteCalls(writer) - writesAtAnswer >= bytes - 1;
    const std::string answer = Answer(line);
    line.clear();
    writesAtAnswer = WriteCalls(writer);
    SendAll(master, answer);
  }
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("use: serialinstrument <rvo> <dir/NAME.rvl>\n", stderr);
    return 2;
  }
  const std::string script = argv[2];
  const std::string expected = ReadFile(script.substr(0, script.rfind('.')) + ".out");
  int master = -1, slave = -1;
  char name[256] = {};
  if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    std::perror("openpty");
    return 1;
  }
  // Raw until rvo configures it: no echo of the stale bytes back to us.
  termios t{};
  ::tcgetattr(slave, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(slave, TCSANOW, &t);
  SendAll(master, "stale\r\n");

  int out[2];
  if (::pipe(out) != 0) return 1;
  ::setenv("RVO_SERIAL_PORTS", name, 1);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::close(master);
    ::close(slave);
    ::execl(argv[1], argv[1], argv[2], static_cast<char*>(nullptr));
    std::perror("exec");
    std::_Exit(127);
  }
  ::close(out[1]);
  // The slave stays open here, so the master reads on between rvo's opens.
  Instrument instrument;
  instrument.writer = child;
  std::string printed;
  for (bool running = true; running;) {
    pollfd p[2] = {{master, POLLIN, 0}, {out[0], POLLIN, 0}};
    if (::poll(p, 2, 1000) < 0) break;
    if ((p[0].revents & POLLIN) != 0) {
      char buffer[256];
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      for (ssize_t k = 0; k < n; ++k) instrument.Take(master, buffer[k]);
    }
    if ((p[1].revents & (POLLIN | POLLHUP)) != 0) {
      char buffer[4096];
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) running = false;
      if (n > 0) printed.append(buffer, static_cast<size_t>(n));
    }
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  bool ok = true;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "rvo ended with status %d\n", status);
    ok = false;
  }
  if (printed != expected) {
    std::fprintf(stderr, "stdout differs\n--- expected\n%s--- got\n%s---\n", expected.c_str(), printed.c_str());
    ok = false;
  }
  return ok ? 0 : 1;
}
