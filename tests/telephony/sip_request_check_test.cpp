// Requests the engine must refuse before a call is taken, sent as raw SIP
// over loopback UDP to the real engine: each refusal's response code and
// headers, and that no channel was offered for it. Then the torture
// messages of RFC 4475 (seeds of the SIP fuzz target), each with the
// answer a user agent server owes it, a normal call answered between them;
// and a short flood of refused requests that must not cost a normal call.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/sip_engine_support.h"

namespace sm::test {
namespace {

// A caller's UDP socket on the loopback.
class TSipClient {
 public:
  // On a loopback address of its own choosing: 127.0.0.2 is another caller
  // than 127.0.0.1 to the engine.
  explicit TSipClient(const char* ip = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~TSipClient() { ::close(fd_); }
  TSipClient(const TSipClient&) = delete;
  TSipClient& operator=(const TSipClient&) = delete;

  uint16_t Port() const { return port_; }

  void Send(const std::string& text, uint16_t to) const {
    sockaddr_in a = Loopback(to);
    ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }

  // The next datagram within ms, if any.
  std::optional<std::string> Next(int ms) const {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return std::nullopt;
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    return std::string(buf, static_cast<size_t>(n));
  }

  // The first final response within ms (provisional ones are skipped);
  // nothing when none came.
  std::optional<std::string> FinalResponse(int ms) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            end - std::chrono::steady_clock::now())
                                            .count());
      if (left <= 0) return std::nullopt;
      std::optional<std::string> m = Next(left);
      if (!m) return std::nullopt;
      if (Code(*m) >= 200) return m;
    }
  }

  static int Code(const std::string& response) {
    if (response.compare(0, 8, "SIP/2.0 ") != 0 || response.size() < 11) return 0;
    return std::atoi(response.substr(8, 3).c_str());
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// "[local_port]" and "[remote_port]" become the caller's and the engine's
// ports, "[len]" the length of what follows the first blank line and
// "[len+1]" one more (as the fuzz target's seeds are written).
std::string Expand(std::string text, uint16_t local, uint16_t remote) {
  auto replaceAll = [&](const std::string& tag, const std::string& value) {
    for (size_t p; (p = text.find(tag)) != std::string::npos;) text.replace(p, tag.size(), value);
  };
  replaceAll("[local_port]", std::to_string(local));
  replaceAll("[remote_port]", std::to_string(remote));
  std::vector<std::pair<size_t, int>> lengths;
  for (const char* tag : {"[len]", "[len+1]"}) {
    for (size_t p; (p = text.find(tag)) != std::string::npos;) {
      text.erase(p, std::strlen(tag));
      lengths.emplace_back(p, tag[4] == '+' ? 1 : 0);
    }
  }
  const size_t body = text.find("\r\n\r\n");
  size_t bodyLen = body == std::string::npos ? 0 : text.size() - body - 4;
  // Inserting the digits before the body does not change its length.
  std::sort(lengths.rbegin(), lengths.rend());
  for (auto [pos, extra] : lengths) text.insert(pos, std::to_string(bodyLen + extra));
  return text;
}

// A request as header lines, to spoil one at a time.
struct TRequest {
  std::string startLine;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  void Set(const std::string& name, const std::string& value) {
    for (auto& h : headers)
      if (h.first == name) {
        h.second = value;
        return;
      }
    headers.emplace_back(name, value);
  }
  void Add(const std::string& name, const std::string& value) { headers.emplace_back(name, value); }
  void Remove(const std::string& name) {
    std::erase_if(headers, [&](const auto& h) { return h.first == name; });
  }
  std::string Text() const {
    std::string t = startLine + "\r\n";
    for (const auto& [n, v] : headers) t += n + ": " + v + "\r\n";
    return t + "\r\n" + body;
  }
};

const char kAudioOffer[] =
    "v=0\r\no=caller 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 40000 RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\n";

// A well-formed INVITE (with an SDP offer) or OPTIONS from the caller; id
// makes its Call-ID, tag and branch its own.
TRequest Base(const std::string& method, const std::string& id) {
  TRequest r;
  r.startLine = method + " sip:500@127.0.0.1:[remote_port] SIP/2.0";
  r.headers = {{"Via", "SIP/2.0/UDP 127.0.0.1:[local_port];branch=z9hG4bK-" + id},
               {"Max-Forwards", "70"},
               {"From", "\"Author\" <sip:4711@127.0.0.1>;tag=" + id},
               {"To", "<sip:500@127.0.0.1>"},
               {"Call-ID", id + "@127.0.0.1"},
               {"CSeq", "1 " + method},
               {"Contact", "<sip:4711@127.0.0.1:[local_port]>"}};
  if (method == "INVITE") {
    r.headers.emplace_back("Content-Type", "application/sdp");
    r.body = kAudioOffer;
  }
  r.headers.emplace_back("Content-Length", "[len]");
  return r;
}

class SipRequestChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = TempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    ConfigureLoopback(engine_, 4);
    Configure();
    engine_.CFGSetValue("gtsrv.log.filename", (dir_ / "engine.log").string());
    engine_.CFGSetValue("gtsrv.log.level", "4");
    engine_.SetEventHandler(&rec_);
    // The channel's side: an offered call is refused at once, so that
    // the channels stay free and each offer is seen as a 480.
    rec_.SetOnEvent([this](const TEv& e) {
      if (e.kind == "offered") engine_.DropCall(e.chan);
    });
    ASSERT_EQ(engine_.StartServer(), 0);
    port_ = engine_.SipPort();
    pump_ = std::make_unique<TPump>(engine_);
  }
  void TearDown() override {
    pump_.reset();
    engine_.StopServer();
    engine_.ReleaseServer();
    std::filesystem::remove_all(dir_);
  }

  virtual void Configure() {}

  size_t Offers() { return rec_.OfKind("offered").size(); }
  // Waits up to two seconds for more than before offers.
  bool OfferedSince(size_t before) {
    return rec_.WaitFor(
        [&](const std::vector<TEv>& ev) {
          return static_cast<size_t>(std::count_if(ev.begin(), ev.end(), [](const TEv& e) {
                   return e.kind == "offered";
                 })) > before;
        },
        2000);
  }

  // Sends text from a fresh caller (stray repeats of earlier answers go to
  // earlier sockets) and returns the final response, if one came.
  std::optional<std::string> Exchange(const std::string& text, int ms = 2000) {
    TSipClient c;
    c.Send(Expand(text, c.Port(), port_), port_);
    return c.FinalResponse(ms);
  }

  // A call from a normal caller is offered to a channel (and refused by it).
  void ExpectNormalCallOffered(const std::string& id) {
    const size_t before = Offers();
    std::optional<std::string> r = Exchange(Base("INVITE", id).Text());
    ASSERT_TRUE(r) << id << ": no answer to a normal call";
    EXPECT_EQ(TSipClient::Code(*r), 480) << id << "\n" << *r;
    EXPECT_TRUE(OfferedSince(before)) << id << ": normal call not offered";
  }

  // No channel is offered anything within a short look (an offer is
  // queued before the response leaves, so one would be seen by now).
  void ExpectNoOffer(size_t before, const std::string& what) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(Offers(), before) << what << ": a channel was offered the call";
  }

  std::filesystem::path dir_;
  TLibreSipEngine engine_;
  TRecorder rec_;
  std::unique_ptr<TPump> pump_;
  uint16_t port_ = 0;
};

