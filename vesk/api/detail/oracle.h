// libprotobuf as an independent oracle for the records of a schema (tests only; needs
// libprotobuf): the field tables are held against the descriptor protoc compiled from our .proto
// files, and the bytes of random records must be read by libprotobuf's DynamicMessage (built
// from that descriptor) with the same values and written back byte for byte. Also the
// decompression of an embedded descriptor.

#ifndef VESK_API_DETAIL_ORACLE_H_
#define VESK_API_DETAIL_ORACLE_H_

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "vesk/api/detail/random_fill.h"
#include "vesk/api/message.h"

namespace vesk::api::detail {

namespace pb = google::protobuf;

// One schema file with its imports (a protoc descriptor set made with --include_imports),
// loaded into a pool of its own.
class OracleSchema {
 public:
  // A missing file is not caught on opening: it reads as zero bytes, which parse as an empty set,
  // so file_ stays null and the second throw reports it.
  OracleSchema(const char* descriptor_set, std::string_view file_name) {
    std::ifstream in(descriptor_set, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    pb::FileDescriptorSet set;
    if (!set.ParseFromString(bytes.str()))
      throw std::runtime_error("cannot read the descriptor set");
    // Each BuildFile overwrites file_, so the last file of the set is the one kept and its name
    // must equal file_name. BuildFile returns null when a file does not build, for instance
    // because one of its imports is not in the pool yet.
    for (const auto& f : set.file()) file_ = pool_.BuildFile(f);  // imports come first
    if (file_ == nullptr || file_->name() != file_name) {
      throw std::runtime_error("cannot build " + std::string(file_name));
    }
  }

  const pb::FileDescriptor* file() const { return file_; }
  // Takes the dotted full name, such as "vesk.Actor", and returns null when the pool has no such
  // message. The descriptor belongs to pool_, so it must not be used after this object is gone.
  const pb::Descriptor* Find(std::string_view full_name) const {
    return pool_.FindMessageTypeByName(std::string(full_name));
  }
  // The caller owns the message, but its layout comes from a prototype held by factory_, so the
  // message must be destroyed before this object.
  std::unique_ptr<pb::Message> New(const pb::Descriptor* d) {
    return std::unique_ptr<pb::Message>(factory_.GetPrototype(d)->New());
  }
  // The field's options read with our pool, so that our extensions are known.
  std::unique_ptr<pb::Message> Options(const pb::FieldDescriptor* f) {
    // f->options() is libprotobuf's compiled-in class, where an extension it does not know sits
    // among the unknown fields. Writing it out and parsing it again as the pool's own FieldOptions
    // turns those bytes into fields that reflection can find. This needs
    // google/protobuf/descriptor.proto in the set, which a schema that extends FieldOptions
    // imports.
    auto opts = New(pool_.FindMessageTypeByName("google.protobuf.FieldOptions"));
    opts->ParseFromString(f->options().SerializeAsString());
    return opts;
  }
  // Null when the pool has no extension of that full name; the reflection calls in
  // ExpectFieldOptions need a non-null result.
  const pb::FieldDescriptor* Extension(std::string_view name) const {
    return pool_.FindExtensionByName(std::string(name));
  }

 private:
  // Declared before factory_, which is built from its address. Members are destroyed in reverse
  // order, so the factory and its prototypes go before the descriptors they refer to.
  pb::DescriptorPool pool_;
  pb::DynamicMessageFactory factory_{&pool_};
  const pb::FileDescriptor* file_ = nullptr;
};

// "vesk.Actor_Kind" -> "vesk.Actor.Kind".
inline std::string OracleDotted(std::string_view name) {
  std::string s(name);
  // Only the first underscore is replaced: "vesk.A_B_C" becomes "vesk.A.B_C", and a name without
  // one, as for a top-level enumeration, is returned unchanged.
  const size_t underscore = s.find('_');
  if (underscore != std::string::npos) s[underscore] = '.';
  return s;
}

// Changes the first ASCII letter and nothing else: "id" gives "Id", but "node_id" gives "Node_id".
// A field whose code name differs in any other way therefore needs the code_name option to pass
// ExpectFieldOptions.
inline std::string OracleCapitalised(std::string_view name) {
  std::string s(name);
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

// The bytes of a gzip stream (an embedded descriptor), failing the test on a bad stream.
inline std::string Gunzip(std::span<const uint8_t> gz) {
  z_stream z{};
  // 15 asks for the largest window (32 KiB) and the added 16 makes zlib expect a gzip header and
  // trailer instead of its own. The checks here are EXPECT, since ASSERT cannot be used in a
  // function that returns a value.
  EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  z.next_in = const_cast<Bytef*>(gz.data());
  z.avail_in = static_cast<uInt>(gz.size());
  std::string out;
  char buf[16384];
  int rc = Z_OK;
  // inflate returns Z_OK while it makes progress, so the loop ends at Z_STREAM_END or at an error.
  // Truncated input ends it too, with Z_BUF_ERROR, once nothing more can be read or written.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    // avail_out is the part of buf left unused, so the difference is what this call produced:
    // 40000 bytes of output arrive as 16384, 16384 and 7232.
    out.append(buf, sizeof buf - z.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  inflateEnd(&z);
  return out;
}

// ---------------------------------------------------------------- tables against descriptor

template <class E>
void ExpectElementType(const pb::FieldDescriptor* f) {
  using FD = pb::FieldDescriptor;
  // Both types are plain bytes in the schema, so this check cannot tell them apart;
  // ExpectFieldOptions does, through custom_type and cast_type. The same holds for Checksum and
  // uint32_t below.
  if constexpr (std::is_same_v<E, UUID> || std::is_same_v<E, Item>) {
    EXPECT_EQ(f->type(), FD::TYPE_BYTES) << f->full_name();
  } else if constexpr (std::is_same_v<E, std::string>) {
    EXPECT_EQ(f->type(), FD::TYPE_STRING) << f->full_name();
  } else if constexpr (std::is_same_v<E, uint64_t>) {
    EXPECT_EQ(f->type(), FD::TYPE_UINT64) << f->full_name();
  } else if constexpr (std::is_same_v<E, int64_t>) {
    EXPECT_EQ(f->type(), FD::TYPE_INT64) << f->full_name();
  } else if constexpr (std::is_same_v<E, Checksum> || std::is_same_v<E, uint32_t>) {
    EXPECT_EQ(f->type(), FD::TYPE_UINT32) << f->full_name();
  } else if constexpr (std::is_same_v<E, bool>) {
    EXPECT_EQ(f->type(), FD::TYPE_BOOL) << f->full_name();
  } else if constexpr (std::is_enum_v<E>) {
    // Must be fatal: enum_type() has a result only for an enumeration field. The return leaves
    // just this function, so the caller still goes on to check the options.
    ASSERT_EQ(f->type(), FD::TYPE_ENUM) << f->full_name();
    const pb::EnumDescriptor* e = f->enum_type();
    EXPECT_EQ(e->full_name(), OracleDotted(EnumTraits<E>::kFullName)) << f->full_name();
    const auto& values = EnumTraits<E>::kValues;
    // Values are compared by position, so their declaration order must match as well as their
    // names and numbers. The fatal size check keeps the index within the descriptor's range.
    ASSERT_EQ(static_cast<size_t>(e->value_count()), values.size()) << e->full_name();
    for (size_t i = 0; i < values.size(); ++i) {
      EXPECT_EQ(e->value(static_cast<int>(i))->name(), values[i].name) << e->full_name();
      EXPECT_EQ(e->value(static_cast<int>(i))->number(), values[i].value) << e->full_name();
    }
    // kPath locates the enumeration by declaration indices: its index in the file when top-level,
    // else the index of the enclosing message followed by its own index there. The second
    // enumeration inside the file's third message has the path {2, 1}.
    if (e->containing_type() == nullptr) {
      EXPECT_EQ(EnumTraits<E>::kPath.size(), 1u);
      EXPECT_EQ(EnumTraits<E>::kPath[0], e->index());
    } else {
      ASSERT_EQ(EnumTraits<E>::kPath.size(), 2u);
      EXPECT_EQ(EnumTraits<E>::kPath[0], e->containing_type()->index()) << e->full_name();
      EXPECT_EQ(EnumTraits<E>::kPath[1], e->index()) << e->full_name();
    }
  } else if constexpr (std::is_same_v<E, base::TimePoint>) {
    ASSERT_EQ(f->type(), FD::TYPE_MESSAGE) << f->full_name();
    EXPECT_EQ(f->message_type()->full_name(), "google.protobuf.Timestamp");
  } else {
    static_assert(Message<E>);
    ASSERT_EQ(f->type(), FD::TYPE_MESSAGE) << f->full_name();
    EXPECT_EQ(f->message_type()->full_name(), E::kInfo.full_name);
  }
}

// Works out from the C++ type and the table flags which options the schema must carry. Presence is
// compared with a condition on the type, so an option that is missing and one that is set
// needlessly both fail.
template <class F>
void ExpectFieldOptions(OracleSchema& schema, const F& field, const pb::FieldDescriptor* f) {
  using T = typename F::Type;
  using E = typename ElemType<T>::type;
  // T is the member's type and E its element type, so a list or optional of identifiers gets the
  // same custom_type check as a single one; these two flags matter only for nullability.
  constexpr bool kList = IsVector<T>::value;
  constexpr bool kOptional = IsOptional<T>::value;
  auto opts = schema.Options(f);
  const pb::Reflection* r = opts->GetReflection();
  auto has = [&](std::string_view ext) { return r->HasField(*opts, schema.Extension(ext)); };
  auto text = [&](std::string_view ext) { return r->GetString(*opts, schema.Extension(ext)); };

  const std::string code_name = has("vesk.generator.code_name") ? text("vesk.generator.code_name")
                                                                : OracleCapitalised(f->name());
  EXPECT_EQ(code_name, field.code_name) << f->full_name();
  EXPECT_EQ(has("vesk.generator.custom_type"), (std::is_same_v<E, UUID>)) << f->full_name();
  if constexpr (std::is_same_v<E, UUID>) {
    EXPECT_EQ(text("vesk.generator.custom_type"), "UUID");
  }
  EXPECT_EQ(has("vesk.generator.time_point"), (std::is_same_v<E, base::TimePoint>))
      << f->full_name();
  if constexpr (std::is_same_v<E, Checksum> || std::is_same_v<E, Item>) {
    EXPECT_EQ(text("vesk.generator.cast_type"), (std::is_same_v<E, Item> ? "Item" : "Checksum"));
  } else {
    EXPECT_FALSE(has("vesk.generator.cast_type")) << f->full_name();
  }
  // Held by value: identifiers, time points and sub-records that are never absent, and lists
  // of records held inside the list.
  const bool kByValue =
      !kOptional && (std::is_same_v<E, UUID> || std::is_same_v<E, base::TimePoint> ||
                     (Message<E> && !(kList && (field.flags & kSeparate) != 0)));
  // An unset nullable counts as true, so only an explicit false makes this true. A plain UUID must
  // therefore say nullable = false, while an optional UUID or a std::string must not.
  const bool not_nullable = has("vesk.generator.nullable") &&
                            !r->GetBool(*opts, schema.Extension("vesk.generator.nullable"));
  EXPECT_EQ(not_nullable, kByValue) << f->full_name();
}

// With `by_position`, the schema must list the fields in declaration order; otherwise they are
// found by name.
template <Message T>
void ExpectTableMatchesDescriptor(OracleSchema& schema, bool by_position = true) {
  SCOPED_TRACE(std::string(T::kInfo.name));
  const pb::Descriptor* d = schema.Find(T::kInfo.full_name);
  ASSERT_NE(d, nullptr) << T::kInfo.full_name;
  if (T::kInfo.path_length == 1) {
    EXPECT_EQ(d->containing_type(), nullptr);
    EXPECT_EQ(d->index(), T::kInfo.path[0]);
  } else {
    ASSERT_NE(d->containing_type(), nullptr);
    EXPECT_EQ(d->containing_type()->index(), T::kInfo.path[0]);
    EXPECT_EQ(d->index(), T::kInfo.path[1]);
  }
  EXPECT_EQ(d->name(), T::kInfo.schema_name);
  constexpr size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(T::kFields)>>;
  // Fatal because d->field(i) must stay in range. When fields are looked up by name, the equal
  // count also shows that the schema has no field the table lacks.
  ASSERT_EQ(static_cast<size_t>(d->field_count()), n);
  size_t i = 0;
  std::apply(
      [&](const auto&... field) {
        // A lambda of its own, so that a failed ASSERT gives up on one field and the fold goes on
        // with the next.
        auto check = [&](const auto& fld) {
          using F = std::remove_cvref_t<decltype(fld)>;
          using Ty = typename F::Type;
          // The comma fold visits fields from left to right, so i advances in step with the table.
          // The position is a declaration index, not the field number, which is checked separately
          // below.
          const pb::FieldDescriptor* f = by_position
                                             ? d->field(static_cast<int>(i++))
                                             : d->FindFieldByName(std::string(fld.schema_name));
          ASSERT_NE(f, nullptr) << fld.schema_name;
          EXPECT_EQ(f->name(), fld.schema_name);
          EXPECT_EQ(f->number(), F::kNumber) << f->full_name();
          EXPECT_EQ(f->is_repeated(), IsVector<Ty>::value) << f->full_name();
          // is_packed() gives the effective encoding: in proto3 a repeated number is packed even
          // without an option, and the table must then carry kPacked.
          EXPECT_EQ(f->is_packed(), (fld.flags & kPacked) != 0) << f->full_name();
          ExpectElementType<typename ElemType<Ty>::type>(f);
          ExpectFieldOptions(schema, fld, f);
        };
        (check(field), ...);
        (void)check;
      },
      T::kFields);
}

// ---------------------------------------------------------------- values through reflection

template <class E>
void ExpectSameElement(const E& v, const pb::Message& msg, const pb::FieldDescriptor* f, int index);

// Walks the field table and reads the same field from msg by name. It calls ExpectSameElement for
// single values, and that calls back here for sub-records, so nested records are compared to their
// full depth.
template <Message T>
void ExpectSameValues(const T& m, const pb::Message& msg) {
  const pb::Descriptor* d = msg.GetDescriptor();
  const pb::Reflection* r = msg.GetReflection();
  std::apply(
      [&](const auto&... field) {
        auto check = [&](const auto& fld) {
          using Ty = typename std::remove_cvref_t<decltype(fld)>::Type;
          const auto& v = m.*(std::remove_cvref_t<decltype(fld)>::kMember);
          const pb::FieldDescriptor* f = d->FindFieldByName(std::string(fld.schema_name));
          ASSERT_NE(f, nullptr) << fld.schema_name;
          if constexpr (IsVector<Ty>::value) {
            // Fatal so that no index below runs past the parsed field. An absent list and a
            // present empty one both count as size 0 here.
            ASSERT_EQ(static_cast<size_t>(r->FieldSize(msg, f)), v.size()) << f->full_name();
            for (size_t i = 0; i < v.size(); ++i)
              ExpectSameElement(v[i], msg, f, static_cast<int>(i));
          } else if constexpr (IsOptional<Ty>::value) {
            // Presence is compared before the value, so an optional that holds 0 must arrive as
            // set and not merely read as 0. The index -1 marks a field that is not repeated.
            ASSERT_EQ(r->HasField(msg, f), v.has_value()) << f->full_name();
            if (v.has_value()) ExpectSameElement(*v, msg, f, -1);
          } else {
            // No presence check here: an unset field reads as its default, and an unset
            // sub-message as an empty instance, which match a zero member.
            ExpectSameElement(v, msg, f, -1);
          }
        };
        (check(field), ...);
        (void)check;
      },
      T::kFields);
}

// An index of 0 or more picks an element of a repeated field, a negative one the singular field.
// The two need different reflection getters, and libprotobuf aborts when the wrong kind is called.
template <class E>
void ExpectSameElement(const E& v, const pb::Message& msg, const pb::FieldDescriptor* f, int i) {
  const pb::Reflection* r = msg.GetReflection();
  const bool rep = i >= 0;
  auto bytes = [&] { return rep ? r->GetRepeatedString(msg, f, i) : r->GetString(msg, f); };
  // Returns a reference into msg, so nothing is copied and the result is valid only while msg
  // lives.
  auto sub = [&]() -> const pb::Message& {
    return rep ? r->GetRepeatedMessage(msg, f, i) : r->GetMessage(msg, f);
  };
  if constexpr (std::is_same_v<E, UUID>) {
    EXPECT_EQ(bytes(), std::string(v.bytes().begin(), v.bytes().end())) << f->full_name();
  } else if constexpr (std::is_same_v<E, std::string>) {
    EXPECT_EQ(bytes(), v) << f->full_name();
  } else if constexpr (std::is_same_v<E, Item>) {
    EXPECT_EQ(bytes(), v.view()) << f->full_name();
  } else if constexpr (std::is_same_v<E, uint64_t>) {
    EXPECT_EQ(rep ? r->GetRepeatedUInt64(msg, f, i) : r->GetUInt64(msg, f), v) << f->full_name();
  } else if constexpr (std::is_same_v<E, int64_t>) {
    EXPECT_EQ(rep ? r->GetRepeatedInt64(msg, f, i) : r->GetInt64(msg, f), v) << f->full_name();
  } else if constexpr (std::is_same_v<E, uint32_t>) {
    EXPECT_EQ(rep ? r->GetRepeatedUInt32(msg, f, i) : r->GetUInt32(msg, f), v) << f->full_name();
  } else if constexpr (std::is_same_v<E, Checksum>) {
    EXPECT_EQ(rep ? r->GetRepeatedUInt32(msg, f, i) : r->GetUInt32(msg, f), v.value)
        << f->full_name();
  } else if constexpr (std::is_same_v<E, bool>) {
    EXPECT_EQ(rep ? r->GetRepeatedBool(msg, f, i) : r->GetBool(msg, f), v) << f->full_name();
  } else if constexpr (std::is_enum_v<E>) {
    // The integer getters are used because a value may have no name: RandomFiller produces -1 and
    // 17, for example, and the number itself must survive.
    EXPECT_EQ(rep ? r->GetRepeatedEnumValue(msg, f, i) : r->GetEnumValue(msg, f),
              static_cast<int32_t>(v))
        << f->full_name();
  } else if constexpr (std::is_same_v<E, base::TimePoint>) {
    // The Timestamp is a dynamic message too, so its fields are found by name. Nanos count forward
    // even before 1970: half a second before the epoch is seconds -1 with nanos 500000000.
    const pb::Message& ts = sub();
    const pb::Descriptor* td = ts.GetDescriptor();
    EXPECT_EQ(ts.GetReflection()->GetInt64(ts, td->FindFieldByName("seconds")), v.UnixSeconds())
        << f->full_name();
    EXPECT_EQ(ts.GetReflection()->GetInt32(ts, td->FindFieldByName("nanos")), v.Nanos())
        << f->full_name();
  } else {
    ExpectSameValues(v, sub());
  }
}

// Random records of type T, marshalled by us, are parsed by libprotobuf with the same values
// and serialised again to the same bytes.
template <Message T>
void ExpectOracleAgrees(OracleSchema& schema, RandomFiller& filler, int rounds) {
  // The filler must be made with utf8_texts set. Otherwise a text such as "\xff\xfe" can turn up,
  // and libprotobuf refuses to parse it in a proto3 string.
  SCOPED_TRACE(std::string(T::kInfo.name));
  const pb::Descriptor* d = schema.Find(T::kInfo.full_name);
  ASSERT_NE(d, nullptr);
  for (int round = 0; round < rounds; ++round) {
    // The filler's generator moves on from round to round, so records differ, yet the same seed
    // and the same earlier calls give the same record again.
    const T m = filler.Make<T>();
    auto bytes = m.Marshal();
    ASSERT_TRUE(bytes.ok()) << bytes.error().Text();
    auto msg = schema.New(d);
    ASSERT_TRUE(msg->ParseFromArray(bytes->data(), static_cast<int>(bytes->size())));
    const std::string again = msg->SerializeAsString();
    // Byte equality also pins down the choices a parser would tolerate, such as the order of
    // fields and whether zero values are written.
    ASSERT_EQ(again, std::string(bytes->begin(), bytes->end())) << "round " << round;
    // Needed besides the byte comparison, because libprotobuf keeps fields it does not know and
    // writes them back; only the values show that it understood them.
    ExpectSameValues(m, *msg);
    // Failures inside ExpectSameValues return only from there, so they are looked up here to stop
    // after the first bad round. HasFailure covers the whole running test: after an earlier
    // failure, just one round is run.
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace vesk::api::detail

#endif  // VESK_API_DETAIL_ORACLE_H_
