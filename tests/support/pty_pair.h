// A pseudo-terminal pair whose slave stands for a serial port; the test talks
// on the master. The slave stays open here too, so the terminal lives
// between the port's opens.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>

struct PtyPair {
  int master = -1, slave = -1;
  std::string path;
  PtyPair() {
    char name[256] = {};
    EXPECT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    path = name;
    // Raw from the start: input sent before the port opens is readable at once.
    termios t{};
    EXPECT_EQ(::tcgetattr(slave, &t), 0);
    ::cfmakeraw(&t);
    EXPECT_EQ(::tcsetattr(slave, TCSANOW, &t), 0);
  }
  ~PtyPair() {
    ::close(master);
    ::close(slave);
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;
  void Send(const std::string& bytes) const {
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // Through the terminal's buffers before anyone reads: the slave held here
    // sees the same input.
    pollfd p{slave, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
  }
  // What arrived on the master within the wait.
  std::string Received(int waitMs = 200) const {
    std::string got;
    pollfd p{master, POLLIN, 0};
    while (::poll(&p, 1, waitMs) > 0) {
      char buffer[256];
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }
  termios Settings() const {
    termios t{};
    EXPECT_EQ(::tcgetattr(slave, &t), 0);
    return t;
  }
};
