// The client library's administration operations against a scripted control responder, and
// against the stand-in daemon's canned control answers, on a real nats-server: what each operation
// sends (as the responder decodes it), and what it makes of the replies: lookups by identifier,
// name or fingerprint, accept and reject, the graph validity checks, the collected streams, and the
// errors of its own.

#include "vesk/admin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakebus/daemon/daemon.h"
#include "tests/nats/nats_server.h"
#include "tests/nats/raw_peer.h"
#include "vesk/api/control/schema.h"
#include "vesk/tools/csr.h"
#include "vesk/tools/pem.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using testutils::Bytes;
using testutils::RawMsg;
using testutils::RawSub;
namespace control = api::control;

// The two identifiers differ only in their last digit, and kA's text form is repeated literally in
// the lookup tables below, so a change here must be made there too.
const api::UUID kA = api::MustUUIDFromString("3f2b8c1e-0000-4000-8000-00000000000a");
const api::UUID kB = api::MustUUIDFromString("3f2b8c1e-0000-4000-8000-00000000000b");

// Answers "vesk.default.control.>" in protobuf: each subject's scripted replies are sent in
// order (a stream's replies then its end of stream, or the last reply as given), and every
// request is kept.
class Responder {
 public:
  // The members are initialised in declaration order, so the subscription exists before the thread
  // that reads it starts. The 50ms wait in Next is what lets the loop notice a stop request when
  // no messages arrive.
  explicit Responder(natsConnection* nc) : nc_(nc), sub_(nc, "vesk.default.control.>") {
    thread_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        std::optional<RawMsg> m = sub_.Next(50ms);
        if (m) Answer(*m);
      }
    });
  }

  // Unary: `reply` answers. Streamed: `items` then the end of stream with their count.
  template <class M>
  void Reply(const std::string& token, const M& reply) {
    // The test thread writes the script while the responder thread reads it, hence the lock. A
    // script stays in force for later requests on the same token until Reply or Stream replaces
    // it.
    std::lock_guard<std::mutex> lock(mu_);
    script_[token] = {*api::EncodeMessage("protobuf", reply)};
  }
  template <class M>
  void Stream(const std::string& token, const std::vector<M>& items,
              std::optional<Bytes> end = std::nullopt) {
    std::lock_guard<std::mutex> lock(mu_);
    // operator[] may hand back the frames of an earlier script, so they are cleared before the new
    // ones go in. Items 5, 7, 2 without an `end` become four frames: the three replies and an end
    // of stream with count 3.
    std::vector<Bytes>& frames = script_[token];
    frames.clear();
    for (const M& m : items) frames.push_back(*api::EncodeMessage("protobuf", m));
    // The count is narrowed to one byte, so a scripted stream must stay within 255 items for it to
    // be right. A given `end` replaces the end of stream altogether and is sent as it stands.
    frames.push_back(end ? *end : testutils::Eos("protobuf", static_cast<uint8_t>(items.size())));
  }

  // The last request on "vesk.default.control.<token>", decoded.
  template <class M>
  M Last(const std::string& token) {
    // Safe to call as soon as an operation has returned with a reply, because Answer stores the
    // request before it publishes anything. With no request on the token the expectation fails and
    // a default M comes back, so the test goes on without touching the end iterator.
    std::lock_guard<std::mutex> lock(mu_);
    M m;
    auto it = requests_.find(token);
    EXPECT_TRUE(it != requests_.end()) << "no request on " << token;
    if (it != requests_.end()) {
      EXPECT_FALSE(api::DecodeMessage("protobuf", it->second, m));
    }
    return m;
  }
  // Counts requests on all tokens, also those without a script. Tests take the number before and
  // after a call to show that the call sent nothing.
  int Count() {
    std::lock_guard<std::mutex> lock(mu_);
    return count_;
  }

 private:
  void Answer(const RawMsg& m) {
    // Keeps only what follows the fixed prefix: "vesk.default.control.actor.query" becomes
    // "actor.query", the key used in both maps.
    const std::string token = m.subject.substr(std::string("vesk.default.control.").size());
    std::vector<Bytes> frames;
    {
      // The request is recorded and the frames are copied under one lock, which is released before
      // publishing. Recording first is what makes Last and Count reliable once the caller has its
      // reply. A token without a script leaves `frames` empty, so nothing is published for it.
      std::lock_guard<std::mutex> lock(mu_);
      requests_[token] = m.data;
      ++count_;
      if (auto it = script_.find(token); it != script_.end()) frames = it->second;
    }
    for (const Bytes& f : frames) testutils::RawPublish(nc_, m.reply, f);
  }

  // Borrowed from the fixture and not closed here, so it has to outlive this object.
  natsConnection* nc_;
  RawSub sub_;
  std::mutex mu_;
  std::map<std::string, std::vector<Bytes>> script_;
  // Holds the latest request for each token; a newer one on the same token overwrites it.
  std::map<std::string, Bytes> requests_;
  int count_ = 0;
  std::jthread thread_;  // last: stopped and joined first
};

