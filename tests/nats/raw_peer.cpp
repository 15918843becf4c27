/*
 * Helpers for the plain libnats side of a test and for checks on the test process itself. RawSub
 * and RawPublish() flush after each step, so that a message or subscription has reached the server
 * when they return. The rest builds end-of-stream payloads, counts threads and captures what is
 * written to stderr.
 */
#include "tests/nats/raw_peer.h"

#include <dirent.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace testutils {

RawSub::RawSub(natsConnection* nc, const std::string& subject) {
  if (natsConnection_SubscribeSync(&sub_, nc, subject.c_str()) != NATS_OK) {
    // A null sub_ marks the failed subscription; Next() then returns nothing and the destructor
    // does nothing.
    sub_ = nullptr;
    return;
  }
  natsConnection_Flush(nc);
}

RawSub::~RawSub() {
  if (sub_ == nullptr) return;
  natsSubscription_Unsubscribe(sub_);
  natsSubscription_Destroy(sub_);
}

std::optional<RawMsg> RawSub::Next(std::chrono::milliseconds timeout) {
  if (sub_ == nullptr) return std::nullopt;
  natsMsg* msg = nullptr;
  // Zero or negative timeouts become 1 ms, so a message already queued can still be fetched.
  if (natsSubscription_NextMsg(&msg, sub_, timeout.count() > 0 ? timeout.count() : 1) != NATS_OK) {
    return std::nullopt;
  }
  RawMsg m;
  m.subject = natsMsg_GetSubject(msg);
  if (const char* reply = natsMsg_GetReply(msg)) m.reply = reply;
  const auto* data = reinterpret_cast<const uint8_t*>(natsMsg_GetData(msg));
  // Copied out, since the data belongs to the message destroyed next.
  m.data.assign(data, data + natsMsg_GetDataLength(msg));
  natsMsg_Destroy(msg);
  return m;
}

void RawPublish(natsConnection* nc, const std::string& subject, std::span<const uint8_t> data) {
  natsConnection_Publish(nc, subject.c_str(), data.data(), static_cast<int>(data.size()));
  natsConnection_Flush(nc);
}

// A zero count is left out: "json" with 5 gives {"__error__":{"type":3,"msgCount":5}}, and with 0
// just the type.
Bytes Eos(std::string_view encoding, uint8_t count) {
  if (encoding == "json") {
    return B(count == 0 ? std::string(R"({"__error__":{"type":3}})")
                        : R"({"__error__":{"type":3,"msgCount":)" + std::to_string(count) + "}}");
  }
  Bytes b{0x00, 0x08, 0x03};
  if (count != 0) b.insert(b.end(), {0x18, count});
  return b;
}

int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      // Skips "." and ".."; each other entry is one thread.
      if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
  }
  return n;
}

int WaitThreadsAtMost(int n, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const int now = ThreadCount();
    if (now <= n || std::chrono::steady_clock::now() >= deadline) return now;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

StderrCapture::StderrCapture() {
  fflush(stderr);
  FILE* tmp = tmpfile();
  if (tmp == nullptr) return;
  // The duplicate keeps the temporary file open past fclose().
  file_ = dup(fileno(tmp));
  fclose(tmp);
  saved_ = dup(STDERR_FILENO);
  dup2(file_, STDERR_FILENO);
}

StderrCapture::~StderrCapture() { (void)Text(); }

const std::string& StderrCapture::Text() {
  if (done_ || file_ < 0) return text_;
  done_ = true;
  fflush(stderr);
  dup2(saved_, STDERR_FILENO);
  close(saved_);
  // Writing left the shared offset at the end, so reading has to start over.
  lseek(file_, 0, SEEK_SET);
  char buf[4096];
  for (ssize_t n; (n = read(file_, buf, sizeof buf)) > 0;)
    text_.append(buf, static_cast<size_t>(n));
  close(file_);
  return text_;
}

}  // namespace testutils
