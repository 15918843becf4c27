// The compressed schema descriptor of "vesk/vesk.proto".
//
// protoc compiles the schema files in vesk/api/proto at build time; the serialised
// FileDescriptorProto of vesk/vesk.proto (without source information) is gzip-compressed and
// embedded in the library. Every record's Descriptor() and every enumeration's EnumDescriptor()
// hand out these same bytes with their index path. The bytes are constant; thread-safe.

#ifndef VESK_API_DESCRIPTOR_H_
#define VESK_API_DESCRIPTOR_H_

#include <cstdint>
#include <span>

namespace vesk::api {

// The gzip-compressed FileDescriptorProto of "vesk/vesk.proto" (one shared array, never copied).
std::span<const uint8_t> FileDescriptorVesk();

}  // namespace vesk::api

#endif  // VESK_API_DESCRIPTOR_H_
