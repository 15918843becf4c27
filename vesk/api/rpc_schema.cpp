// The engine instantiated for the RPC layer's records, and the layer's error values.

#include "vesk/api/rpc_schema.h"

#include <memory>

#include "base/format.h"
#include "vesk/api/detail/engine.h"

namespace vesk::api {

namespace nrpc {
VESK_API_DEFINE_MESSAGE(Error)
VESK_API_DEFINE_MESSAGE(Void)
VESK_API_DEFINE_MESSAGE(NoRequest)
VESK_API_DEFINE_MESSAGE(NoReply)
VESK_API_DEFINE_MESSAGE(HeartBeat)
}  // namespace nrpc

// The text is built first because the record is moved into the detail afterwards. SERVERTOOBUSY
// with "No worker available" reads "SERVERTOOBUSY error: No worker available"; a type without a
// name leaves the part before " error:" empty.
base::Error RpcError(nrpc::Error e) {
  std::string text = base::Format("%s error: %s", EnumName(e.Type).value_or(""), e.Message);
  return base::Error::WithDetail(std::move(text), std::make_shared<RpcErrorDetail>(std::move(e)));
}

const nrpc::Error* AsRpcError(const base::Error& err) {
  const auto* d = err.Detail<RpcErrorDetail>();
  return d != nullptr ? &d->record : nullptr;
}

// Built once on first use, which is thread-safe for a local static; callers share the one instance
// by reference.
const base::Error& ErrEndOfStream() {
  static const base::Error e = base::Error::New("End of stream");
  return e;
}

const base::Error& ErrStreamCount() {
  static const base::Error e =
      base::Error::New("Stream reply received an incorrect number of messages");
  return e;
}

const base::Error& ErrCallCanceled() {
  static const base::Error e = base::Error::New("Call canceled");
  return e;
}

}  // namespace vesk::api
