// Forked helpers for tests of locks between processes.
//
// A child shares its parent's open file descriptions and so their locks: it must open every
// file it locks itself, after the fork.
#pragma once

#include <sys/types.h>

#include <functional>

namespace xdbf::testing {

// A one-way byte channel; each side sends and waits for single-byte signals.
class Pipe {
 public:
  Pipe();
  ~Pipe();
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  void Send(char c = '!');
  // Waits for the next byte; answers 0 when the other side closed the pipe.
  char Receive();

 private:
  int fds_[2];
};

// Runs body in a forked child whose exit status is body's result (an exception exits 99).
pid_t StartChild(const std::function<int()>& body);
// Waits for the child and answers its exit status, or -1 when it did not exit normally.
int WaitChild(pid_t pid);

}  // namespace xdbf::testing
