/*
 * Runs a program as a child with all three standard streams on pipes, so that a test can feed it,
 * watch its output and collect its result. The test thread writes and signals, while a collector
 * thread appends what the child prints to out_ and err_. Those strings and ended_ are shared under
 * mu_, and cv_ wakes a waiting test after each round of reading. Wait comes last: it reaps the
 * child and joins the collector before it copies the output.
 */
#include "tests/cli/cli_child.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include <gtest/gtest.h>

namespace cli_test {
CliChild::CliChild(const std::string& binary, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env) {
  // A child that has ended must not end the test when it is written to.
  ::signal(SIGPIPE, SIG_IGN);
  process_ = std::make_unique<base::Process>(binary, args);
  for (const auto& [key, value] : env) process_->SetEnv(key, value);
  base::Result<base::UniqueFd> in = process_->StdinPipe();
  base::Result<base::UniqueFd> out = process_->StdoutPipe();
  base::Result<base::UniqueFd> err = process_->StderrPipe();
  if (!in.ok() || !out.ok() || !err.ok()) {
    // ADD_FAILURE only records the failure; the throw is what keeps a test from going on with a
    // child that never started.
    ADD_FAILURE() << "cannot make the pipes";
    throw std::runtime_error("pipes");
  }
  if (base::Error e = process_->Start()) {
    ADD_FAILURE() << "cannot start " << binary << ": " << e.Text();
    throw std::runtime_error("start");
  }
  stdin_ = std::move(in).value();
  // Started last, when all it uses exists. The thread owns the read ends, which close when it
  // finishes.
  collector_ =
      std::jthread([this, o = std::move(out).value(), e = std::move(err).value()]() mutable {
        Collect(std::move(o), std::move(e));
      });
}

CliChild::~CliChild() {
  if (!waited_) {
    base::IgnoreError(process_->Kill(), "the child may have ended already; the wait reaps it");
    (void)process_->Wait();
  }
}

// A write may take only part of the text, so the loop goes on with the rest: 4 of 10 bytes taken
// leaves 6. After CloseStdin it does nothing.
void CliChild::Write(std::string_view text) {
  while (!text.empty() && stdin_) {
    ssize_t n = ::write(stdin_.get(), text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ADD_FAILURE() << "cannot write to the child: errno " << errno;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void CliChild::CloseStdin() { stdin_.reset(); }

void CliChild::Signal(int sig) {
  if (base::Error e = process_->Signal(sig)) ADD_FAILURE() << "signal: " << e.Text();
}

void CliChild::Collect(base::UniqueFd out, base::UniqueFd err) {
  pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
  std::string* sinks[2] = {&out_, &err_};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        std::lock_guard<std::mutex> lock(mu_);
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        fds[i].fd = -1;  // poll ignores it from now on
        --open;
      }
    }
    cv_.notify_all();
  }
  std::lock_guard<std::mutex> lock(mu_);
  ended_ = true;
  cv_.notify_all();
}

// Searches the whole stream from its start, so text that arrived before the call counts too. The
// wait also stops on ended_, hence the second search to tell a match from an end without one.
bool CliChild::WaitFor(const std::string& stream, std::string_view text) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, kPatience, [&] {
    return stream.find(text) != std::string::npos || ended_;
  }) && stream.find(text) != std::string::npos;
}

CliResult CliChild::Wait(bool close_stdin) {
  if (!close_stdin) {
    pollfd ended = {process_->pidfd(), POLLIN, 0};
    int ms = static_cast<int>(std::chrono::milliseconds(kPatience).count());
    // The pidfd becomes readable when the child ends, without reaping it. A timeout, after 120000
    // ms, and a poll error both lead to the kill.
    if (::poll(&ended, 1, ms) != 1) {
      ADD_FAILURE() << "the child did not end on its own";
      (void)process_->Kill();  // a hanging child must not hang the test
    }
  }
  CloseStdin();
  base::Result<base::ExitStatus> status = process_->Wait();
  waited_ = true;
  // A child that has ended can leave unread bytes in its pipes; joining first makes the copies
  // below complete.
  collector_.join();
  CliResult r;
  if (status.ok()) {
    r.exit_code = status->ExitCode();
    r.signal = status->Signal();
  } else {
    ADD_FAILURE() << "wait: " << status.error().Text();
  }
  std::lock_guard<std::mutex> lock(mu_);
  r.out = out_;
  r.err = err_;
  return r;
}

CliResult RunCli(const std::string& binary, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env, std::string_view input) {
  CliChild child(binary, args, env);
  // The collector is already reading, so a child that prints a lot does not block on a full output
  // pipe while its input is still being written.
  child.Write(input);
  return child.Wait();
}

}  // namespace cli_test
