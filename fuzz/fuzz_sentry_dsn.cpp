// The Sentry DSN of a client's configuration. An accepted DSN gives an http(s) store URL and an
// auth header that hold no blank or control character (nothing can be smuggled into the
// request).

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vesk/logger/sentry_event.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto dsn = vesk::logger::SentryDSN::Parse(text);
  if (!dsn.ok()) return 0;
  const std::string url = dsn->StoreURL();
  if (!url.starts_with("http://") && !url.starts_with("https://")) std::abort();
  if (dsn->public_key.empty() || dsn->project_id.empty()) std::abort();
  for (unsigned char c : url + dsn->AuthHeader("c")) {
    if (c < ' ' || c == 0x7f) std::abort();
  }
  return 0;
}