class AdminTest : public testutils::NatsPeerFixture {
 protected:
  void SetUp() override {
    control::Init();
    NatsPeerFixture::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so it has to be checked
    // here before raw_ and conn_ are used.
    if (HasFatalFailure()) return;
    responder_ = std::make_unique<Responder>(raw_);
    auto facade = std::make_shared<control::Client>(std::make_shared<api::NatsConn>(conn_));
    // The timeout is set through the non-const pointer, since facade_ only gives const access
    // afterwards.
    facade->SetTimeout(2s);
    facade_ = facade;
  }
  void TearDown() override {
    // The responder's thread and subscription use raw_, so they must be gone before the base class
    // takes its connections down.
    responder_.reset();
    NatsPeerFixture::TearDown();
  }

  // The lambda reads facade_ each time it is called rather than capturing its value. That lets
  // admin_ be declared before facade_, and lets a test swap or clear the facade midway.
  Admin admin_{[this] { return facade_; }};
  std::shared_ptr<const control::Client> facade_;
  std::unique_ptr<Responder> responder_;
};

// Fields other than the identifier and name stay at their defaults, so the result serves both as a
// scripted reply and as the exact record expected in a request.
api::Actor NamedActor(const api::UUID& id, std::string name) {
  api::Actor a;
  a.ID = id;
  a.Name = std::move(name);
  return a;
}

control::ActorReply Actors(std::vector<api::Actor> actors) {
  control::ActorReply r;
  r.ActorList = std::move(actors);
  return r;
}

