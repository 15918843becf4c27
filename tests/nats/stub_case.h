// One stub call with its sample request and reply, type-erased so that the stub tests hold all
// the stubs of a facade in one table:
//
//   StubCase<Client> c = UnaryCase<Client, Req, Rep>("Director", "Log", "vesk.default...", req,
//                                                     rep, [](Client& c, const Req& r) {...});
//   bool reply_ok; base::Error err = c.call(client, reply_ok);
//   c.request_ok("json", bytes_the_peer_got);  c.reply("json");  // bytes the peer answers with

#ifndef VESK_TESTS_NATS_STUB_CASE_H_
#define VESK_TESTS_NATS_STUB_CASE_H_

#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"
#include "tests/nats/raw_peer.h"
#include "vesk/api/rpc_encoding.h"
#include "vesk/api/rpc_schema.h"

namespace testutils {

template <class Facade>
struct StubCase {
  std::string service;  // metrics label
  std::string method;
  std::string subject;  // in "protobuf"
  bool publish_only = false;
  // Calls the stub; the error, and whether the reply (each reply of a stream) equals the sample.
  std::function<base::Error(Facade&, bool& reply_ok)> call;
  // Whether `data` decodes, in `encoding`, to the sample request.
  std::function<bool(std::string_view encoding, const Bytes& data)> request_ok;
  // The sample reply in `encoding`.
  std::function<Bytes(std::string_view encoding)> reply;
};

template <class Facade, class Req, class Rep>
StubCase<Facade> UnaryCase(std::string service, std::string method, std::string subject, Req req,
                           Rep rep, std::function<base::Result<Rep>(Facade&, const Req&)> op) {
  StubCase<Facade> c{std::move(service), std::move(method), std::move(subject)};
  c.publish_only = std::is_same_v<Rep, vesk::api::nrpc::NoReply>;
  c.call = [req, rep, op](Facade& facade, bool& reply_ok) {
    base::Result<Rep> got = op(facade, req);
    reply_ok = got.ok() && *got == rep;
    return got.error();
  };
  c.request_ok = [req](std::string_view enc, const Bytes& data) {
    Req decoded;
    return !vesk::api::DecodeMessage(enc, data, decoded) && decoded == req;
  };
  c.reply = [rep](std::string_view enc) { return *vesk::api::EncodeMessage(enc, rep); };
  return c;
}

// Adapts a stub that returns only an error (its reply is Void) to UnaryCase.
template <class Facade, class Req, class F>
std::function<base::Result<vesk::api::nrpc::Void>(Facade&, const Req&)> VoidOp(F f) {
  return [f](Facade& facade, const Req& r) -> base::Result<vesk::api::nrpc::Void> {
    if (base::Error err = f(facade, r)) return err;
    return vesk::api::nrpc::Void{};
  };
}

}  // namespace testutils

#endif  // VESK_TESTS_NATS_STUB_CASE_H_
