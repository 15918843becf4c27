// The raw peer of wire tests: plain libnats calls and literal bytes, so that what the project's
// own encoder writes is checked by something that does not share its code.
//
//   RawSub sub(raw_conn, "vesk.default.director.log.A");   // subscribed and flushed
//   std::optional<RawMsg> m = sub.Next(5s);
//   RawPublish(raw_conn, m->reply, {0x00, 0x08, 0x03});
//
// Also: the number of threads of this process (ThreadCount), to check that nothing is left
// running, and a capture of standard error for the RPC layer's plain log lines.

#ifndef VESK_TESTS_NATS_RAW_PEER_H_
#define VESK_TESTS_NATS_RAW_PEER_H_

#include <nats/nats.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace testutils {

using Bytes = std::vector<uint8_t>;

inline Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

struct RawMsg {
  std::string subject;
  std::string reply;
  Bytes data;
};

// A synchronous libnats subscription, made and flushed at construction.
class RawSub {
 public:
  RawSub(natsConnection* nc, const std::string& subject);
  ~RawSub();
  RawSub(const RawSub&) = delete;
  RawSub& operator=(const RawSub&) = delete;

  // The next message within `timeout`, or nothing.
  std::optional<RawMsg> Next(std::chrono::milliseconds timeout);
  bool ok() const { return sub_ != nullptr; }

 private:
  natsSubscription* sub_ = nullptr;
};

// Publishes `data` (and flushes, so that ordering against other connections is kept).
void RawPublish(natsConnection* nc, const std::string& subject, std::span<const uint8_t> data);

// The end of a stream as a serving side writes it, in literal bytes: "protobuf" 00 08 03, then
// 18 <count> unless the count is 0; "json" {"__error__":{"type":3}} with ,"msgCount":<count>
// before the braces close unless 0. Counts below 128.
Bytes Eos(std::string_view encoding, uint8_t count);

// The threads of this process now.
int ThreadCount();
// Polls ThreadCount() until it is at most `n` or `timeout` passes; the last count.
int WaitThreadsAtMost(int n, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Captures what is written to file descriptor 2 between construction and Text().
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  // Stops capturing (first call) and returns what was written.
  const std::string& Text();

 private:
  int saved_ = -1;
  int file_ = -1;
  bool done_ = false;
  std::string text_;
};

}  // namespace testutils

#endif  // VESK_TESTS_NATS_RAW_PEER_H_
