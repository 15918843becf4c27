// The control package's start-up: the command's name and value maps, the two decode error
// values, the 28 metric vectors of the seven services (client.h), and the registration of the control schema with the process-wide registry (the 25
// message types in schema order, the command enumeration, then the descriptor of
// "vesk/control.proto").
//
// Init() runs the bus package's start-up (vesk::api::Init) first. It runs once; a later call
// does nothing. Everything it makes is read-only afterwards and safe to share between threads.

#ifndef VESK_API_CONTROL_SCHEMA_H_
#define VESK_API_CONTROL_SCHEMA_H_

#include "vesk/api/registry.h"

namespace vesk::api::control {

// The command's maps: 0 "NONE", 1 "PAUSE", 2 "RESUME", 3 "CANCEL", and the reverse.
const EnumNameMap& ProcessControlRequest_Command_name();
const EnumValueMap& ProcessControlRequest_Command_value();

// Registers the control schema in `registry`: the message types under their full names, in
// schema order; then the command's value map and name map under
// "vesk.control.ProcessControlRequest_Command" (a name registered before throws
// std::logic_error "proto: duplicate enum registered: <name>"); then the descriptor under
// "vesk/control.proto", replacing any earlier one.
void RegisterControlSchema(TypeRegistry& registry);

// The package's start-up (see the file comment).
void Init();

}  // namespace vesk::api::control

#endif  // VESK_API_CONTROL_SCHEMA_H_