constexpr int kOffered = -1;     // taken: offered to a channel (which refuses it, 480)
constexpr int kNotApplied = -2;  // the check does not apply to this method

struct TCheckCase {
  const char* name;
  std::function<void(TRequest&)> spoil;
  int invite;                    // expected final response of the INVITE
  int options;                   // of the OPTIONS
  const char* header = nullptr;  // a header line the refusal must carry
};

TEST_F(SipRequestChecks, EachCheckRefusesWithItsCodeAndNoChannelIsOffered) {
  const TCheckCase cases[] = {
      {"an extension is required", [](TRequest& r) { r.Add("Require", "100rel, x-frobnicate"); },
       420, 420, "Unsupported: 100rel, x-frobnicate\r\n"},
      {"only a proxy's extension is required",
       [](TRequest& r) { r.Add("Proxy-Require", "x-frobnicate"); }, kOffered, 200},
      {"Request-URI of the tel scheme",
       [](TRequest& r) {
         r.startLine.replace(r.startLine.find("sip:"),
                             r.startLine.find(" SIP/2.0") - r.startLine.find("sip:"),
                             "tel:+4930123456");
       },
       416, 416},
      {"Request-URI of the sips scheme",
       [](TRequest& r) { r.startLine.replace(r.startLine.find("sip:"), 4, "sips:"); }, kOffered,
       200},
      {"CSeq names another method", [](TRequest& r) { r.Set("CSeq", "1 BYE"); }, 400, 400},
      {"CSeq number beyond 2**31",
       [](TRequest& r) {
         const std::string m = r.startLine.substr(0, r.startLine.find(' '));
         r.Set("CSeq", "2147483648 " + m);
       },
       400, 400},
      {"two different Content-Length values", [](TRequest& r) { r.Add("Content-Length", "3"); },
       400, 400},
      {"the same Content-Length twice", [](TRequest& r) { r.Add("Content-Length", "[len]"); },
       kOffered, 200},
      {"Content-Length one beyond the datagram",
       [](TRequest& r) { r.Set("Content-Length", "[len+1]"); }, 400, 400},
      {"negative Content-Length", [](TRequest& r) { r.Set("Content-Length", "-1"); }, 400, 400},
      {"no Call-ID", [](TRequest& r) { r.Remove("Call-ID"); }, 400, 400},
      {"no From", [](TRequest& r) { r.Remove("From"); }, 400, 400},
      {"no To", [](TRequest& r) { r.Remove("To"); }, 400, 400},
      {"no CSeq", [](TRequest& r) { r.Remove("CSeq"); }, 400, 400},
      {"two To headers", [](TRequest& r) { r.Add("To", "<sip:501@127.0.0.1>"); }, 400, 400},
      {"no Max-Forwards", [](TRequest& r) { r.Remove("Max-Forwards"); }, kOffered, 200},
      {"Max-Forwards 300", [](TRequest& r) { r.Set("Max-Forwards", "300"); }, 400, 400},
      {"no Contact", [](TRequest& r) { r.Remove("Contact"); }, 400, 200},
      {"Accept without SDP", [](TRequest& r) { r.Add("Accept", "text/plain, application/json"); },
       406, 200},
      {"Accept with SDP among others",
       [](TRequest& r) { r.Add("Accept", "text/plain;q=0.5, Application/SDP"); }, kOffered, 200},
      {"display name that is no token",
       [](TRequest& r) { r.Set("From", "Bell, Alexander <sip:4711@127.0.0.1>;tag=x1"); }, 400, 400},
      {"unquoted display name beyond ASCII",
       [](TRequest& r) { r.Set("From", "Dr M\xC3\xBCller <sip:4711@127.0.0.1>;tag=x2"); }, kOffered,
       200},
      {"headers in the Request-URI",
       [](TRequest& r) {
         r.startLine.replace(r.startLine.find(" SIP/2.0"), 0, "?Route=%3Csip:x.example%3E");
       },
       400, 400},
      {"a second Via without branch (an older hop)",
       [](TRequest& r) { r.Add("Via", "SIP/2.0/UDP 192.0.2.7:5060"); }, kOffered, 200},
      {"video stream whose rtpmap has no clock rate",
       [](TRequest& r) {
         if (!r.body.empty()) r.body += "m=video 3227 RTP/AVP 31\r\na=rtpmap:31 LPC\r\n";
       },
       kOffered, kNotApplied},
  };
  ExpectNormalCallOffered("first-normal");
  int serial = 0;
  for (const TCheckCase& c : cases) {
    for (const std::string method : {"INVITE", "OPTIONS"}) {
      const int expected = method == "INVITE" ? c.invite : c.options;
      if (expected == kNotApplied) continue;
      const std::string what = std::string(c.name) + " (" + method + ")";
      TRequest r = Base(method, "check" + std::to_string(++serial));
      c.spoil(r);
      const size_t before = Offers();
      std::optional<std::string> resp = Exchange(r.Text());
      ASSERT_TRUE(resp) << what << ": no answer";
      if (expected == kOffered) {
        EXPECT_EQ(TSipClient::Code(*resp), 480) << what << "\n" << *resp;
        EXPECT_TRUE(OfferedSince(before)) << what << ": not offered";
        continue;
      }
      EXPECT_EQ(TSipClient::Code(*resp), expected) << what << "\n" << *resp;
      if (c.header) {
        EXPECT_NE(resp->find(c.header), std::string::npos) << what << "\n" << *resp;
      }
      ExpectNoOffer(before, what);
    }
  }
  ExpectNormalCallOffered("last-normal");
}

