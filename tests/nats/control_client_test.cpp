// The 24 control stubs against a raw peer on a real nats-server: the exact subject with and
// without ".json", the request as sent (literal bytes where they are short), the decoded reply,
// and the metric series each call leaves; an encoding that does not exist; unary failures; and
// the streams' ends (items then the end of stream, keep-alives only, a caller's cancel, a wrong
// count, the daemon's error, a reply that leaves a field out).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/nats/nats_server.h"
#include "tests/nats/raw_peer.h"
#include "tests/nats/rpc_metrics_probe.h"
#include "tests/nats/stub_case.h"
#include "vesk/api/control/client.h"
#include "vesk/api/control/schema.h"

namespace vesk::api::control {
namespace {

using namespace std::chrono_literals;
using testutils::B;
using testutils::Bytes;
using testutils::ClientCalls;
using testutils::ClientObservations;
using testutils::Eos;
using testutils::RawMsg;
using testutils::RawSub;
using Clock = std::chrono::steady_clock;

// The time-out of calls that are meant to time out; a call that gets its answer has kPatience.
constexpr auto kTimeout = 400ms;
// A large limit costs nothing when the answer comes, since the call returns at once, and it keeps
// a slow machine from turning an answered call into a time-out.
constexpr auto kPatience = 10s;

// The two identifiers differ in their last byte alone, so a sample that ends up in the wrong field
// still shows in a comparison.
const UUID kA = MustUUIDFromString("3f2b8c1e-0000-4000-8000-00000000000a");
const UUID kB = MustUUIDFromString("3f2b8c1e-0000-4000-8000-00000000000b");

// At 50 ms, eight heartbeats fit into one kTimeout, so a peer waiting kTimeout for the next beat
// sees a gap only when the caller has stopped.
RpcTiming ShortTiming() {
  RpcTiming t;
  t.heartbeat_period = 50ms;
  return t;
}

// Literal bytes in both encodings.
struct Literal {
  Bytes protobuf;
  std::string json;
  // Any name other than "protobuf" yields the JSON text, so callers must pass one of the two real
  // encodings.
  Bytes In(std::string_view enc) const { return enc == "protobuf" ? protobuf : B(json); }
};

// One stub, with literal bytes where they are short enough to write out, so that a fault
// shared by our encoder and decoder cannot hide.
struct StubCase : testutils::StubCase<Client> {
  // Decides whether the peer sends an end of stream after the reply, and which result label a call
  // with an invalid encoding is counted under.
  bool streamed = false;
  std::optional<Literal> request_bytes;  // what must be sent
  std::optional<Literal> reply_bytes;    // sent in place of the encoded sample
};

template <class Req, class Rep>
StubCase Unary(std::string service, std::string method, std::string subject, Req req, Rep rep,
               std::function<base::Result<Rep>(Client&, const Req&)> op) {
  // Fills the base part alone; the members added here keep their defaults, which means not
  // streamed and no literal bytes.
  return {testutils::UnaryCase<Client, Req, Rep>(std::move(service), std::move(method),
                                                 std::move(subject), std::move(req), std::move(rep),
                                                 std::move(op))};
}

// A unary stub whose reply is Void: only its error comes back.
template <class Req>
StubCase UnaryVoid(std::string service, std::string method, std::string subject, Req req,
                   std::function<base::Error(Client&, const Req&)> op) {
  // VoidOp adapts an operation that returns just an error to the form Unary expects, with an empty
  // Void as the reply to compare.
  StubCase c = Unary<Req, nrpc::Void>(std::move(service), std::move(method), std::move(subject),
                                      req, nrpc::Void{}, testutils::VoidOp<Client, Req>(op));
  // An empty message is zero bytes in protobuf but still needs the two braces in JSON.
  c.reply_bytes = Literal{{}, "{}"};
  return c;
}

// A streamed stub: the peer sends the sample reply once, then the end of stream.
template <class Req, class Rep>
StubCase Streamed(std::string service, std::string method, std::string subject, Req req, Rep rep,
                  std::function<base::Error(Client&, const base::CancelToken&, const Req&,
                                            const StreamCallback<Rep>&)>
                      op) {
  // Unary supplies the subject, the request check and the encoded reply. Its operation is null
  // because c.call is replaced below, before anything can run it.
  StubCase c =
      Unary<Req, Rep>(std::move(service), std::move(method), std::move(subject), req, rep, nullptr);
  c.streamed = true;
  // Captures copies, since the case is run long after the arguments of this function are gone.
  c.call = [req, rep, op](Client& client, bool& reply_ok) {
    std::vector<Rep> got;
    base::Error err = op(client, base::CancelToken(), req,
                         [&](const base::CancelToken&, Rep r) { got.push_back(std::move(r)); });
    // Exactly one reply must have arrived: a lost or doubled one fails even if its content is
    // right. The call's error is returned separately, so both can be checked.
    reply_ok = got.size() == 1 && got[0] == rep;
    return err;
  };
  return c;
}

// Builds the sample messages first and then the table that pairs each stub with its subject,
// request and reply. The samples set fields to values other than their defaults, because a field
// dropped on the way would otherwise compare equal.
std::vector<StubCase> Cases() {
  Account account;
  account.ID = kA;
  account.Name = "acc";
  account.Status = Account_Status::ENABLED;
  account.APIKey = "key";
  AccountListReply accounts;
  // The second account is empty on purpose: a list element without content must still arrive as an
  // element.
  accounts.AccountList = std::vector<Account>{account, Account{}};
  AccountUpdateRequest update;
  update.Account = account;
  update.Expire = base::TimePoint::FromUnix(1700000000, 5);
  AccountIDRequest id;
  id.AccountID = kA;

  ActorRequest actors;
  Actor actor;
  actor.ID = kB;
  actor.Name = "act";
  actors.ActorList = std::vector<Actor>{actor};
  ActorReply actor_reply;
  // Set after the request has taken its copy of the actor, so the request carries the default
  // status and the reply ENABLED.
  actor.Status = Actor_Status::ENABLED;
  actor_reply.ActorList = std::vector<Actor>{actor};

  TaskProgress progress;
  progress.Message = "half";
  progress.Progression = 2;
  progress.MaxProgression = 4;

  PipelineInfo info;
  info.ID = kA;
  info.Name = "pipe";
  info.Version = "1";
  PipelineQueryRequest pipeline_query;
  pipeline_query.Name = "p";
  PipelineQueryReply pipelines;
  pipelines.PipelineList = std::vector<PipelineInfo>{info};
  PipelineSaveRequest save;
  save.Info = info;
  save.Graph = "a -> b";
  PipelineSaveReply saved;
  saved.Info = info;
  saved.Graph = "a -> b";
  saved.ValidationMessages = std::vector<std::string>{"loop"};
  PipelineSetStatusReply set_status;
  set_status.Info = info;
  set_status.IsValid = true;
  StringReply graph;
  graph.Value = "g";

  LogsPurgeRequest logs;
  logs.Before = base::TimePoint::FromUnix(1600000000);
  LogsPurgeReply purged;
  purged.Count = 7;

  PMProcessQueryRequest pm_query;
  pm_query.Level = LogLevel::WARNING;
  pm_query.IncludeClosed = true;
  pm_query.ProcessIDs = std::vector<UUID>{kA, kB};
  PMProcessQueryReply pm_reply;
  PMProcess pm;
  pm.Process.ID = kA;
  pm.Comment = "c";
  pm_reply.PMProcessList = std::vector<PMProcess>{pm};
  PMProcessSetStatusRequest pm_status;
  pm_status.ProcessID = kA;
  pm_status.Status = PMProcess_Status::CLOSED;
  pm_status.Comment = "done";

  ProcessQueryRequest process_query;
  process_query.Filter.ID = {kA};
  ProcessQueryReply processes;
  Process process;
  process.ID = kB;
  processes.ProcessList = std::vector<Process>{process};
  ProcessControlRequest control;
  control.ProcessID = kA;
  control.Command = ProcessControlRequest_Command::CANCEL;
  ProcessExportRequest export_req;
  // This request serves both Export and ExportStream, which differ in their replies: a list of
  // strings for one, chunks for the other.
  export_req.ProcessIDs = std::vector<UUID>{kB};
  export_req.ExportJobs = true;
  export_req.EnvelopeSizeLimit = 9;
  ProcessExportReply exported;
  exported.ProcessList = std::vector<std::string>{"x"};
  OctetStreamList chunks;
  OctetStreamList_Chunk chunk;
  chunk.Index = 3;
  chunks.Chunks = std::vector<OctetStreamList_Chunk>{chunk};
  chunks.Progression = 1;
  ProcessPurgeRequest process_purge;
  process_purge.ProcessIDs = std::vector<UUID>{kA};

  using C = Client;
  using Tok = base::CancelToken;
  // Subjects are written out in full because they do not follow from the names by one rule:
  // PMProcess becomes "pm", RenewAPIKey becomes "renew_apikey" and ResetCert becomes "resetcert".
  // The lookup below goes by subject, so the order of the entries does not matter, but a subject
  // must not occur twice.
  std::vector<StubCase> cases = {
      Unary<AccountListRequest, AccountListReply>(
          "Account", "List", "vesk.default.control.account.list", {}, accounts,
          [](C& c, const auto& r) { return c.Account->List(r); }),
      Unary<AccountUpdateRequest, Account>(
          "Account", "Update", "vesk.default.control.account.update", update, account,
          [](C& c, const auto& r) { return c.Account->Update(r); }),
      UnaryVoid<AccountIDRequest>("Account", "Delete", "vesk.default.control.account.delete", id,
                                  [](C& c, const auto& r) { return c.Account->Delete(r); }),
      Unary<AccountIDRequest, Account>(
          "Account", "RenewAPIKey", "vesk.default.control.account.renew_apikey", id, account,
          [](C& c, const auto& r) { return c.Account->RenewAPIKey(r); }),
      Unary<AccountIDRequest, Account>("Account", "GetAPIKey",
                                       "vesk.default.control.account.get_apikey", id, account,
                                       [](C& c, const auto& r) { return c.Account->GetAPIKey(r); }),
      Unary<AccountUpdateRequest, Account>(
          "Account", "SetAPIKey", "vesk.default.control.account.set_apikey", update, account,
          [](C& c, const auto& r) { return c.Account->SetAPIKey(r); }),
      UnaryVoid<AccountIDRequest>("Account", "ResetCert", "vesk.default.control.account.resetcert",
                                  id, [](C& c, const auto& r) { return c.Account->ResetCert(r); }),
      Unary<ActorRequest, ActorReply>("Actor", "Create", "vesk.default.control.actor.create",
                                      actors, actor_reply,
                                      [](C& c, const auto& r) { return c.Actor->Create(r); }),
      Unary<ActorRequest, ActorReply>("Actor", "Update", "vesk.default.control.actor.update",
                                      actors, actor_reply,
                                      [](C& c, const auto& r) { return c.Actor->Update(r); }),
      Unary<ActorRequest, ActorReply>("Actor", "Delete", "vesk.default.control.actor.delete",
                                      actors, actor_reply,
                                      [](C& c, const auto& r) { return c.Actor->Delete(r); }),
      Unary<ActorRequest, ActorReply>("Actor", "Query", "vesk.default.control.actor.query", actors,
                                      actor_reply,
                                      [](C& c, const auto& r) { return c.Actor->Query(r); }),
      Streamed<nrpc::Void, TaskProgress>(
          "Envelope", "Purge", "vesk.default.control.envelope.purge", {}, progress,
          [](C& c, const Tok& t, const auto&, const auto& cb) { return c.Envelope->Purge(t, cb); }),
      Unary<PipelineQueryRequest, PipelineQueryReply>(
          "Pipeline", "Query", "vesk.default.control.pipeline.query", pipeline_query, pipelines,
          [](C& c, const auto& r) { return c.Pipeline->Query(r); }),
      Unary<PipelineSaveRequest, PipelineSaveReply>(
          "Pipeline", "Save", "vesk.default.control.pipeline.save", save, saved,
          [](C& c, const auto& r) { return c.Pipeline->Save(r); }),
      Unary<PipelineInfo, PipelineSetStatusReply>(
          "Pipeline", "SetStatus", "vesk.default.control.pipeline.setstatus", info, set_status,
          [](C& c, const auto& r) { return c.Pipeline->SetStatus(r); }),
      Unary<PipelineInfo, StringReply>("Pipeline", "GetGraph",
                                       "vesk.default.control.pipeline.getgraph", info, graph,
                                       [](C& c, const auto& r) { return c.Pipeline->GetGraph(r); }),
      Streamed<LogsPurgeRequest, LogsPurgeReply>(
          "Logs", "Purge", "vesk.default.control.logs.purge", logs, purged,
          [](C& c, const Tok& t, const auto& r, const auto& cb) {
            return c.Logs->Purge(t, r, cb);
          }),
      Streamed<PMProcessQueryRequest, PMProcessQueryReply>(
          "PMProcess", "Query", "vesk.default.control.pm.query", pm_query, pm_reply,
          [](C& c, const Tok& t, const auto& r, const auto& cb) {
            return c.PMProcess->Query(t, r, cb);
          }),
      UnaryVoid<PMProcessSetStatusRequest>(
          "PMProcess", "SetStatus", "vesk.default.control.pm.setstatus", pm_status,
          [](C& c, const auto& r) { return c.PMProcess->SetStatus(r); }),
      Streamed<ProcessQueryRequest, ProcessQueryReply>(
          "Process", "Query", "vesk.default.control.process.query", process_query, processes,
          [](C& c, const Tok& t, const auto& r, const auto& cb) {
            return c.Process->Query(t, r, cb);
          }),
      UnaryVoid<ProcessControlRequest>("Process", "Control", "vesk.default.control.process.control",
                                       control,
                                       [](C& c, const auto& r) { return c.Process->Control(r); }),
      Unary<ProcessExportRequest, ProcessExportReply>(
          "Process", "Export", "vesk.default.control.process.export", export_req, exported,
          [](C& c, const auto& r) { return c.Process->Export(r); }),
      Streamed<ProcessExportRequest, OctetStreamList>(
          "Process", "ExportStream", "vesk.default.control.process.exportstream", export_req,
          chunks,
          [](C& c, const Tok& t, const auto& r,
             const auto& cb) { return c.Process->ExportStream(t, r, cb); }),
      Streamed<ProcessPurgeRequest, TaskProgress>(
          "Process", "Purge", "vesk.default.control.process.purge", process_purge, progress,
          [](C& c, const Tok& t, const auto& r, const auto& cb) {
            return c.Process->Purge(t, r, cb);
          }),
  };
  // Hand-written bytes, so that a fault shared by our encoder and decoder cannot hide.
  auto find = [&](std::string_view subject) -> StubCase& {
    // Returns a reference into the vector, which stays valid because no case is added after this
    // point.
    for (StubCase& c : cases) {
      if (c.subject == subject) return c;
    }
    // A mistyped subject stops the test here; otherwise its literal check would silently be left
    // out.
    throw std::logic_error("no case for " + std::string(subject));
  };
  find("vesk.default.control.account.list").request_bytes = Literal{{}, "{}"};
  find("vesk.default.control.envelope.purge").request_bytes = Literal{{}, "{}"};
  // 0x0a is field 1 with a length-delimited value (1 << 3 | 2), 0x01 is the length, and then comes
  // the one letter.
  find("vesk.default.control.pipeline.query").request_bytes =
      Literal{{0x0a, 0x01, 'p'}, R"({"name":"p"})"};
  // The peer sends these bytes in place of the encoded sample, but the result is still compared
  // with the sample, so both must say "g".
  find("vesk.default.control.pipeline.getgraph").reply_bytes =
      Literal{{0x0a, 0x01, 'g'}, R"({"value":"g"})"};
  find("vesk.default.control.process.export").reply_bytes =
      Literal{{0x0a, 0x01, 'x'}, R"({"processList":["x"]})"};
  // 0x08 is field 1 as a varint (1 << 3 | 0), followed by the value 7. In JSON the count is a bare
  // number, not a quoted string.
  find("vesk.default.control.logs.purge").reply_bytes = Literal{{0x08, 0x07}, R"({"count":7})"};
  return cases;
}

class ControlClientTest : public testutils::NatsPeerFixture {
 protected:
  // Runs before each test of the fixture, which works because a repeated Init registers nothing
  // new.
  void SetUp() override {
    Init();
    NatsPeerFixture::SetUp();
  }

