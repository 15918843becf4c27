/*
 * Makes the control schema's shared values as function-local statics, each built on first use, and
 * enters the schema in a registry; Init builds them ahead of time, in a fixed order.
 */
#include "vesk/api/control/schema.h"

#include "vesk/api/control/client.h"
#include "vesk/api/control/messages.h"

namespace vesk::api::control {

// One static object serves every call, because the text equals the bus schema's and only identity
// tells the two errors apart.
const base::Error& ErrIntOverflowControl() {
  static const base::Error e = base::Error::New("proto: integer overflow");
  return e;
}

const base::Error& ErrInvalidLengthControl() {
  static const base::Error e = base::Error::New("proto: negative length found during unmarshaling");
  return e;
}

const EnumNameMap& ProcessControlRequest_Command_name() {
  static const EnumNameMap names = EnumNameMapOf<ProcessControlRequest_Command>();
  return names;
}

const EnumValueMap& ProcessControlRequest_Command_value() {
  static const EnumValueMap values = EnumValueMapOf<ProcessControlRequest_Command>();
  return values;
}

void RegisterControlSchema(TypeRegistry& registry) {
  RegisterTypes<ControlMessages>(registry);
  // If this throws on a duplicate name, the message types stay registered and the descriptor is
  // not entered.
  RegisterEnum<ProcessControlRequest_Command>(registry);
  registry.RegisterFile("vesk/control.proto", FileDescriptorControl());
}

void Init() {
  // Concurrent first callers wait for this initializer to finish; if it throws, the next call runs
  // every step again.
  static const bool done = [] {
    api::Init();
    // The maps and error values exist before anything is registered or read.
    (void)ProcessControlRequest_Command_name();
    (void)ProcessControlRequest_Command_value();
    (void)ErrInvalidLengthControl();
    (void)ErrIntOverflowControl();
    // The 28 metric vectors: made, then registered service by service.
    (void)ControlMetrics(ControlService::kAccount);
    RegisterControlSchema(Registry());
    return true;
  }();
  (void)done;
}

}  // namespace vesk::api::control
