// SIP over TLS beside UDP in the libre engine: the refusals of bad TLS
// files (TLS off, UDP answering), a call over TLS from INVITE to BYE with
// media, connections that misbehave while a call goes on, and registration
// with digest authentication over TLS.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "support/process.h"
#include "tests/support/media_peer.h"
#include "tests/support/sip_engine_support.h"
#include "tests/support/sip_tls_client.h"
#include "tests/support/tls_files.h"

namespace sm::test {
namespace {

namespace fs = std::filesystem;

std::string RandomAudio(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() % 0xFF);  // never the 0xFF of silence
  return s;
}

std::vector<std::string> LogLines(const fs::path& log, const std::string& part) {
  std::vector<std::string> out;
  std::istringstream in(ReadBytes(log));
  for (std::string line; std::getline(in, line);)
    if (line.find(part) != std::string::npos) out.push_back(line);
  return out;
}

// The log lines with part once at least count of them are written (the
// engine's log writer runs behind), or what there is after 5 s.
std::vector<std::string> WaitLogLines(const fs::path& log, const std::string& part,
                                      size_t count = 1) {
  for (int i = 0; i < 100 && LogLines(log, part).size() < count; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a second one would show now
  return LogLines(log, part);
}

// A TCP socket listening on a free loopback port; closes on destruction.
struct TListener {
  int fd = -1;
  uint16_t port = 0;
  TListener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~TListener() { ::close(fd); }
};

TCertOptions WithKeyMode(unsigned mode) {
  TCertOptions options;
  options.keyMode = mode;
  return options;
}

TCertOptions ValidDays(long from, long to) {
  TCertOptions options;
  options.validFromDays = from;
  options.validToDays = to;
  return options;
}

int RawConnect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True when the server closed the connection within ms.
bool ClosedByPeer(int fd, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  char buf[512];
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
  return false;
}

class SipEngineTls : public ::testing::Test {
 public:  // the cases of a table reach the fixture from their lambdas
  void SetUp() override {
    dir_ = TempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    pair_ = WriteSelfSigned(dir_, "server");
  }
  void TearDown() override {
    engine_->StopServer();
    pump_.reset();
    engine_->ReleaseServer();
    if (!HasFailure()) fs::remove_all(dir_);
  }
  std::map<std::string, std::string> TlsKeys(const std::string& port = "0") const {
    return {{"gtsrv.sip.tls.port", port},
            {"gtsrv.sip.tls.cert", pair_.cert.string()},
            {"gtsrv.sip.tls.key", pair_.key.string()}};
  }
  void Start(const std::map<std::string, std::string>& extra) {
    ConfigureLoopback(*engine_, 4);
    engine_->CFGSetValue("gtsrv.log.level", "4");
    engine_->CFGSetValue("gtsrv.log.filename", Log().string());
    for (const auto& [k, v] : extra) engine_->CFGSetValue(k, v);
    engine_->SetEventHandler(rec_.get());
    ASSERT_EQ(engine_->StartServer(), 0);
    ASSERT_NE(engine_->SipPort(), 0);
    pump_ = std::make_unique<TPump>(*engine_);
  }
  fs::path Log() const { return dir_ / "GTSIP.log"; }
  void AutoAnswer(std::function<void(int chan)> onConnected = {}) {
    rec_->SetOnEvent([this, onConnected](const TEv& e) {
      if (e.kind == "offered") engine_->AnswerCall(e.chan);
      if (e.kind == "connected" && onConnected) onConnected(e.chan);
    });
  }
  // A call over UDP from sipp, answered and hung up by the caller.
  int UdpCall() {
    auto sc = Scenario(dir_, "sip_engine_caller",
                       {{"CODEC", "0"},
                        {"TELPT", "101"},
                        {"MPORT", "[media_port]"},
                        {"MEDIA", "  <pause milliseconds=\"200\"/>\n"}});
    // sipp takes the media port and the one above it.
    const uint16_t media = FreeUdpPort(true);
    uint16_t sip = FreeUdpPort();
    while (sip == media || sip == media + 1) sip = FreeUdpPort();
    return RunSipp("-sf " + sc.string() + " 127.0.0.1:" + std::to_string(engine_->SipPort()) +
                       " -i 127.0.0.1 -p " + std::to_string(sip) + " -mi 127.0.0.1 -mp " +
                       std::to_string(media) + " -m 1",
                   dir_, 30);
  }

  fs::path dir_;
  TTlsPair pair_;
  // Fresh for every case of a table.
  std::unique_ptr<TLibreSipEngine> engine_ = std::make_unique<TLibreSipEngine>();
  std::unique_ptr<TRecorder> rec_ = std::make_unique<TRecorder>();
  std::unique_ptr<TPump> pump_;
};

// Each bad setting leaves TLS off with one log line that names the file (or
// port) and what to do, and UDP still answers a call. No key material or
// password reaches the log.
TEST_F(SipEngineTls, RefusedFilesLeaveTlsOffAndUdpAnswering) {
  struct TCase {
    const char* name;
    std::function<std::map<std::string, std::string>(SipEngineTls&)> keys;
    std::string names;  // the file or port the line must name
    std::string hint;   // what the line must tell
  };
  const std::string password = "pw-Zq81-never-logged";
  TListener busy;
  const std::vector<TCase> cases = {
      {"key readable by others",
       [](SipEngineTls& t) {
         auto p = WriteSelfSigned(t.dir_, "open", WithKeyMode(0644));
         auto k = t.TlsKeys();
         k["gtsrv.sip.tls.cert"] = p.cert.string();
         k["gtsrv.sip.tls.key"] = p.key.string();
         return k;
       },
       "open.key", "chmod 600"},
      {"certificate missing",
       [](SipEngineTls& t) {
         auto k = t.TlsKeys();
         k["gtsrv.sip.tls.cert"] = (t.dir_ / "none.crt").string();
         return k;
       },
       "none.crt", "cannot be read"},
      {"key missing",
       [](SipEngineTls& t) {
         auto k = t.TlsKeys();
         k["gtsrv.sip.tls.key"] = (t.dir_ / "none.key").string();
         return k;
       },
       "none.key", "cannot be read"},
      {"certificate expired",
       [](SipEngineTls& t) {
         auto p = WriteSelfSigned(t.dir_, "old", ValidDays(-60, -1));
         auto k = t.TlsKeys();
         k["gtsrv.sip.tls.cert"] = p.cert.string();
         k["gtsrv.sip.tls.key"] = p.key.string();
         return k;
       },
       "old.crt", "expired"},
      {"certificate not yet valid",
       [](SipEngineTls& t) {
         auto p = WriteSelfSigned(t.dir_, "early", ValidDays(2, 60));
         auto k = t.TlsKeys();
         k["gtsrv.sip.tls.cert"] = p.cert.string();
         k["gtsrv.sip.tls.key"] = p.key.string();
         return k;
       },
       "early.crt", "not valid before"},
      {"key of another certificate",
       [](SipEngineTls& t) {
         auto other = WriteSelfSigned(t.dir_, "other");
         auto k = t.TlsKeys();
         k["gtsrv.sip.tls.key"] = other.key.string();
         return k;
       },
       "other.key", "does not belong"},
      {"key under a password",
       [&password](SipEngineTls& t) {
         auto p = WriteSelfSigned(t.dir_, "locked", {.password = password});
         auto k = t.TlsKeys();
         k["gtsrv.sip.tls.cert"] = p.cert.string();
         k["gtsrv.sip.tls.key"] = p.key.string();
         return k;
       },
       "locked.key", "password"},
      {"CA file not PEM",
       [](SipEngineTls& t) {
         WriteBytes(t.dir_ / "ca.txt", "not a certificate\n");
         auto k = t.TlsKeys();
         k["gtsrv.sip.tls.ca"] = (t.dir_ / "ca.txt").string();
         return k;
       },
       "ca.txt", "no PEM certificate"},
      {"TLS port in use", [&busy](SipEngineTls& t) { return t.TlsKeys(std::to_string(busy.port)); },
       std::to_string(busy.port), "choose a free TLS port"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    dir_ = TempDir("refusal_" + std::to_string(&c - cases.data()));
    pair_ = WriteSelfSigned(dir_, "server");
    engine_ = std::make_unique<TLibreSipEngine>();
    rec_ = std::make_unique<TRecorder>();
    AutoAnswer();
    const auto keys = c.keys(*this);
    Start(keys);
    EXPECT_EQ(engine_->SipTlsPort(), 0);
    EXPECT_EQ(UdpCall(), 0);
    EXPECT_TRUE(rec_->WaitKind("idle"));
    const auto lines = WaitLogLines(Log(), "SIP over TLS off");
    ASSERT_EQ(lines.size(), 1u) << ReadBytes(Log());
    EXPECT_NE(lines[0].find(c.names), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(c.hint), std::string::npos) << lines[0];
    const std::string log = ReadBytes(Log());
    EXPECT_EQ(log.find("PRIVATE KEY"), std::string::npos);
    EXPECT_EQ(log.find(password), std::string::npos);
  }
}

// A call over TLS: answered with the TLS transport in Contact, audio played
// to the caller and recorded from it, ACK and BYE over the connection.
TEST_F(SipEngineTls, CallOverTlsFromInviteToBye) {
  const std::string prompt = RandomAudio(8000, 21);
  WriteBytes(dir_ / "prompt.raw", prompt);
  std::atomic<int> chan{-1};
  AutoAnswer([&](int c) {
    chan.store(c);
    engine_->PlayAudio(c, (dir_ / "prompt.raw").string(), 0);
    engine_->RecordAudio(c, (dir_ / "rec.raw").string(), 0);
  });
  Start(TlsKeys());
  ASSERT_NE(engine_->SipTlsPort(), 0);
  EXPECT_NE(engine_->SipTlsPort(), engine_->SipPort());

  TMediaPeer peer;
  TSipTlsClient caller;
  ASSERT_TRUE(caller.Connect(engine_->SipTlsPort(), pair_.cert.string()));
  auto answer = caller.Invite(PcmuOffer(peer.Port()));
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->Code(), 200) << answer->startLine;
  const std::string contact = answer->Header("Contact", "m");
  EXPECT_NE(contact.find("transport=tls"), std::string::npos) << contact;
  EXPECT_NE(answer->body.find("m=audio "), std::string::npos) << answer->body;
  EXPECT_NE(answer->body.find("RTP/AVP 0"), std::string::npos) << answer->body;
  ASSERT_TRUE(caller.Ack());
  ASSERT_TRUE(rec_->WaitKind("connected"));

  ASSERT_TRUE(rec_->WaitFor([&](auto&) { return peer.HaveSource(); }, 3000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::string spoken = RandomAudio(8000, 22);
  peer.Send(spoken);
  ASSERT_TRUE(rec_->WaitFor([](const std::vector<TEv>& ev) {
    for (auto& e : ev)
      if (e.kind == "audio" && e.a == RES_PLAY) return true;
    return false;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  auto bye = caller.Bye();
  ASSERT_TRUE(bye);
  EXPECT_EQ(bye->Code(), 200);
  ASSERT_TRUE(rec_->WaitKind("idle"));
  EXPECT_NE(peer.Audio(0).find(prompt), std::string::npos) << "the caller did not hear the prompt";
  EXPECT_NE(ReadBytes(dir_ / "rec.raw").find(spoken.substr(0, 4000)), std::string::npos)
      << "the caller's speech was not recorded";
  EXPECT_EQ(WaitLogLines(Log(), "offered over TLS").size(), 1u) << ReadBytes(Log());
}

// The server's hang-up of a TLS call reaches the caller as BYE on its own
// connection; an INVITE over UDP is named so in the log.
TEST_F(SipEngineTls, ServerHangUpComesBackOverTheConnection) {
  std::atomic<int> chan{-1};
  AutoAnswer([&](int c) { chan.store(c); });
  Start(TlsKeys());
  TMediaPeer peer;
  TSipTlsClient caller;
  ASSERT_TRUE(caller.Connect(engine_->SipTlsPort()));
  auto answer = caller.Invite(PcmuOffer(peer.Port()));
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->Code(), 200);
  ASSERT_TRUE(caller.Ack());
  ASSERT_TRUE(rec_->WaitKind("connected"));
  engine_->DropCall(chan.load());
  auto bye = caller.NextRequest();
  ASSERT_TRUE(bye);
  EXPECT_EQ(bye->Method(), "BYE");
  EXPECT_NE(bye->Header("Via", "v").find("SIP/2.0/TLS"), std::string::npos);
  caller.Reply(*bye, 200, "OK");
  ASSERT_TRUE(rec_->WaitKind("idle"));

  EXPECT_EQ(UdpCall(), 0);
  ASSERT_TRUE(rec_->WaitKind("idle", 2));
  EXPECT_EQ(WaitLogLines(Log(), "offered over UDP").size(), 1u);
  EXPECT_EQ(WaitLogLines(Log(), "offered over TLS").size(), 1u);
}

// Garbage, a connection that never starts its handshake and one that stops
// half-way each cost only their own connection: a TLS call in progress
// goes on to its BYE and a new TLS call is answered.
TEST_F(SipEngineTls, MisbehavingConnectionsCostOnlyThemselves) {
  AutoAnswer();
  Start(TlsKeys());
  const uint16_t port = engine_->SipTlsPort();
  TMediaPeer peer;
  TSipTlsClient caller;
  ASSERT_TRUE(caller.Connect(port));
  auto answer = caller.Invite(PcmuOffer(peer.Port()));
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->Code(), 200);
  ASSERT_TRUE(caller.Ack());
  ASSERT_TRUE(rec_->WaitKind("connected"));

  // Not TLS at all: the handshake fails and the server closes.
  const int garbage = RawConnect(port);
  ASSERT_GE(garbage, 0);
  std::string junk(4096, '\0');
  std::mt19937 gen(5);
  for (char& ch : junk) ch = static_cast<char>(gen());
  ::send(garbage, junk.data(), junk.size(), MSG_NOSIGNAL);
  // Connected but silent, and a handshake cut short after its first bytes.
  std::vector<int> idle;
  for (int i = 0; i < 20; ++i) idle.push_back(RawConnect(port));
  const int half = RawConnect(port);
  const unsigned char helloStart[] = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00, 0x01, 0xFC};
  ::send(half, helloStart, sizeof helloStart, MSG_NOSIGNAL);
  // A finished handshake that carries nonsense instead of SIP.
  TSipTlsStream nonsense;
  ASSERT_TRUE(nonsense.Connect(port));
  nonsense.Write(std::string(3000, 'x') + "\r\n\r\n");

  EXPECT_TRUE(ClosedByPeer(garbage, 5000)) << "garbage connection left open";
  // The call in progress is untouched and ends normally.
  auto bye = caller.Bye();
  ASSERT_TRUE(bye);
  EXPECT_EQ(bye->Code(), 200);
  ASSERT_TRUE(rec_->WaitKind("idle"));
  // A new caller is served while the idle connections still hang.
  TSipTlsClient second;
  ASSERT_TRUE(second.Connect(port));
  auto again = second.Invite(PcmuOffer(peer.Port()));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Code(), 200);
  second.Ack();
  ASSERT_TRUE(rec_->WaitKind("connected", 2));
  auto bye2 = second.Bye();
  ASSERT_TRUE(bye2);
  EXPECT_EQ(bye2->Code(), 200);
  EXPECT_EQ(UdpCall(), 0);

  ::close(garbage);
  ::close(half);
  for (int fd : idle)
    if (fd >= 0) ::close(fd);
}

// The SDES offers a caller may make over TLS when media must be encrypted:
// usable keys are answered with our own key in the offer's profile,
// unusable ones and plain offers get 488 with the reason in the log; an
// INVITE without SDP gets our encrypted offer and the caller's key comes
// in the ACK.
TEST_F(SipEngineTls, CryptoOffersWhenEncryptionIsMandatory) {
  AutoAnswer();
  auto keys = TlsKeys();
  keys["gtsrv.sip.srtp.mode"] = "mandatory";
  Start(keys);
  const std::string key = "WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz";  // 30 bytes
  auto offer = [](uint16_t port, const std::string& profile, const std::string& crypto) {
    std::string sdp = PcmuOffer(port);
    sdp.replace(sdp.find("RTP/AVP"), 7, profile);
    return crypto.empty() ? sdp : sdp + "a=crypto:" + crypto + "\r\n";
  };
  struct Case {
    const char* name;
    std::string profile, crypto;
    int code;
    const char* answered;  // in the answer's SDP, or in the log for a refusal
  };
  const Case cases[] = {
      {"SAVP, 80-bit tag", "RTP/SAVP", "1 AES_CM_128_HMAC_SHA1_80 inline:" + key, 200,
       "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:"},
      {"AVP with keys, 32-bit tag", "RTP/AVP", "5 AES_CM_128_HMAC_SHA1_32 inline:" + key, 200,
       "a=crypto:5 AES_CM_128_HMAC_SHA1_32 inline:"},
      {"unknown suite", "RTP/SAVP", "1 F8_128_HMAC_SHA1_80 inline:" + key, 488,
       "no usable a=crypto offered"},
      {"key too short", "RTP/SAVP", "1 AES_CM_128_HMAC_SHA1_80 inline:" + key.substr(0, 32), 488,
       "no usable a=crypto offered"},
      {"plain", "RTP/AVP", "", 488, "plain RTP offered"},
      {"SAVP without keys", "RTP/SAVP", "", 488, "RTP/SAVP offered without a=crypto keys"},
  };
  int calls = 0;
  for (const Case& c : cases) {
    TMediaPeer peer;
    TSipTlsClient caller;
    ASSERT_TRUE(caller.Connect(engine_->SipTlsPort()));
    auto answer = caller.Invite(offer(peer.Port(), c.profile, c.crypto));
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->Code(), c.code) << c.name << "\n" << ReadBytes(Log());
    if (c.code != 200) {
      EXPECT_FALSE(WaitLogLines(Log(), c.answered).empty()) << c.name << "\n" << ReadBytes(Log());
      continue;
    }
    EXPECT_NE(answer->body.find("m=audio "), std::string::npos) << answer->body;
    EXPECT_NE(answer->body.find(" " + c.profile + " 0"), std::string::npos) << answer->body;
    EXPECT_NE(answer->body.find(c.answered), std::string::npos) << c.name << "\n" << answer->body;
    EXPECT_EQ(answer->body.find(key), std::string::npos) << "our key is our own";
    ASSERT_TRUE(caller.Ack());
    ASSERT_TRUE(rec_->WaitKind("connected", ++calls));
    auto bye = caller.Bye();
    ASSERT_TRUE(bye);
    EXPECT_EQ(bye->Code(), 200);
    ASSERT_TRUE(rec_->WaitKind("idle", calls));
  }

  // An INVITE without SDP: our offer is encrypted, the caller answers in the ACK.
  TMediaPeer peer;
  TSipTlsClient late;
  ASSERT_TRUE(late.Connect(engine_->SipTlsPort()));
  auto ours = late.Invite("");
  ASSERT_TRUE(ours);
  ASSERT_EQ(ours->Code(), 200);
  EXPECT_NE(ours->body.find("RTP/SAVP"), std::string::npos) << ours->body;
  EXPECT_NE(ours->body.find("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:"), std::string::npos)
      << ours->body;
  ASSERT_TRUE(late.Ack(offer(peer.Port(), "RTP/SAVP", "1 AES_CM_128_HMAC_SHA1_80 inline:" + key)));
  ASSERT_TRUE(rec_->WaitKind("connected", ++calls));
  auto bye = late.Bye();
  ASSERT_TRUE(bye);
  EXPECT_EQ(bye->Code(), 200);
  ASSERT_TRUE(rec_->WaitKind("idle", calls));
  EXPECT_EQ(WaitLogLines(Log(), " SRTP AES_CM_128_HMAC_SHA1_").size(), 3u) << ReadBytes(Log());
  EXPECT_EQ(ReadBytes(Log()).find(key), std::string::npos) << "a key in the log";
}

// A flood of connections is cut back to the limit, newest first: the call
// in progress keeps its connection and ends normally, the log says what
// happened, and once the flood is over new callers are served.
TEST_F(SipEngineTls, FloodOfConnectionsIsBounded) {
  AutoAnswer();
  auto keys = TlsKeys();
  keys["gtsrv.sip.tls.max.connections"] = "16";
  Start(keys);
  const uint16_t port = engine_->SipTlsPort();
  TMediaPeer peer;
  TSipTlsClient caller;
  ASSERT_TRUE(caller.Connect(port));
  auto answer = caller.Invite(PcmuOffer(peer.Port()));
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->Code(), 200);
  ASSERT_TRUE(caller.Ack());
  ASSERT_TRUE(rec_->WaitKind("connected"));
  // Let the guard see the call's connection before the flood comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));

  std::vector<int> flood;
  // libre listens with a backlog of 5: the kernel holds the rest back and
  // they reach the server a few a second, as a real flood would.
  for (int i = 0; i < 48; ++i) flood.push_back(RawConnect(port));
  ASSERT_TRUE(std::all_of(flood.begin(), flood.end(), [](int fd) { return fd >= 0; }));
  size_t closed = 0;
  ASSERT_TRUE(WaitUntil(
      [&] {
        closed = 0;
        for (int fd : flood) {
          pollfd p{fd, POLLIN, 0};
          char b[64];
          closed += ::poll(&p, 1, 0) > 0 && ::recv(fd, b, sizeof b, MSG_DONTWAIT) <= 0;
        }
        return closed >= flood.size() - 15;
      },
      std::chrono::seconds(30)))
      << closed << " of " << flood.size() << " closed";
  EXPECT_NE(ReadBytes(Log()).find("TLS connections: "), std::string::npos) << ReadBytes(Log());

  auto bye = caller.Bye();
  ASSERT_TRUE(bye) << "the call lost its connection";
  EXPECT_EQ(bye->Code(), 200);
  ASSERT_TRUE(rec_->WaitKind("idle"));
  for (int fd : flood) ::close(fd);

  TSipTlsClient next;
  ASSERT_TRUE(next.Connect(port));
  auto again = next.Invite(PcmuOffer(peer.Port()));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Code(), 200);
  next.Ack();
  ASSERT_TRUE(rec_->WaitKind("connected", 2));
  auto bye2 = next.Bye();
  ASSERT_TRUE(bye2);
  EXPECT_EQ(bye2->Code(), 200);
}