// Methods the engine does not take are refused with what it does take.
TEST_F(SipRequestChecks, MethodsNotTakenAreRefusedWithAllow) {
  const struct {
    const char* method;
    int code;
  } cases[] = {{"FROBNICATE", 501}, {"REGISTER", 405}, {"SUBSCRIBE", 405},
               {"MESSAGE", 405},    {"REFER", 405},    {"UPDATE", 405}};
  for (const auto& c : cases) {
    const size_t before = Offers();
    std::optional<std::string> resp = Exchange(Base(c.method, c.method).Text());
    ASSERT_TRUE(resp) << c.method << ": no answer";
    EXPECT_EQ(TSipClient::Code(*resp), c.code) << c.method << "\n" << *resp;
    EXPECT_NE(resp->find("Allow: INVITE, ACK, BYE, CANCEL, OPTIONS, INFO\r\n"), std::string::npos)
        << c.method << "\n"
        << *resp;
    ExpectNoOffer(before, c.method);
  }
  // An ACK is never answered, whatever it carries.
  TRequest ack = Base("ACK", "ack1");
  ack.Add("Require", "x-frobnicate");
  ack.Set("CSeq", "1 INVITE");
  const size_t before = Offers();
  EXPECT_FALSE(Exchange(ack.Text(), 300)) << "an ACK was answered";
  ExpectNoOffer(before, "ACK");
  ExpectNormalCallOffered("after-methods");
}

