/*
 * Forks test children and lets them signal the parent: a Pipe moves single bytes, retrying reads
 * and writes that EINTR cuts short, StartChild runs a body in the child and exits with its result,
 * and WaitChild reaps the child, also retrying on EINTR.
 */
#include "support/child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace xdbf::testing {

Pipe::Pipe() {
  if (::pipe(fds_) != 0) throw std::runtime_error("pipe failed");
}

Pipe::~Pipe() {
  ::close(fds_[0]);
  ::close(fds_[1]);
}

void Pipe::Send(char c) {
  while (::write(fds_[1], &c, 1) < 0 && errno == EINTR) {
  }
}

char Pipe::Receive() {
  char c = 0;
  ssize_t n;
  do n = ::read(fds_[0], &c, 1);
  while (n < 0 && errno == EINTR);
  return n == 1 ? c : 0;
}

pid_t StartChild(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Kept when body throws, since the catch leaves it unchanged.
    int status = 99;
    try {
      status = body();
    } catch (...) {
    }
    ::_exit(status);
  }
  return pid;
}

int WaitChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace xdbf::testing
