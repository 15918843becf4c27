#include "vesk/logger/sentry_event.h"

#include <sys/random.h>
#include <time.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

namespace vesk::logger {
namespace {

base::Error InvalidDSN(std::string_view reason) {
  return base::Error::New(base::Format("Invalid Sentry DSN: %s", reason));
}

bool IsNumberType(std::string_view type) {
  return type.starts_with("int") || type.starts_with("uint") || type.starts_with("float");
}

nlohmann::ordered_json ParamJSON(const SentryParam& p) {
  switch (p.kind) {
    case SentryParam::Kind::kBool:
      return p.text == "true";
    case SentryParam::Kind::kNumber: {
      errno = 0;
      char* end = nullptr;
      if (p.text.find_first_of(".eE") == std::string::npos) {
        if (p.text.starts_with('-')) {
          long long v = std::strtoll(p.text.c_str(), &end, 10);
          if (errno == 0 && *end == '\0') return v;
        } else {
          unsigned long long v = std::strtoull(p.text.c_str(), &end, 10);
          if (errno == 0 && *end == '\0') return v;
        }
      } else {
        double v = std::strtod(p.text.c_str(), &end);
        if (errno == 0 && *end == '\0' && std::isfinite(v)) return v;
      }
      return p.text;
    }
    case SentryParam::Kind::kString:
      break;
  }
  return p.text;
}

std::string Rfc3339(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(when.time_since_epoch()).count();
  time_t secs = static_cast<time_t>(micros / 1000000);
  long frac = static_cast<long>(micros % 1000000);
  if (frac < 0) {
    --secs;
    frac += 1000000;
  }
  struct tm tm {};
  gmtime_r(&secs, &tm);
  return base::Format("%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
}

// curl_global_init is not safe to race with other curl calls: once per process.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t DiscardBody(char*, size_t size, size_t n, void*) { return size * n; }

int AbortOnStop(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

}  // namespace

base::Result<SentryDSN> SentryDSN::Parse(std::string_view text) {
  for (unsigned char c : text) {
    if (c <= ' ' || c == 0x7f) return InvalidDSN("blanks or control characters");
  }
  const size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return InvalidDSN("no scheme");
  SentryDSN dsn;
  dsn.scheme = std::string(text.substr(0, sep));
  if (dsn.scheme != "http" && dsn.scheme != "https") {
    return InvalidDSN(base::Format("unsupported scheme %q", dsn.scheme));
  }
  std::string_view rest = text.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("?#"));  // a query or fragment plays no part
  const size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash);

  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return InvalidDSN("no public key");
  const std::string_view user = authority.substr(0, at);
  const size_t colon = user.find(':');
  dsn.public_key = std::string(user.substr(0, colon));
  if (colon != std::string_view::npos) dsn.secret = std::string(user.substr(colon + 1));
  if (dsn.public_key.empty()) return InvalidDSN("no public key");

  dsn.host = std::string(authority.substr(at + 1));
  const size_t bracket = dsn.host.rfind(']');
  const size_t port_colon = dsn.host.rfind(':');
  std::string_view name = dsn.host;
  if (port_colon != std::string::npos && (bracket == std::string::npos || port_colon > bracket)) {
    const std::string_view port = std::string_view(dsn.host).substr(port_colon + 1);
    char* end = nullptr;
    const std::string port_text(port);
    const long n = std::strtol(port_text.c_str(), &end, 10);
    if (port.empty() || *end != '\0' || n < 1 || n > 65535 || port.front() == '+' ||
        port.front() == '-') {
      return InvalidDSN("invalid port");
    }
    name = name.substr(0, port_colon);
  }
  if (name.empty()) return InvalidDSN("no host");

  while (path.ends_with('/')) path.remove_suffix(1);
  const size_t last = path.rfind('/');
  if (last == std::string_view::npos || last + 1 == path.size()) {
    return InvalidDSN("no project ID");
  }
  dsn.project_id = std::string(path.substr(last + 1));
  dsn.path = std::string(path.substr(0, last));
  return dsn;
}

std::string SentryDSN::StoreURL() const {
  return scheme + "://" + host + path + "/api/" + project_id + "/store/";
}

std::string SentryDSN::AuthHeader(std::string_view client) const {
  std::string h =
      base::Format("Sentry sentry_version=7, sentry_client=%s, sentry_key=%s", client, public_key);
  if (!secret.empty()) h += ", sentry_secret=" + secret;
  return h;
}

SentryParam SentryParam::From(const base::FormatArg& arg) {
  const std::string_view type = arg.type_name();
  Kind kind = Kind::kString;
  if (type == "bool") {
    kind = Kind::kBool;
  } else if (IsNumberType(type)) {
    kind = Kind::kNumber;
  }
  return SentryParam{kind, arg.ToString()};
}

std::string NewSentryEventID() {
  unsigned char b[16] = {};
  size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // the kernel's random source is gone: nothing sensible is left to do
    }
    got += static_cast<size_t>(n);
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char c : b) {
    id.push_back(kHex[c >> 4]);
    id.push_back(kHex[c & 0xf]);
  }
  return id;
}

std::string SentryEventJSON(const SentryEvent& event, const std::string& event_id,
                            std::chrono::system_clock::time_point when,
                            const SentryEventContext& context) {
  nlohmann::ordered_json params = nlohmann::ordered_json::array();
  for (const SentryParam& p : event.params) params.push_back(ParamJSON(p));
  nlohmann::ordered_json j;
  j["event_id"] = event_id;
  j["timestamp"] = Rfc3339(when);
  j["level"] = "error";
  j["logger"] = "root";
  j["platform"] = "native";
  j["server_name"] = context.server_name;
  if (!context.release.empty()) j["release"] = context.release;
  if (!context.environment.empty()) j["environment"] = context.environment;
  j["message"] = event.message;
  j["logentry"] = {{"message", event.format}, {"params", std::move(params)}};
  j["tags"] = nlohmann::ordered_json::object();
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

struct SentryTransport::Curl {
  CURL* handle = nullptr;
  curl_slist* headers = nullptr;
  ~Curl() {
    curl_slist_free_all(headers);
    if (handle != nullptr) curl_easy_cleanup(handle);
  }
};

SentryTransport::SentryTransport(SentryDSN dsn, std::string client,
                                 std::chrono::milliseconds timeout)
    : dsn_(std::move(dsn)), client_(std::move(client)), timeout_(timeout) {
  GlobalInit();
  curl_ = std::make_unique<Curl>();
  for (const std::string& h :
       {std::string("Content-Type: application/json"), "X-Sentry-Auth: " + dsn_.AuthHeader(client_),
        "User-Agent: " + client_}) {
    curl_->headers = curl_slist_append(curl_->headers, h.c_str());
  }
}

SentryTransport::~SentryTransport() = default;

base::Error SentryTransport::Send(const std::string& body, std::stop_token stop) {
  if (curl_->handle == nullptr) curl_->handle = curl_easy_init();
  CURL* h = curl_->handle;
  if (h == nullptr || curl_->headers == nullptr) return base::Error::New("out of memory");
  const std::string url = dsn_.StoreURL();
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, curl_->headers);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, DiscardBody);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, AbortOnStop);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &stop);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  const CURLcode rc = curl_easy_perform(h);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, nullptr);
  if (rc != CURLE_OK) {
    std::string text = curl_easy_strerror(rc);
    if (error[0] != '\0') text += ": " + std::string(error);
    return base::Error::New(text);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return base::Error::New(base::Format("unexpected HTTP status %d", status));
  return base::Error();
}

}  // namespace vesk::logger