// The answer to an offer with audio and a video stream libre cannot read
// takes the audio and declines the video with port 0.
TEST_F(SipRequestChecks, OfferIsJudgedByItsAudioStream) {
  rec_.SetOnEvent([this](const TEv& e) {
    if (e.kind == "offered") engine_.AnswerCall(e.chan);
  });
  TRequest r = Base("INVITE", "video1");
  r.body += "m=video 3227 RTP/AVP 31\r\na=rtpmap:31 LPC\r\n";
  TSipClient c;
  c.Send(Expand(r.Text(), c.Port(), port_), port_);
  std::optional<std::string> resp = c.FinalResponse(3000);
  ASSERT_TRUE(resp) << "no answer";
  ASSERT_EQ(TSipClient::Code(*resp), 200) << *resp;
  EXPECT_NE(resp->find("m=audio "), std::string::npos) << *resp;
  EXPECT_EQ(resp->find("m=audio 0 "), std::string::npos) << *resp;
  EXPECT_NE(resp->find("m=video 0 "), std::string::npos) << *resp;
  EXPECT_NE(resp->find("a=rtpmap:0 PCMU/8000"), std::string::npos) << *resp;
  ASSERT_TRUE(rec_.WaitKind("offered"));
  engine_.DropCall(rec_.OfKind("offered").front().chan);
}

// The RFC 4475 messages as the fuzz target's seeds hold them (an option
// byte, then the message) and what a user agent server answers each.
struct TTortureCase {
  const char* seed;
  std::set<int> codes;  // the final responses allowed; kOffered: taken as a call
  const char* note = "";
};

std::string Seed(const std::string& name) {
  const std::string bytes = ReadBytes(std::filesystem::path(SOLMERAD_SOURCE_DIR) /
                                      "fuzz/telephony/corpus" / ("rfc4475_" + name));
  return bytes.empty() ? bytes : bytes.substr(1);
}