std::string Md5Hex(const std::string& text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), md, &n, EVP_md5(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

// The value of name="..." (or name=token) in a digest header.
std::string DigestParam(const std::string& header, const std::string& name) {
  size_t p = 0;
  while ((p = header.find(name + "=", p)) != std::string::npos) {
    if (p > 0 && std::isalnum(static_cast<unsigned char>(header[p - 1]))) {
      p += name.size();
      continue;
    }
    p += name.size() + 1;
    if (p < header.size() && header[p] == '"')
      return header.substr(p + 1, header.find('"', p + 1) - p - 1);
    return header.substr(p, header.find_first_of(", \r\n", p) - p);
  }
  return {};
}

// A registrar over TLS with its own certificate: challenges the first
// REGISTER and accepts the second when its digest is right.
class TTlsRegistrar {
 public:
  TTlsRegistrar(const TTlsPair& pair, std::string user, std::string password)
      : pair_(pair), user_(std::move(user)), password_(std::move(password)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~TTlsRegistrar() {
    stop_.store(true);
    thread_.join();
  }
  uint16_t Port() const { return listener_.port; }
  int Registered() const { return registered_.load(); }
  int Requests() const { return requests_.load(); }

 private:
  void Run() {
    while (!stop_.load()) {
      pollfd p{listener_.fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int fd = ::accept(listener_.fd, nullptr, nullptr);
      if (fd < 0) continue;
      TSipTlsStream s;
      if (!s.Accept(fd, pair_.cert.string(), pair_.key.string())) continue;
      while (!stop_.load()) {
        auto m = s.Read(200);
        if (!m) {
          if (!s.Open()) break;
          continue;
        }
        if (m->Method() != "REGISTER") continue;
        ++requests_;
        const std::string auth = m->Header("Authorization");
        if (!auth.empty() && Valid(auth)) {
          ++registered_;
          Reply(s, *m, "200 OK", "Contact: " + m->Header("Contact", "m") + ";expires=60\r\n");
        } else {
          Reply(s, *m, "401 Unauthorized",
                "WWW-Authenticate: Digest realm=\"tls.test\", nonce=\"" + nonce_ +
                    "\", qop=\"auth\", algorithm=MD5\r\n");
        }
      }
    }
  }
  bool Valid(const std::string& auth) const {
    if (DigestParam(auth, "username") != user_ || DigestParam(auth, "nonce") != nonce_)
      return false;
    const std::string ha1 = Md5Hex(user_ + ":tls.test:" + password_);
    const std::string ha2 = Md5Hex("REGISTER:" + DigestParam(auth, "uri"));
    const std::string expect =
        Md5Hex(ha1 + ":" + nonce_ + ":" + DigestParam(auth, "nc") + ":" +
               DigestParam(auth, "cnonce") + ":" + DigestParam(auth, "qop") + ":" + ha2);
    return DigestParam(auth, "response") == expect;
  }
  static void Reply(TSipTlsStream& s, const TSipMessage& req, const std::string& status,
                    const std::string& extra) {
    std::string text = "SIP/2.0 " + status + "\r\n";
    for (const auto& [n, v] : req.headers)
      for (const char* h : {"Via", "v", "From", "f", "Call-ID", "i", "CSeq"})
        if (TSipMessage::Same(n, h)) text += n + ": " + v + "\r\n";
    text += "To: " + req.Header("To", "t") + ";tag=reg1\r\n" + extra + "Content-Length: 0\r\n\r\n";
    s.Write(text);
  }

  TTlsPair pair_;
  std::string user_, password_;
  std::string nonce_ = "n" + std::to_string(std::random_device{}());
  TListener listener_;
  std::atomic<bool> stop_{false};
  std::atomic<int> registered_{0}, requests_{0};
  std::thread thread_;
};

// A PBX account whose proxy is "sips:" or names transport=tls registers over
// TLS with digest authentication; with a CA set, a registrar whose
// certificate does not chain to it is refused before any REGISTER.
TEST_F(SipEngineTls, RegistersOverTlsWithDigest) {
  struct TCase {
    const char* name;
    std::string proxyForm;  // %P: the registrar's port
    bool useRegistrarCa;    // CA key: the registrar's own certificate
    bool useOtherCa;        // CA key: an unrelated certificate
    bool registers;
  };
  const std::vector<TCase> cases = {
      {"sips proxy, registrar's CA", "sips:127.0.0.1:%P", true, false, true},
      {"transport=tls proxy, no CA", "127.0.0.1:%P;transport=tls", false, false, true},
      {"sips proxy, unrelated CA", "sips:127.0.0.1:%P", false, true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    dir_ = TempDir("reg_" + std::to_string(&c - cases.data()));
    pair_ = WriteSelfSigned(dir_, "server");
    engine_ = std::make_unique<TLibreSipEngine>();
    rec_ = std::make_unique<TRecorder>();
    const TTlsPair registrarPair = WriteSelfSigned(dir_, "registrar");
    TTlsRegistrar registrar(registrarPair, "2002", "digest-pw-77");
    std::string proxy = c.proxyForm;
    proxy.replace(proxy.find("%P"), 2, std::to_string(registrar.Port()));
    auto keys = TlsKeys();
    if (c.useRegistrarCa) keys["gtsrv.sip.tls.ca"] = registrarPair.cert.string();
    if (c.useOtherCa) keys["gtsrv.sip.tls.ca"] = WriteSelfSigned(dir_, "unrelated").cert.string();
    keys["gtsrv.sip.reg.client.num"] = "1";
    keys["gtsrv.sip.reg1.username"] = "2002";
    keys["gtsrv.sip.reg1.domain"] = "127.0.0.1";
    keys["gtsrv.sip.reg1.proxy"] = proxy;
    keys["gtsrv.sip.reg1.password"] = "digest-pw-77";
    keys["gtsrv.sip.reg1.expire"] = "60";
    keys["gtsrv.sip.reg1.register"] = "1";
    Start(keys);
    ASSERT_NE(engine_->SipTlsPort(), 0) << ReadBytes(Log());
    ASSERT_TRUE(rec_->WaitKind("reg", 1, 15000));
    const auto reg = rec_->OfKind("reg");
    EXPECT_EQ(reg[0].chan, 0);
    EXPECT_EQ(reg[0].b, c.registers ? 1 : 0) << ReadBytes(Log());
    EXPECT_EQ(registrar.Registered(), c.registers ? 1 : 0);
    if (!c.registers) {
      EXPECT_EQ(registrar.Requests(), 0);
    }
    WaitLogLines(Log(), "Registration 1 2002@127.0.0.1:", 1);
    EXPECT_EQ(ReadBytes(Log()).find("digest-pw-77"), std::string::npos);
  }
}

}  // namespace
}  // namespace sm::test