  Client MakeClient(std::string_view encoding, std::chrono::nanoseconds timeout = kTimeout) {
    // The encoding and the time-out are set after construction; the setters pass them on to the
    // service stubs the client already holds.
    Client c(std::make_shared<NatsConn>(conn_), ShortTiming());
    c.SetEncoding(encoding);
    c.SetTimeout(timeout);
    return c;
  }
};

TEST_F(ControlClientTest, EveryStubInBothEncodings) {
  for (const StubCase& c : Cases()) {
    for (std::string_view enc : {"protobuf", "json"}) {
      SCOPED_TRACE(c.subject + " " + std::string(enc));
      // The metrics belong to the process and keep growing from test to test, so the values are
      // read before the call and compared as differences.
      const double success = ClientCalls(c.service, c.method, enc, "success");
      const uint64_t observed = ClientObservations(c.service, c.method);
      const std::string subject = WithEncoding(c.subject, enc);

      // Must be in place before the call: core NATS does not keep a message for a subscriber that
      // comes later.
      RawSub sub(raw_, subject);
      ASSERT_TRUE(sub.ok());
      std::optional<RawMsg> received;
      // The call blocks until it is answered, so the peer needs its own thread.
      std::thread peer([&] {
        received = sub.Next(5s);
        // Without a request there is nobody to answer. The call then runs into its time-out, and
        // the check on received below names the subject.
        if (!received) return;
        const Bytes reply = c.reply_bytes ? c.reply_bytes->In(enc) : c.reply(enc);
        testutils::RawPublish(raw_, received->reply, reply);
        // The end of stream carries the number of replies sent, here one; the client compares it
        // with what it received.
        if (c.streamed) testutils::RawPublish(raw_, received->reply, Eos(enc, 1));
      });
      Client client = MakeClient(enc, kPatience);
      bool reply_ok = false;
      base::Error err = c.call(client, reply_ok);
      // The peer thread writes received, so it must be joined before the checks read it.
      peer.join();

      EXPECT_FALSE(err) << err.Text();
      EXPECT_TRUE(reply_ok) << "the decoded reply";
      ASSERT_TRUE(received.has_value()) << "the peer got nothing on " << subject;
      EXPECT_EQ(received->subject, subject);
      EXPECT_FALSE(received->reply.empty());
      EXPECT_TRUE(c.request_ok(enc, received->data)) << "request as the peer decodes it";
      // request_ok decodes with our own code; the literal bytes, where a case has them, check the
      // same request without it.
      if (c.request_bytes) {
        EXPECT_EQ(received->data, c.request_bytes->In(enc));
      }
      EXPECT_EQ(ClientCalls(c.service, c.method, enc, "success"), success + 1);
      // Observations are looked up without the encoding, so both passes of the inner loop add to
      // the same series.
      EXPECT_EQ(ClientObservations(c.service, c.method), observed + 1);
    }
  }
}

TEST_F(ControlClientTest, AnEncodingThatDoesNotExistSendsNothing) {
  // The ">" wildcard matches one or more further tokens, so a request to any subject below the
  // prefix, with or without ".json", would be caught.
  RawSub all(raw_, "vesk.default.control.>");
  ASSERT_TRUE(all.ok());
  Client client = MakeClient("xml");
  for (const StubCase& c : Cases()) {
    SCOPED_TRACE(c.subject);
    // Streamed and unary stubs count this failure under different labels, though both return the
    // same error text.
    const std::string_view result = c.streamed ? "error" : "call_fail";
    const double counted = ClientCalls(c.service, c.method, "xml", result);
    const uint64_t observed = ClientObservations(c.service, c.method);
    bool reply_ok = false;
    testutils::StderrCapture log;  // the marshal failure's line
    EXPECT_EQ(c.call(client, reply_ok).Text(), "Invalid encoding: xml");
    EXPECT_EQ(ClientCalls(c.service, c.method, "xml", result), counted + 1);
    EXPECT_EQ(ClientObservations(c.service, c.method), observed);
  }
  // One check after the loop covers all the calls, since a request sent by an earlier one would
  // still be waiting in the subscription.
  EXPECT_FALSE(all.Next(100ms).has_value());
}

TEST_F(ControlClientTest, UnaryFailuresCountWithoutObserving) {
  // In the daemon error, the leading 0x00 marks the message as an error. After it, 0x08 0x01 sets
  // field 1 to 1, and 0x12 0x04 opens field 2 with four bytes, "gone". The undecodable reply 0x0c
  // is field 1 with wire type 4, an end-group tag with no group open.
  const struct {
    const char* what;
    std::optional<Bytes> reply;  // none: the peer stays silent
    std::string error;
  } cases[] = {
      {"silence", std::nullopt, "nats: timeout"},
      {"daemon error", Bytes{0x00, 0x08, 0x01, 0x12, 0x04, 'g', 'o', 'n', 'e'},
       "SERVER error: gone"},
      {"undecodable", Bytes{0x0c}, "proto: Void: wiretype end group for non-group"},
  };
  // Keeps the short kTimeout, as the silent case has to wait it out in full.
  Client client = MakeClient("protobuf");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const double failed = ClientCalls("Account", "Delete", "protobuf", "call_fail");
    const uint64_t observed = ClientObservations("Account", "Delete");
    RawSub sub(raw_, "vesk.default.control.account.delete");
    std::thread peer([&] {
      std::optional<RawMsg> m = sub.Next(5s);
      // A case without reply bytes still takes the request off the subscription, so the time-out
      // comes from the silence and not from a missing subscriber.
      if (m && c.reply) testutils::RawPublish(raw_, m->reply, *c.reply);
    });
    testutils::StderrCapture log;
    base::Error err = client.Account->Delete(AccountIDRequest{});
    peer.join();
    EXPECT_EQ(err.Text(), c.error);
    EXPECT_EQ(ClientCalls("Account", "Delete", "protobuf", "call_fail"), failed + 1);
    // A failed unary call is counted but leaves no observation, whether it timed out, was refused
    // or could not be decoded.
    EXPECT_EQ(ClientObservations("Account", "Delete"), observed);
  }
}

// What the scripted peer of a Logs purge does once it has the request.
struct StreamScript {
  std::vector<Bytes> items;                    // replies, in order
  std::optional<Bytes> end;                    // the last reply (none: silence)
  std::chrono::milliseconds keepalive_for{0};  // keep-alive bytes before the items
  bool cancel_after_first = false;             // the caller cancels on its first reply
};

class ControlStreamTest : public ControlClientTest {
 protected:
  // Runs a Logs purge against `script`; the counts the callback saw and the call's error.
  base::Error Purge(std::string_view enc, const StreamScript& script, std::vector<int64_t>& got) {
    const std::string subject = WithEncoding("vesk.default.control.logs.purge", enc);
    RawSub sub(raw_, subject);
    base::CancelSource cancel;
    std::thread peer([&] {
      std::optional<RawMsg> req = sub.Next(5s);
      if (!req) return;
      std::unique_ptr<RawSub> beats;
      // The heartbeat subject is built from the request's reply subject, so this subscription
      // cannot exist before the request arrives. It must exist before the first item goes out,
      // because that item makes the caller cancel.
      if (script.cancel_after_first) {
        beats = std::make_unique<RawSub>(raw_, req->reply + ".heartbeat");
      }
      const auto until = Clock::now() + script.keepalive_for;
      // A lone 0x00 byte is a keep-alive. One goes out every 100 ms, a quarter of kTimeout, so a
      // caller that restarts its time-out on each of them stays connected for as long as the
      // script asks. With the default of zero the loop does not run.
      while (Clock::now() < until) {
        testutils::RawPublish(raw_, req->reply, Bytes{0x00});
        std::this_thread::sleep_for(kTimeout / 4);
      }
      for (const Bytes& item : script.items) testutils::RawPublish(raw_, req->reply, item);
      if (beats) {
        // Until the caller's last heartbeat, keeping its inactivity time-out from running out.
        for (int i = 0; i < 40; ++i) {
          // Beats come about every 50 ms, so 40 rounds last around two seconds. The limit keeps
          // the peer from looping on if the last beat does not come.
          std::optional<RawMsg> beat = beats->Next(kTimeout);
          if (!beat) break;
          // The last heartbeat has its one field set to true: 0x08 0x01 in protobuf, a short
          // object in JSON. Ordinary beats match neither and are answered with a keep-alive.
          if (beat->data == Bytes{0x08, 0x01} || beat->data == B(R"({"lastbeat":true})")) {
            last_beat_ = beat->data;
            break;
          }
          testutils::RawPublish(raw_, req->reply, Bytes{0x00});
        }
      }
      // With no end in the script the peer falls silent here, and the call must finish through its
      // time-out, its cancel or a decoding error.
      if (script.end) testutils::RawPublish(raw_, req->reply, *script.end);
    });
    Client client = MakeClient(enc);
    LogsPurgeRequest request;
    base::Error err = client.Logs->Purge(cancel.Token(), request,
                                         [&](const base::CancelToken&, LogsPurgeReply r) {
                                           got.push_back(r.Count);
                                           // Cancels from inside the callback, after the count is
                                           // stored, so the reply that triggers the cancel is
                                           // still among the results.
                                           if (script.cancel_after_first) cancel.Cancel();
                                         });
    // The peer uses locals of this function by reference and writes last_beat_, so it must have
    // finished before the function returns.
    peer.join();
    return err;
  }