TEST_F(SipRequestChecks, Rfc4475MessagesGetTheUserAgentServersAnswer) {
  // 0: no answer. Responses are not answered; libre's decoder drops the
  // messages named so before any listener sees them.
  const TTortureCase cases[] = {
      // Valid messages.
      {"wsinv", {481}, "its To carries a tag: no such dialog"},
      {"intmeth", {501}},
      {"esc01", {kOffered}},
      {"escnull", {405}, "REGISTER is not taken"},
      {"esc02", {501}, "an unknown method"},
      {"lwsdisp", {200}},
      {"longreq", {kOffered}},
      {"dblreq", {405}, "the REGISTER; the trailing INVITE is not read"},
      {"semiuri", {200}},
      {"transports", {200}},
      {"mpart01", {405}, "MESSAGE is not taken"},
      {"unreason", {0}, "a response"},
      {"noreason", {0}, "a response"},
      // Invalid messages.
      {"badinv01", {0}, "dropped by libre: its Via has no branch"},
      {"clerr", {400}},
      {"ncl", {400}},
      {"scalar02", {400}},
      {"scalarlg", {0}, "a response"},
      {"quotbal", {400}},
      {"ltgtruri", {400}},
      {"lwsruri", {0}, "dropped by libre"},
      {"lwsstart", {0}, "dropped by libre"},
      {"trws", {0}, "dropped by libre"},
      {"escruri", {400}},
      {"baddate", {kOffered, 400}, "the Date field is not read"},
      {"regbadct", {400, 405}},
      {"badaspec", {400}},
      {"baddn", {400}},
      {"badvers", {0}, "dropped by libre: taken for a response"},
      {"mismatch01", {400}},
      {"mismatch02", {400, 501}},
      {"bigcode", {0}, "a response"},
      // Transaction layer.
      {"badbranch", {200}},
      // Application layer.
      {"insuf", {400}},
      {"unkscm", {416}},
      {"novelsc", {416}},
      {"unksm2", {0}, "dropped by libre: its From cannot be read"},
      {"bext01", {420}},
      {"invut", {415}},
      {"regaut01", {405}},
      {"multi01", {400}},
      {"mcl01", {400}},
      {"bcast", {0}, "a response"},
      {"zeromf", {200}},
      {"cparam01", {405}},
      {"cparam02", {405}},
      {"regescrt", {405}},
      {"sdp01", {406}},
      // Backward compatibility.
      {"inv2543", {0}, "dropped by libre: no branch"},
  };
  ExpectNormalCallOffered("torture-first");
  for (const TTortureCase& c : cases) {
    const std::string text = Seed(c.seed);
    ASSERT_FALSE(text.empty()) << c.seed << ": seed missing";
    const size_t before = Offers();
    const bool answerExpected = !c.codes.contains(0);
    std::optional<std::string> resp = Exchange(text, answerExpected ? 2000 : 400);
    const int code = resp ? TSipClient::Code(*resp) : 0;
    const bool offered = code == 480 && c.codes.contains(kOffered);
    if (offered) {
      EXPECT_TRUE(OfferedSince(before)) << c.seed << ": not offered";
    } else {
      EXPECT_TRUE(c.codes.contains(code))
          << c.seed << " (" << c.note << "): answered " << code << "\n"
          << (resp ? *resp : std::string());
      ExpectNoOffer(before, c.seed);
    }
    EXPECT_FALSE(code >= 200 && code < 300 && c.codes.contains(kOffered))
        << c.seed << ": a call answered 2xx without a channel";
    ExpectNormalCallOffered(std::string("after-") + c.seed);
  }
}

