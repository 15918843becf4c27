// The JSON form of a large Envelope (100 events of 10 items of 100 bytes, about 150 kB of
// JSON) written and read by the message engine, against nlohmann-json building and dumping the
// same document, and parsing it (alone, and into the record) in the same run.
//
// Writing is measured under both output policies, the same on both sides:
//   Write/ours/reused, Write/nlohmann/reused  into one string kept across iterations
//                                             (AppendJSON; nlohmann's serializer into it)
//   Write/ours/fresh, Write/nlohmann/fresh    into a new string per iteration
//                                             (MarshalJSON; dump())
// nlohmann builds its document anew in each iteration: that is how it writes a record.
//
// Goals: our writer at least twice as fast as nlohmann's build and dump under each policy, our
// fresh-string write within 1.5x of our reused-buffer write; our reader (into the record) at
// least as fast as nlohmann's parse.
//
// Run the Release build: build-rel/bench/vesk_api_json_bench (see README.md).

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "base/base64.h"
#include "base/error.h"
#include "vesk/api/records.h"

namespace {

namespace api = vesk::api;

api::UUID Id(uint8_t seed) {
  api::UUID u;
  for (size_t i = 0; i < u.bytes().size(); ++i) u[i] = static_cast<uint8_t>(seed * 31 + i);
  return u;
}

api::Envelope LargeEnvelope() {
  api::Envelope e;
  e.ID = Id(1);
  for (int i = 0; i < 100; ++i) {
    api::Event ev;
    ev.ID = Id(static_cast<uint8_t>(i));
    ev.Type = "sensor.reading";
    ev.Index = static_cast<uint64_t>(i);
    ev.ItemCount = 10;
    for (int j = 0; j < 10; ++j) {
      std::string item(100, '\0');
      for (size_t k = 0; k < item.size(); ++k) item[k] = static_cast<char>(i * 7 + j * 13 + k);
      ev.Items.emplace_back(std::move(item));
    }
    ev.Checksum = api::Checksum{}.Update(ev.Items[0].view());
    e.EventIDs.push_back(ev.ID);
    e.Events.push_back(std::move(ev));
  }
  e.Last = true;
  return e;
}

const api::Envelope& Sample() {
  static const api::Envelope e = LargeEnvelope();
  return e;
}

const std::string& SampleJson() {
  static const std::string text = *Sample().MarshalJSON();
  return text;
}

std::string Base64(std::string_view bytes) {
  std::string out;
  base::Base64Encode(out, bytes);
  return out;
}

// The same document as the record's own writer produces, built as an nlohmann value (keys in
// insertion order, as ours).
nlohmann::ordered_json Build(const api::Envelope& e) {
  using Json = nlohmann::ordered_json;
  Json doc = Json::object();
  doc["id"] = e.ID.String();
  Json ids = Json::array();
  for (const auto& id : e.EventIDs) ids.push_back(id.String());
  doc["eventIDs"] = std::move(ids);
  Json events = Json::array();
  for (const auto& ev : e.Events) {
    Json j = Json::object();
    j["id"] = ev.ID.String();
    if (!ev.Type.empty()) j["type"] = ev.Type;
    if (ev.Index != 0) j["index"] = ev.Index;
    if (ev.ItemCount != 0) j["itemCount"] = ev.ItemCount;
    if (ev.Checksum.value != 0) j["checksum"] = ev.Checksum.value;
    Json items = Json::array();
    for (const auto& item : ev.Items) items.push_back(Base64(item.view()));
    j["items"] = std::move(items);
    events.push_back(std::move(j));
  }
  doc["events"] = std::move(events);
  if (e.Last) doc["last"] = true;
  return doc;
}

// The benchmark reads only documents it wrote: a failure is a fault of the benchmark.
void Must(const base::Error& err) {
  if (err) throw std::runtime_error(err.Text());
}

// The record read back from an nlohmann value.
api::Envelope Extract(const nlohmann::json& doc) {
  api::Envelope e;
  Must(e.ID.SetString(doc.at("id").get_ref<const std::string&>()));
  for (const auto& id : doc.at("eventIDs")) {
    Must(e.EventIDs.emplace_back().SetString(id.get_ref<const std::string&>()));
  }
  for (const auto& j : doc.at("events")) {
    api::Event& ev = e.Events.emplace_back();
    Must(ev.ID.SetString(j.at("id").get_ref<const std::string&>()));
    ev.Type = j.value("type", "");
    ev.Index = j.value("index", uint64_t{0});
    ev.ItemCount = j.value("itemCount", uint64_t{0});
    ev.Checksum.value = j.value("checksum", uint32_t{0});
    for (const auto& item : j.at("items")) {
      Must(
          base::Base64Decode(item.get_ref<const std::string&>(), ev.Items.emplace_back().Buffer()));
    }
  }
  e.Last = doc.value("last", false);
  return e;
}

void BM_WriteOursReused(benchmark::State& state) {
  const api::Envelope& e = Sample();
  std::string out;
  for (auto _ : state) {
    out.clear();
    if (e.AppendJSON(out)) state.SkipWithError("write failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * SampleJson().size()));
}
BENCHMARK(BM_WriteOursReused)->Name("Write/ours/reused");

void BM_WriteOursFresh(benchmark::State& state) {
  const api::Envelope& e = Sample();
  for (auto _ : state) {
    auto out = e.MarshalJSON();
    if (!out.ok()) state.SkipWithError("write failed");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * SampleJson().size()));
}
BENCHMARK(BM_WriteOursFresh)->Name("Write/ours/fresh");

// nlohmann's dump() appending to a string of ours.
void DumpInto(std::string& out, const nlohmann::ordered_json& doc) {
  nlohmann::detail::serializer<nlohmann::ordered_json> s(
      nlohmann::detail::output_adapter<char, std::string>(out), ' ');
  s.dump(doc, false, false, 0);
}

void BM_WriteNlohmannReused(benchmark::State& state) {
  const api::Envelope& e = Sample();
  std::string out;
  DumpInto(out, Build(e));
  if (out != SampleJson()) state.SkipWithError("not the same document");
  for (auto _ : state) {
    out.clear();
    DumpInto(out, Build(e));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * SampleJson().size()));
}
BENCHMARK(BM_WriteNlohmannReused)->Name("Write/nlohmann/reused");

void BM_WriteNlohmannFresh(benchmark::State& state) {
  const api::Envelope& e = Sample();
  if (Build(e).dump() != SampleJson()) state.SkipWithError("not the same document");
  for (auto _ : state) {
    std::string out = Build(e).dump();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * SampleJson().size()));
}
BENCHMARK(BM_WriteNlohmannFresh)->Name("Write/nlohmann/fresh");

void BM_ReadOurs(benchmark::State& state) {
  const std::string& text = SampleJson();
  for (auto _ : state) {
    auto e = api::ParseJSON<api::Envelope>(text);
    if (!e.ok()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(e);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadOurs)->Name("Read/ours");

void BM_ReadNlohmannParse(benchmark::State& state) {
  const std::string& text = SampleJson();
  for (auto _ : state) {
    nlohmann::json doc = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadNlohmannParse)->Name("Read/nlohmann/parse");

void BM_ReadNlohmannParseAndExtract(benchmark::State& state) {
  const std::string& text = SampleJson();
  if (Extract(nlohmann::json::parse(text)) != Sample()) state.SkipWithError("not the same record");
  for (auto _ : state) {
    api::Envelope e = Extract(nlohmann::json::parse(text));
    benchmark::DoNotOptimize(e);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadNlohmannParseAndExtract)->Name("Read/nlohmann/parse-and-extract");

}  // namespace