// A text that parses as an identifier is sent as the ID with an empty name; any other text is sent
// as the name with a zero ID. The number of actors in the reply then decides the outcome: one is
// returned, none is "Not found", and two, as for "twice", is an error naming the text.
TEST_F(AdminTest, ActorFindQueriesByIdentifierOrName) {
  const struct {
    const char* text;
    std::vector<api::Actor> reply;
    api::Actor query;  // the one record sent
    std::string error;
  } cases[] = {
      {"3f2b8c1e-0000-4000-8000-00000000000a", {NamedActor(kA, "one")}, NamedActor(kA, ""), ""},
      {"one", {NamedActor(kA, "one")}, NamedActor(api::UUID{}, "one"), ""},
      {"none", {}, NamedActor(api::UUID{}, "none"), "Not found"},
      {"twice",
       {NamedActor(kA, "twice"), NamedActor(kB, "twice")},
       NamedActor(api::UUID{}, "twice"),
       "received multiple actors for twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    responder_->Reply("actor.query", Actors(c.reply));
    base::Result<api::Actor> found = admin_.ActorFind(c.text);
    const control::ActorRequest sent = responder_->Last<control::ActorRequest>("actor.query");
    // Asserted rather than expected, because the next line indexes the list.
    ASSERT_EQ(sent.ActorList.size(), 1u);
    EXPECT_EQ(sent.ActorList[0], c.query);
    if (c.error.empty()) {
      ASSERT_TRUE(found.ok()) << found.error().Text();
      EXPECT_EQ(*found, c.reply[0]);
    } else {
      ASSERT_FALSE(found.ok());
      EXPECT_EQ(found.error().Text(), c.error);
    }
  }
  responder_->Reply("actor.query", Actors({}));
  // The table compares error texts only; this checks that the error is also recognisable as
  // ErrNotFound by callers that test with Is.
  EXPECT_TRUE(admin_.ActorFind("none").error().Is(ErrNotFound()));
}

TEST_F(AdminTest, AcceptAndRejectSendOnlyIdentifierAndStatus) {
  // Actors: the first actor of the reply; an empty reply is an error, never a made-up actor.
  responder_->Reply("actor.update", Actors({NamedActor(kA, "first"), NamedActor(kB, "second")}));
  base::Result<api::Actor> accepted = admin_.ActorAccept(kA);
  ASSERT_TRUE(accepted.ok());
  EXPECT_EQ(accepted->Name, "first");
  api::Actor sent = responder_->Last<control::ActorRequest>("actor.update").ActorList.at(0);
  // Built from a default actor with two fields set, so a request that also carried a name would
  // not compare equal.
  api::Actor expected;
  expected.ID = kA;
  expected.Status = api::Actor_Status::ENABLED;
  EXPECT_EQ(sent, expected);
  responder_->Reply("actor.update", Actors({}));
  // The error comes from the empty reply, not from a refusal to send: the request checked below
  // went out with kB and REJECTED.
  EXPECT_TRUE(admin_.ActorReject(kB).error().Is(ErrNoActorInReply()));
  expected.ID = kB;
  expected.Status = api::Actor_Status::REJECTED;
  EXPECT_EQ(responder_->Last<control::ActorRequest>("actor.update").ActorList.at(0), expected);

  // Accounts: ENABLED with the expiry; DISABLED with the zero time.
  api::Account account;
  account.ID = kA;
  account.Name = "acc";
  responder_->Reply("account.update", account);
  const base::TimePoint expire = base::TimePoint::FromUnix(1800000000);
  ASSERT_TRUE(admin_.AccountAccept(kA, expire).ok());
  control::AccountUpdateRequest update =
      responder_->Last<control::AccountUpdateRequest>("account.update");
  EXPECT_EQ(update.Account.ID, kA);
  EXPECT_EQ(update.Account.Status, api::Account_Status::ENABLED);
  EXPECT_EQ(update.Expire, expire);
  // The script from the accept is still in force, so the reply describes kA although kB is
  // rejected. Getting `account` back shows that the result is taken from the reply and not built
  // from the argument.
  base::Result<api::Account> rejected = admin_.AccountReject(kB);
  ASSERT_TRUE(rejected.ok());
  EXPECT_EQ(*rejected, account);
  update = responder_->Last<control::AccountUpdateRequest>("account.update");
  // Compared as a whole, unlike the accept above, so the account sent may hold nothing beyond the
  // identifier and status.
  api::Account only;
  only.ID = kB;
  only.Status = api::Account_Status::DISABLED;
  EXPECT_EQ(update.Account, only);
  EXPECT_EQ(update.Expire.UnixSeconds(), base::TimePoint::kZeroUnixSeconds);
}

TEST_F(AdminTest, AccountFindComparesFingerprintBeforeNameAccountByAccount) {
  const std::string pem = tools::EncodePEM("CERTIFICATE REQUEST", "not really DER");
  const std::string fingerprint = tools::GetCSRHash(pem, true);
  // An empty hash would turn the fingerprint case below into the empty search that AccountFind
  // refuses, so the test stops here if hashing gives nothing.
  ASSERT_FALSE(fingerprint.empty());
  api::Account with_csr;
  with_csr.ID = kA;
  with_csr.Name = "first";
  with_csr.CSR = pem;
  // Its name equals the first account's fingerprint, so that one text matches both accounts: kA by
  // request, kB by name. kA has to win because it comes first in the list and its fingerprint is
  // compared.
  api::Account named_like_it;
  named_like_it.ID = kB;
  named_like_it.Name = fingerprint;
  // Has neither an identifier nor a request, so it can only be found by name, and the expected ID
  // is the zero one. This is why the table uses an optional: a zero ID is a hit, an absent one a
  // miss.
  api::Account bob;
  bob.Name = "bob";
  control::AccountListReply list;
  list.AccountList = std::vector<api::Account>{with_csr, named_like_it, bob};
  responder_->Reply("account.list", list);

  const struct {
    std::string text;
    std::optional<api::UUID> id;  // none: not found
  } cases[] = {{fingerprint, kA}, {"bob", api::UUID{}}, {"first", kA}, {"nobody", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    base::Result<api::Account> found = admin_.AccountFind(c.text);
    if (c.id) {
      ASSERT_TRUE(found.ok()) << found.error().Text();
      EXPECT_EQ(found->ID, *c.id);
    } else {
      EXPECT_TRUE(found.error().Is(ErrNotFound()));
    }
  }
  // An empty text would match any account without a request or a name: refused unsent.
  const int sent = responder_->Count();
  EXPECT_TRUE(admin_.AccountFind("").error().Is(ErrEmptySearch()));
  EXPECT_EQ(responder_->Count(), sent);
}

TEST_F(AdminTest, PipelineValidity) {
  api::PipelineInfo info;
  info.ID = kA;
  info.Name = "pipe";
  // Only the messages mark this graph as invalid; the save reply is given no validity flag. The
  // operation must turn them into ErrInvalidGraph and still fill `out`, so that a caller can show
  // the saved graph with its problems.
  control::PipelineSaveReply saved;
  saved.Info = info;
  saved.Graph = "a -> b";
  saved.ValidationMessages = std::vector<std::string>{"loop at a", "b unknown"};
  responder_->Reply("pipeline.save", saved);
  PipelineSaveResult out;
  base::Error err = admin_.PipelineSave(info, "a -> b", out);
  EXPECT_TRUE(err.Is(ErrInvalidGraph()));
  EXPECT_EQ(out.Info, info);
  EXPECT_EQ(out.Graph, "a -> b");
  EXPECT_EQ(out.ValidationMessages, (std::vector<std::string>{"loop at a", "b unknown"}));
  control::PipelineSaveRequest save =
      responder_->Last<control::PipelineSaveRequest>("pipeline.save");
  EXPECT_EQ(save.Info, info);
  EXPECT_EQ(save.Graph, "a -> b");

  // Here validity comes from the reply's IsValid flag, not from the messages: false with an empty
  // list is still an error. The text is a fixed heading followed by the messages joined with "\n*
  // ", so two messages give two starred lines and none leaves a lone star.
  const struct {
    bool valid;
    std::vector<std::string> messages;
    std::string error;
  } cases[] = {
      {true, {}, ""},
      {false, {}, "Graph Validation error: \n* "},
      {false, {"loop at a", "b unknown"}, "Graph Validation error: \n* loop at a\n* b unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    control::PipelineSetStatusReply reply;
    reply.Info = info;
    reply.IsValid = c.valid;
    reply.ValidationMessages = c.messages;
    responder_->Reply("pipeline.setstatus", reply);
    api::PipelineInfo got;
    err = admin_.PipelineSetStatus(info, got);
    // An error that is not set has an empty text, so this one comparison covers the valid case as
    // well.
    EXPECT_EQ(err.Text(), c.error);
    EXPECT_EQ(got, info);  // kept with the error
    if (err) {
      // The messages also travel as a typed detail of the error, so callers need not parse the
      // text. Detail gives a null pointer when the type is absent, hence the assertion before it
      // is dereferenced.
      ASSERT_NE(err.Detail<ValidationMessagesList>(), nullptr);
      EXPECT_EQ(err.Detail<ValidationMessagesList>()->messages, c.messages);
    }
  }
  // The request is the pipeline info itself, without a wrapping request message as in the save.
  EXPECT_EQ(responder_->Last<api::PipelineInfo>("pipeline.setstatus"), info);

  api::StringReply graph;
  graph.Value = "x -> y";
  responder_->Reply("pipeline.getgraph", graph);
  base::Result<std::string> text = admin_.PipelineGet(info);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "x -> y");
}

control::LogsPurgeReply Count(int64_t n) {
  control::LogsPurgeReply r;
  r.Count = n;
  return r;
}

control::TaskProgress Progress(uint32_t p, uint32_t max) {
  control::TaskProgress t;
  t.Message = "working";
  t.Progression = p;
  t.MaxProgression = max;
  return t;
}

TEST_F(AdminTest, StreamsAreCollectedOnTheCallersThread) {
  // The last count, not a sum; none at all is 0.
  const Bytes daemon_error{0x00, 0x08, 0x01, 0x12, 0x04, 'g', 'o', 'n', 'e'};
  const struct {
    std::vector<int64_t> counts;
    std::optional<Bytes> end;
    int64_t result;
    std::string error;
  } purges[] = {
      {{5, 7, 2}, std::nullopt, 2, ""},
      {{}, std::nullopt, 0, ""},
      {{5, 7}, daemon_error, 7, "SERVER error: gone"},
  };
  for (const auto& c : purges) {
    std::vector<control::LogsPurgeReply> items;
    for (int64_t n : c.counts) items.push_back(Count(n));
    responder_->Stream("logs.purge", items, c.end);
    // Starts at a value no case expects, so the 0 for an empty stream must have been written by
    // the operation.
    int64_t count = -1;
    base::Error err = admin_.LogsPurge({}, base::TimePoint::FromUnix(1500000000), count);
    EXPECT_EQ(err.Text(), c.error);
    EXPECT_EQ(count, c.result);
  }
  EXPECT_EQ(responder_->Last<control::LogsPurgeRequest>("logs.purge").Before,
            base::TimePoint::FromUnix(1500000000));

  // Every record of every reply, in order, also those before a failure.
  auto pm = [](std::vector<api::UUID> ids) {
    control::PMProcessQueryReply r;
    std::vector<api::PMProcess> list(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) list[i].Process.ID = ids[i];
    r.PMProcessList = std::move(list);
    return r;
  };
  // Two replies of 2 and 3 records flatten to A, B, B, A, A. Index 2 is therefore the first record
  // of the second reply, kB, and index 4 the last, kA; the failing last frame must not discard any
  // of the five.
  responder_->Stream("pm.query", std::vector{pm({kA, kB}), pm({kB, kA, kA})}, daemon_error);
  std::vector<api::PMProcess> processes;
  base::Error err = admin_.PMProcessQuery({}, api::LogLevel::ERROR, true, {kA}, false, processes);
  EXPECT_EQ(err.Text(), "SERVER error: gone");
  ASSERT_EQ(processes.size(), 5u);
  EXPECT_EQ(processes[2].Process.ID, kB);
  EXPECT_EQ(processes[4].Process.ID, kA);
  control::PMProcessQueryRequest query =
      responder_->Last<control::PMProcessQueryRequest>("pm.query");
  EXPECT_EQ(query.Level, api::LogLevel::ERROR);
  EXPECT_TRUE(query.IncludeClosed);
  EXPECT_EQ(query.ProcessIDs, std::vector<api::UUID>{kA});
  EXPECT_FALSE(query.ReturnLogs);

  // Progress: the callback gets the numbers; without one the stream is still read to its end.
  responder_->Stream("envelope.purge", std::vector{Progress(1, 2), Progress(2, 2)});
  // Filled by the callback without a lock and read right after the call returns, which is sound
  // only because the callbacks run on this thread before the return.
  std::vector<uint32_t> envelope;
  EXPECT_FALSE(admin_.EnvelopePurge({}, [&](uint32_t p) { envelope.push_back(p); }));
  EXPECT_EQ(envelope, (std::vector<uint32_t>{1, 2}));
  // Receives the same two progress replies, since the script is still in place. A null callback
  // must be accepted and the stream still end without an error.
  EXPECT_FALSE(admin_.EnvelopePurge({}, nullptr));
  responder_->Stream("process.purge", std::vector{Progress(3, 9)});
  std::vector<std::pair<uint32_t, uint32_t>> process;
  // This callback gets the maximum as well as the current step, while the envelope purge passes on
  // the step alone.
  EXPECT_FALSE(admin_.ProcessPurge({}, {kA, kB}, [&](uint32_t p, uint32_t m) {
    process.push_back({p, m});
  }));
  EXPECT_EQ(process, (std::vector<std::pair<uint32_t, uint32_t>>{{3, 9}}));
  EXPECT_FALSE(admin_.ProcessPurge({}, {}, nullptr));
}

TEST_F(AdminTest, RequestsAsSent) {
  // An empty delete list is still sent.
  responder_->Reply("actor.delete", Actors({}));
  EXPECT_FALSE(admin_.ActorDelete({}));
  EXPECT_TRUE(responder_->Last<control::ActorRequest>("actor.delete").ActorList.empty());
  EXPECT_FALSE(admin_.ActorDelete({kB, kA}));
  control::ActorRequest del = responder_->Last<control::ActorRequest>("actor.delete");
  ASSERT_EQ(del.ActorList.size(), 2u);
  // Each record carries the identifier with an empty name, in the order the caller gave them.
  EXPECT_EQ(del.ActorList[0], NamedActor(kB, ""));
  EXPECT_EQ(del.ActorList[1], NamedActor(kA, ""));

  // An export asks for nothing but the processes.
  control::ProcessExportReply exported;
  exported.ProcessList = std::vector<std::string>{"p1", "p2"};
  responder_->Reply("process.export", exported);
  base::Result<std::vector<std::string>> list = admin_.ProcessExport({kA});
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(*list, (std::vector<std::string>{"p1", "p2"}));
  // Comparing the whole message makes a request with any other option switched on fail.
  control::ProcessExportRequest expected;
  expected.ProcessIDs = std::vector<api::UUID>{kA};
  EXPECT_EQ(responder_->Last<control::ProcessExportRequest>("process.export"), expected);

  // A Void reply carries no data, so success here means only that an answer arrived and was not an
  // error.
  responder_->Reply("process.control", api::nrpc::Void{});
  EXPECT_FALSE(admin_.ProcessControl(kB, control::ProcessControlRequest_Command::PAUSE));
  control::ProcessControlRequest command =
      responder_->Last<control::ProcessControlRequest>("process.control");
  EXPECT_EQ(command.ProcessID, kB);
  EXPECT_EQ(command.Command, control::ProcessControlRequest_Command::PAUSE);

  responder_->Reply("pm.setstatus", api::nrpc::Void{});
  EXPECT_FALSE(admin_.PMProcessSetStatus(kA, api::PMProcess_Status::CLOSED, "done"));
  control::PMProcessSetStatusRequest status =
      responder_->Last<control::PMProcessSetStatusRequest>("pm.setstatus");
  EXPECT_EQ(status.Status, api::PMProcess_Status::CLOSED);
  EXPECT_EQ(status.Comment, "done");

  responder_->Reply("account.delete", api::nrpc::Void{});
  EXPECT_FALSE(admin_.AccountDelete(kA));
  EXPECT_EQ(responder_->Last<control::AccountIDRequest>("account.delete").AccountID, kA);
}

TEST_F(AdminTest, ErrorsPassThroughAndNoConnectionIsAnError) {
  // The daemon's error comes back unchanged.
  responder_->Stream<control::ProcessQueryReply>("process.query", {},
                                                 Bytes{0x00, 0x12, 0x02, 'n', 'o'});
  int calls = 0;
  base::Error err =
      admin_.ProcessQuery({}, api::ProcessFilter{}, [&](std::vector<api::Process>) { ++calls; });
  EXPECT_EQ(err.Text(), "CLIENT error: no");
  // With no records before the error, the callback must not be called, not even with an empty
  // list.
  EXPECT_EQ(calls, 0);

  // Before the first connection there is no facade: every operation says so, nothing is sent.
  facade_ = nullptr;
  // Taken after the failed query above, so the check at the end covers the calls without a facade
  // and the one with the partial facade.
  const int sent = responder_->Count();
  int64_t count = 0;
  std::vector<api::PMProcess> pms;
  api::PipelineInfo info;
  EXPECT_TRUE(admin_.AccountList().error().Is(ErrNotConnected()));
  EXPECT_TRUE(admin_.ActorAccept(kA).error().Is(ErrNotConnected()));
  EXPECT_TRUE(admin_.LogsPurge({}, {}, count).Is(ErrNotConnected()));
  EXPECT_TRUE(admin_.PMProcessQuery({}, {}, false, {}, false, pms).Is(ErrNotConnected()));
  EXPECT_TRUE(admin_.PipelineSetStatus(info, info).Is(ErrNotConnected()));
  // A facade without the service it needs is no better.
  auto partial = std::make_shared<control::Client>(std::make_shared<api::NatsConn>(conn_));
  partial->Logs.reset();
  facade_ = partial;
  EXPECT_TRUE(admin_.LogsPurge({}, {}, count).Is(ErrNotConnected()));
  EXPECT_EQ(responder_->Count(), sent);
}

// The same operations against the stand-in daemon's canned control answers.
class AdminStandInTest : public testutils::NatsServerFixture {
 protected:
  void SetUp() override {
    control::Init();
    NatsServerFixture::SetUp();
    if (HasFatalFailure()) return;
    // The daemon and the client get separate connections, so requests and replies pass through the
    // server between them.
    daemon_conn_ = Connect();
    std::shared_ptr<natsio::Connection> conn = Connect();
    ASSERT_TRUE(daemon_conn_ && conn);
    // The same timing goes to the daemon and to the client facade, so both sides work with the
    // same 50ms heartbeat period.
    api::RpcTiming timing;
    timing.heartbeat_period = 50ms;
    auto d = fakebus::Daemon::Start(daemon_conn_, {.timing = timing});
    // Checked before the result is moved from, since there is no daemon to take when the start
    // failed.
    ASSERT_TRUE(d.ok()) << d.error().Text();
    daemon_ = std::move(*d);
    auto facade = std::make_shared<control::Client>(std::make_shared<api::NatsConn>(conn), timing);
    facade->SetTimeout(2s);
    facade_ = facade;
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so the daemon may not exist.
    // It is stopped while the server is still up.
    if (daemon_) daemon_->Stop();
    NatsServerFixture::TearDown();
  }

  std::shared_ptr<natsio::Connection> daemon_conn_;
  // Declared after the connection it was started with, so it is destroyed before this fixture lets
  // go of that connection.
  std::unique_ptr<fakebus::Daemon> daemon_;
  std::shared_ptr<const control::Client> facade_;
  Admin admin_{[this] { return facade_; }};
};

TEST_F(AdminStandInTest, AccountsAndActors) {
  api::Account alice;
  alice.ID = kA;
  alice.Name = "alice";
  alice.CSR = tools::EncodePEM("CERTIFICATE REQUEST", "alice's request");
  api::Account bob;
  bob.ID = kB;
  bob.Name = "bob";
  // Added before alice on purpose: the expected list has alice first, so the order of the answer
  // does not follow the order of adding.
  daemon_->AddAccount(bob);
  daemon_->AddAccount(alice);
  base::Result<std::vector<api::Account>> list = admin_.AccountList();
  ASSERT_TRUE(list.ok()) << list.error().Text();
  EXPECT_EQ(*list, (std::vector<api::Account>{alice, bob}));
  base::Result<api::Account> found = admin_.AccountFind(tools::GetCSRHash(alice.CSR, true));
  ASSERT_TRUE(found.ok()) << found.error().Text();
  EXPECT_EQ(found->Name, "alice");
  // One request comes from AccountList and one from AccountFind, which shows that a find fetches
  // the list anew.
  EXPECT_EQ(daemon_->calls().Count(fakebus::Route::kAccountList), 2u);

  // The name "two" appears once under kA and once under kB with another identifier, so searching
  // for it is ambiguous across both sets. kB as search text is the identifier of the actor "two"
  // in the first set, and matches that one alone.
  daemon_->SetActors(kA, {NamedActor(kA, "one"), NamedActor(kB, "two")});
  daemon_->SetActors(
      kB, {NamedActor(api::MustUUIDFromString("3f2b8c1e-0000-4000-8000-00000000000c"), "two")});
  const struct {
    std::string text;
    std::string name;  // empty: the error
    std::string error;
  } cases[] = {
      {"3f2b8c1e-0000-4000-8000-00000000000b", "two", ""},
      {"one", "one", ""},
      {"two", "", "received multiple actors for two"},
      {"three", "", "Not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    base::Result<api::Actor> actor = admin_.ActorFind(c.text);
    if (c.name.empty()) {
      ASSERT_FALSE(actor.ok());
      EXPECT_EQ(actor.error().Text(), c.error);
    } else {
      ASSERT_TRUE(actor.ok()) << actor.error().Text();
      EXPECT_EQ(actor->Name, c.name);
    }
  }
}

TEST_F(AdminStandInTest, PipelineSaveAndEnvelopePurge) {
  // Sent without an identifier; the nonzero one checked in `out` below is therefore supplied by
  // the daemon's answer.
  api::PipelineInfo info;
  info.Name = "pipe";
  daemon_->SetGraphValidation({"node b is not connected"});
  PipelineSaveResult out;
  base::Error err = admin_.PipelineSave(info, "a b", out);
  EXPECT_TRUE(err.Is(ErrInvalidGraph()));
  EXPECT_FALSE(out.Info.ID.IsZero());
  EXPECT_EQ(out.Info.Name, "pipe");
  EXPECT_EQ(out.Graph, "a b");
  EXPECT_EQ(out.ValidationMessages, std::vector<std::string>{"node b is not connected"});
  daemon_->SetGraphValidation({});
  // Reuses `out`, which still holds the message of the failed save, so the empty list that follows
  // shows that old results are overwritten.
  EXPECT_FALSE(admin_.PipelineSave(info, "a -> b", out));
  EXPECT_TRUE(out.ValidationMessages.empty());

  std::vector<uint32_t> progress;
  err = admin_.EnvelopePurge({}, [&](uint32_t p) { progress.push_back(p); });
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(progress, (std::vector<uint32_t>{1, 2, 3}));
  // With no steps the stream ends without a progress reply. That is a success, and the callback is
  // not called; the vector is cleared first so that the earlier 1, 2, 3 cannot hide this.
  daemon_->SetPurgeSteps(0);
  progress.clear();
  EXPECT_FALSE(admin_.EnvelopePurge({}, [&](uint32_t p) { progress.push_back(p); }));
  EXPECT_TRUE(progress.empty());

  // A control method the stand-in does not play is refused, not left unanswered.
  int64_t count = -1;
  EXPECT_EQ(admin_.LogsPurge({}, {}, count).Text(),
            "CLIENT error: unknown subject: vesk.default.control.logs.purge");
}

}  // namespace
}  // namespace vesk
