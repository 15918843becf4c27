#include "vesk/tools/payload_encoder.h"

namespace vesk::tools {

const base::Error& ErrInvalidProtoMsgEncode() {
  static const base::Error e =
      base::Error::New("nats: Invalid protobuf api.Message object passed to encode");
  return e;
}

const base::Error& ErrInvalidProtoMsgDecode() {
  static const base::Error e =
      base::Error::New("nats: Invalid protobuf api.Message object passed to decode");
  return e;
}

}  // namespace vesk::tools