  // Written by the peer thread and read by the test after Purge has joined it. It keeps its value
  // from one Purge to the next.
  Bytes last_beat_;
};

// Unlike a unary call, a stream that got under way adds to "success" and leaves an observation
// however it ends, even when the caller gets an error.
TEST_F(ControlStreamTest, EndsOfAStreamAllCountAsSuccess) {
  const Bytes five{0x08, 0x05};
  const Bytes daemon_error{0x00, 0x08, 0x01, 0x12, 0x06, 'f', 'a', 'i', 'l', 'e', 'd'};
  // Each row gives the script, the counts the callback must have seen and the error text, empty
  // for a clean end. Replies delivered before a failure are kept: in "wrong count" the one 5 has
  // already reached the callback when the end of stream claims two. The keep-alive row lasts 1200
  // ms against a time-out of 400 ms, so it passes only if keep-alives hold the time-out off.
  const struct {
    const char* what;
    StreamScript script;
    std::vector<int64_t> items;
    std::string error;
  } cases[] = {
      {"three items then the end", {{five, five, five}, Eos("protobuf", 3)}, {5, 5, 5}, ""},
      {"ended at once", {{}, Eos("protobuf", 0)}, {}, ""},
      {"keep-alives only, longer than the time-out",
       {{}, Eos("protobuf", 0), 3 * kTimeout},
       {},
       ""},
      {"wrong count",
       {{five}, Eos("protobuf", 2)},
       {5},
       "Stream reply received an incorrect number of messages"},
      {"daemon error after items", {{five, five}, daemon_error}, {5, 5}, "SERVER error: failed"},
      {"silence", {{five}, std::nullopt}, {5}, "nats: timeout"},
      {"undecodable item",
       {{Bytes{0x0c}}, std::nullopt},
       {},
       "proto: LogsPurgeReply: wiretype end group for non-group"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const double success = ClientCalls("Logs", "Purge", "protobuf", "success");
    const uint64_t observed = ClientObservations("Logs", "Purge");
    std::vector<int64_t> got;
    testutils::StderrCapture log;
    base::Error err = Purge("protobuf", c.script, got);
    EXPECT_EQ(err.Text(), c.error);
    EXPECT_EQ(got, c.items);
    EXPECT_EQ(ClientCalls("Logs", "Purge", "protobuf", "success"), success + 1);
    EXPECT_EQ(ClientObservations("Logs", "Purge"), observed + 1);
  }
}

TEST_F(ControlStreamTest, ACallerCancelIsTheLastHeartbeat) {
  for (std::string_view enc : {"protobuf", "json"}) {
    SCOPED_TRACE(std::string(enc));
    const double success = ClientCalls("Logs", "Purge", enc, "success");
    std::vector<int64_t> got;
    // Cleared on each pass, or the beat recorded for protobuf would still be there if the JSON
    // pass recorded none.
    last_beat_.clear();
    LogsPurgeReply three;
    three.Count = 3;
    const Bytes item = *EncodeMessage(enc, three);
    // The script has no end, so it is the cancel that must finish the call.
    base::Error err = Purge(enc, {.items = {item}, .cancel_after_first = true}, got);
    EXPECT_EQ(err.Text(), "Call canceled");
    EXPECT_EQ(got, std::vector<int64_t>{3});
    EXPECT_EQ(last_beat_, (enc == "protobuf" ? Bytes{0x08, 0x01} : B(R"({"lastbeat":true})")));
    // A cancel by the caller counts as a success too, like the other ends of a stream.
    EXPECT_EQ(ClientCalls("Logs", "Purge", enc, "success"), success + 1);
  }
}

// One reply record serves the whole stream: a reply that leaves its count out (zero is never
// written) must arrive as 0, not as the previous reply's count.
TEST_F(ControlStreamTest, EachReplyStartsFromAnEmptyRecord) {
  const Literal five{{0x08, 0x05}, R"({"count":5})"};
  // The empty protobuf reply is a message of zero bytes. It is still an item and counts towards
  // the three in the end of stream, unlike the one-byte keep-alive.
  const Literal empty{{}, "{}"};
  for (std::string_view enc : {"protobuf", "json"}) {
    SCOPED_TRACE(std::string(enc));
    std::vector<int64_t> got;
    base::Error err = Purge(enc, {{five.In(enc), empty.In(enc), five.In(enc)}, Eos(enc, 3)}, got);
    EXPECT_FALSE(err) << err.Text();
    // If the record were carried over from one reply to the next, the middle value would be 5
    // instead of 0.
    EXPECT_EQ(got, (std::vector<int64_t>{5, 0, 5}));
  }
}

TEST(ControlFacadeTest, DefaultsAndSetters) {
  // A null connection is enough here because the test reads and sets fields but makes no call.
  Client c(nullptr);
  EXPECT_EQ(c.default_encoding(), "protobuf");
  EXPECT_EQ(c.default_timeout(), 5s);
  EXPECT_EQ(c.pkg_subject(), "vesk.default.control");
  ASSERT_TRUE(c.Account && c.Actor && c.Envelope && c.Pipeline && c.Logs && c.PMProcess &&
              c.Process);
  EXPECT_EQ(c.PMProcess->Subject, "pm");
  EXPECT_EQ(c.Process->PkgSubject, "vesk.default.control");
  // Removed before the setters run, which must therefore skip a service that is not there and must
  // not create it again.
  c.Logs.reset();
  c.SetTimeout(0s);
  c.SetEncoding("json");
  EXPECT_EQ(c.default_timeout(), 0s);
  // Zero is passed on to the stubs as it is, not replaced by the default of 5s.
  EXPECT_EQ(c.Account->Timeout, 0s);
  EXPECT_EQ(c.Process->Encoding, "json");
  EXPECT_FALSE(c.Logs);
}

TEST(ControlMetricsTest, SecondStartUpRegistersNothingAndSetsCoexist) {
  // Called twice in a row so that the second call meets metrics that are already registered,
  // whichever tests ran before.
  Init();
  Init();
  // The bus vectors and the control vectors share each name; a second control vector of a
  // service is refused.
  MetricVec again(MetricKind::kCounter, "nrpc_client_calls_count",
                  "The count of calls made by the client.", "Account",
                  {"method", "encoding", "result_type"});
  // The refusal comes back as an error value. Its text shows that the name and the service label
  // together identify a vector, which is why other services can share the name.
  EXPECT_EQ(DefaultMetricsRegistry().Register(again).Text(),
            "metrics: nrpc_client_calls_count{service=\"Account\"} is already registered");
  // The method label "Probe" is used by no other test here, so the counts below can be compared
  // with 1 directly instead of as differences.
  ControlMetrics(ControlService::kPMProcess).CountCall("Probe", "protobuf", "success");
  BusMetrics(BusService::kDirector).CountCall("Probe", "protobuf", "success");
  EXPECT_EQ(ClientCalls("PMProcess", "Probe", "protobuf", "success"), 1);
  // Both vectors have the same metric name, so a count that went to the wrong one would show up as
  // 0 or 2 here.
  EXPECT_EQ(ClientCalls("Director", "Probe", "protobuf", "success"), 1);
}

}  // namespace
}  // namespace vesk::api::control