// Refused requests from one address at about 1000 a second (a second of
// it here; the ten-second run is the same loop): nothing is offered, and a
// normal call from another caller is taken at once afterwards.
TEST_F(SipRequestChecks, FloodOfRefusedRequestsCostsNoChannel) {
  TSipClient flood;
  const std::vector<std::function<void(TRequest&)>> spoils = {
      [](TRequest& r) { r.Add("Require", "x-frobnicate"); },
      [](TRequest& r) { r.Set("CSeq", "1 BYE"); },
      [](TRequest& r) { r.Add("Content-Length", "3"); },
      [](TRequest& r) { r.Remove("Call-ID"); },
      [](TRequest& r) { r.Add("Accept", "text/plain"); },
      [](TRequest& r) { r.Set("Content-Length", "[len+1]"); },
  };
  const auto start = std::chrono::steady_clock::now();
  int sent = 0;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) {
    TRequest r = Base("INVITE", "flood" + std::to_string(sent));
    spoils[static_cast<size_t>(sent) % spoils.size()](r);
    flood.Send(Expand(r.Text(), flood.Port(), port_), port_);
    ++sent;
    // Paced to about one a millisecond; answers are read and dropped.
    while (flood.Next(0)) {
    }
    std::this_thread::sleep_until(start + std::chrono::milliseconds(sent));
  }
  EXPECT_GE(sent, 500);
  const auto afterFlood = std::chrono::steady_clock::now();
  ExpectNormalCallOffered("after-flood");
  EXPECT_LT(std::chrono::steady_clock::now() - afterFlood, std::chrono::seconds(1));
  EXPECT_EQ(Offers(), 1u) << "a refused request was offered to a channel";
}

}  // namespace
}  // namespace sm::test

namespace sm::test {
namespace {

// Final responses to the INVITEs sent, by code, gathered until count have
// come or ms have passed (repeats of one call's answer count once).
std::map<int, int> FinalCodes(const TSipClient& c, size_t count, int ms,
                              std::vector<std::string>* all = nullptr) {
  std::map<int, int> codes;
  std::set<std::string> seen;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (seen.size() < count && std::chrono::steady_clock::now() < end) {
    std::optional<std::string> m = c.Next(50);
    if (!m || TSipClient::Code(*m) < 200) continue;
    const size_t id = m->find("Call-ID: ");
    const std::string callId = m->substr(id, m->find("\r\n", id) - id);
    if (!seen.insert(callId).second) continue;
    ++codes[TSipClient::Code(*m)];
    if (all) all->push_back(*m);
  }
  return codes;
}

// One address sends INVITEs and never acknowledges the answers: it holds
// at most half the channels, its INVITEs beyond are held back unanswered
// (a trunk's repetition would be taken once its calls are acknowledged) and
// refused busy when repeated still over the limit; a caller from another
// address is answered meanwhile.
TEST_F(SipRequestChecks, UnacknowledgedCallsFromOneAddressLeaveChannelsForOthers) {
  rec_.SetOnEvent([this](const TEv& e) {
    if (e.kind == "offered") engine_.AnswerCall(e.chan);
  });
  TSipClient flood("127.0.0.1");
  constexpr int kInvites = 200;
  std::vector<std::string> invites;
  for (int i = 0; i < kInvites; ++i) {
    invites.push_back(
        Expand(Base("INVITE", "noack" + std::to_string(i)).Text(), flood.Port(), port_));
    flood.Send(invites.back(), port_);
  }
  const auto sent = std::chrono::steady_clock::now();
  std::map<int, int> codes = FinalCodes(flood, kInvites, 1000);
  EXPECT_EQ(codes[200], 2) << "answered for the flooding address";
  EXPECT_EQ(codes.size(), 1u) << "the INVITEs beyond the limit are held back unanswered";

  TSipClient other("127.0.0.2");
  for (int i = 0; i < 2; ++i) {
    other.Send(Expand(Base("INVITE", "other" + std::to_string(i)).Text(), other.Port(), port_),
               port_);
    std::optional<std::string> r = other.FinalResponse(3000);
    ASSERT_TRUE(r) << "the other address got no answer";
    EXPECT_EQ(TSipClient::Code(*r), 200) << *r;
  }
  EXPECT_EQ(Offers(), 4u);

  // A held-back INVITE repeated past the hold, its address still over the
  // limit: busy, to come again when the held calls have timed out.
  std::this_thread::sleep_until(sent + std::chrono::milliseconds(2100));
  flood.Send(invites[100], port_);
  std::vector<std::string> answers;
  codes = FinalCodes(flood, kInvites, 1000, &answers);
  EXPECT_EQ(codes[486], 1);
  for (const std::string& a : answers)
    if (TSipClient::Code(a) == 486) {
      EXPECT_NE(a.find("Call-ID: noack100@"), std::string::npos) << a;
      EXPECT_NE(a.find("Retry-After: 32\r\n"), std::string::npos) << a;
    }
  EXPECT_EQ(Offers(), 4u);
}

class SipInviteRate : public SipRequestChecks {
 protected:
  void Configure() override {
    engine_.CFGSetValue("gtsrv.sip.invite.rate.per.source", "2");
    engine_.CFGSetValue("gtsrv.sip.max.unacked.per.source", "0");
  }
};

// With a rate set, INVITEs from one address beyond it are refused with
// 503 and Retry-After; another address is not held back by them.
TEST_F(SipInviteRate, InvitesBeyondTheRateOfOneAddressAreRefused) {
  TSipClient burst("127.0.0.1");
  constexpr int kInvites = 12;
  for (int i = 0; i < kInvites; ++i)
    burst.Send(Expand(Base("INVITE", "burst" + std::to_string(i)).Text(), burst.Port(), port_),
               port_);
  std::vector<std::string> answers;
  std::map<int, int> codes = FinalCodes(burst, kInvites, 5000, &answers);
  // Two at once (a second's worth), then one each half second.
  EXPECT_GE(codes[480], 2);
  EXPECT_LE(codes[480], 3);
  EXPECT_EQ(codes[480] + codes[503], kInvites);
  for (const std::string& a : answers)
    if (TSipClient::Code(a) == 503) {
      EXPECT_NE(a.find("Retry-After: 1\r\n"), std::string::npos) << a;
      break;
    }
  TSipClient other("127.0.0.2");
  other.Send(Expand(Base("INVITE", "other").Text(), other.Port(), port_), port_);
  std::optional<std::string> r = other.FinalResponse(3000);
  ASSERT_TRUE(r);
  EXPECT_EQ(TSipClient::Code(*r), 480) << "the other address was not offered: " << *r;
}

}  // namespace
}  // namespace sm::test

