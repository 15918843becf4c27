// Request subjects as the serving side takes them apart. A parsed subject must join back to the
// text it came from; a split tail keeps its parameters and names an encoding.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vesk/api/rpc_serve.h"

namespace {

std::string Join(const vesk::api::ServiceSubject& s, std::string_view pkg, std::string_view svc) {
  std::string out(pkg);
  auto add = [&out](std::string_view t) {
    out += '.';
    out += t;
  };
  for (const auto& p : s.pkg_params) add(p);
  add(svc);
  for (const auto& p : s.svc_params) add(p);
  add(s.method);
  for (const auto& t : s.tail) add(t);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view subject(reinterpret_cast<const char*>(data), size);
  base::Result<vesk::api::ServiceSubject> s =
      vesk::api::ParseServiceSubject("vesk.default", 0, "actoragent", 1, subject);
  if (!s.ok()) return 0;
  if (Join(*s, "vesk.default", "actoragent") != subject) std::abort();
  for (int n = 0; n < 3; ++n) {
    base::Result<vesk::api::SubjectTail> t = vesk::api::SplitSubjectTail(n, s->tail);
    if (!t.ok()) continue;
    if (static_cast<int>(t->method_params.size()) != n) std::abort();
    if (static_cast<int>(s->tail.size()) == n && t->encoding != "protobuf") std::abort();
  }
  return 0;
}