namespace sm::test {
namespace {

class SipAckTimeout : public SipRequestChecks {
 protected:
  void Configure() override { engine_.CFGSetValue("gtsrv.sip.ack.timeout.ms", "300"); }
};

// Answered calls that are never acknowledged free their channels at the
// ACK timeout (SIP's 32 seconds, shortened here), logged as what it is; the
// address that held them may call again.
TEST_F(SipAckTimeout, UnacknowledgedCallsAreEndedAtTheAckTimeout) {
  rec_.SetOnEvent([this](const TEv& e) {
    if (e.kind == "offered") engine_.AnswerCall(e.chan);
  });
  TSipClient caller;
  std::vector<std::string> invites;
  for (int i = 0; i < 3; ++i) {
    invites.push_back(
        Expand(Base("INVITE", "held" + std::to_string(i)).Text(), caller.Port(), port_));
    caller.Send(invites.back(), port_);
  }
  std::map<int, int> codes = FinalCodes(caller, 3, 1000);
  EXPECT_EQ(codes[200], 2);
  EXPECT_EQ(codes.size(), 1u) << "the third, beyond the limit, is held back";
  ASSERT_TRUE(rec_.WaitKind("idle", 2, 3000)) << "the channels were not freed";
  // The caller repeats the held-back INVITE (as SIP over UDP does): now it
  // is taken.
  TSipClient again;  // a new port; what counts is the address
  again.Send(Expand(Base("INVITE", "held2").Text(), again.Port(), port_), port_);
  std::optional<std::string> r = again.FinalResponse(3000);
  ASSERT_TRUE(r) << "the repeated INVITE got no answer";
  EXPECT_EQ(TSipClient::Code(*r), 200) << *r;
  const std::string log = ReadBytes(dir_ / "engine.log");
  EXPECT_NE(log.find("answered call never acknowledged (no ACK within 300 ms)"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("closed by caller: error 110"), std::string::npos) << log;
}

}  // namespace
}  // namespace sm::test
