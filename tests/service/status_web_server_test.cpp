// The status page's web server against real sockets: its three pages and
// nothing else, the password, and clients that are slow, greedy or
// hostile, each of which may cost only its own connection.
#include "service/status_web_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "jobdata/table_test_support.h"
#include "util/file_descriptor.h"

namespace sm {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::TRecordingLog;

TStatusSnapshot OneChannel() {
  TStatusSnapshot s;
  s.Server = "voice1";
  s.Status = "Running";
  s.Channels = 1;
  TChannelStatus tile;
  tile.Board.StatusText = "Idle";
  s.Board.push_back(tile);
  return s;
}

class StatusWebServer : public ::testing::Test {
 protected:
  // Serves on a free port of the loopback; false when it did not start.
  bool Serve(TStatusWebSettings settings = {}) {
    settings.Port = 0;
    Server = std::make_unique<TStatusWebServer>(settings, OneChannel, Log);
    return Server->Start();
  }
  httplib::Result Get(const std::string& path, const httplib::Headers& headers = {}) {
    httplib::Client client("127.0.0.1", Server->Port());
    client.set_read_timeout(15, 0);
    return client.Get(path.c_str(), headers);
  }
  // A raw connection to the server.
  std::unique_ptr<TFd> Connect() {
    auto fd = std::make_unique<TFd>(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(Server->Port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd->Get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
  }
  static void Send(const TFd& fd, const std::string& bytes) {
    ::send(fd.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  // What the server sent until it closed the connection (or the wait
  // ended; then `closed` stays false).
  // What the page answers within `wait`; closed tells whether it closed the
  // connection, reset whether it did so with a reset.
  static std::string Answer(const TFd& fd, std::chrono::seconds wait, bool* closed = nullptr,
                            bool* reset = nullptr) {
    std::string answer;
    const auto end = Clock::now() + wait;
    while (Clock::now() < end) {
      pollfd p{fd.Get(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::recv(fd.Get(), buffer, sizeof buffer, 0);
      if (n <= 0) {
        if (closed) *closed = true;
        if (reset) *reset = n < 0 && errno == ECONNRESET;
        break;
      }
      answer.append(buffer, static_cast<size_t>(n));
    }
    return answer;
  }

  TRecordingLog Log;
  std::unique_ptr<TStatusWebServer> Server;
};

TEST_F(StatusWebServer, ServesThePageTheJsonAndTheMetricsAndNothingElse) {
  ASSERT_TRUE(Serve());
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* type;  // start of Content-Type, "" for any
  } cases[] = {
      {"GET", "/", 200, "text/html"},
      {"GET", "/status.json", 200, "application/json"},
      {"GET", "/metrics", 200, "text/plain; version=0.0.4"},
      {"GET", "/status.json?x=1", 200, "application/json"},
      {"HEAD", "/metrics", 200, "text/plain"},
      {"GET", "/nothing", 404, "text/plain"},
      {"GET", "/../../etc/passwd", 404, ""},
      {"GET", "/index.html", 404, ""},
      {"POST", "/", 405, "text/plain"},
      {"PUT", "/status.json", 405, ""},
      {"DELETE", "/metrics", 405, ""},
  };
  httplib::Client client("127.0.0.1", Server->Port());
  for (const Case& c : cases) {
    httplib::Request request;
    request.method = c.method;
    request.path = c.path;
    const httplib::Result result = client.send(request);
    ASSERT_TRUE(result) << c.method << " " << c.path;
    EXPECT_EQ(result->status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(result->get_header_value("Content-Type").rfind(c.type, 0), 0u)
        << c.method << " " << c.path << ": " << result->get_header_value("Content-Type");
    // No page may load anything from elsewhere or be cached by a proxy.
    EXPECT_EQ(result->get_header_value("Cache-Control"), "no-store");
    // Only the page's own script runs (it is allowed by its hash; the page
    // tests see it run): markup from the data could not.
    const std::string policy = result->get_header_value("Content-Security-Policy");
    EXPECT_EQ(policy.rfind("default-src 'none'; script-src 'sha256-", 0), 0u) << policy;
    EXPECT_EQ(policy.find("script-src 'unsafe-inline'"), std::string::npos) << policy;
  }
  const httplib::Result json = Get("/status.json");
  ASSERT_TRUE(json);
  EXPECT_EQ(json->body.rfind("{\"server\":\"voice1\",\"status\":\"Running\"", 0), 0u) << json->body;
}

// However many requests come, the data module is asked for a snapshot a
// few times a second: a flood of requests cannot crowd its locks.
TEST_F(StatusWebServer, AFloodOfRequestsTakesTheSnapshotAFewTimesASecond) {
  std::atomic<int> taken{0};
  TStatusWebServer server(
      {0, "127.0.0.1", "", "", 250ms},
      [&] {
        ++taken;
        return OneChannel();
      },
      Log);
  ASSERT_TRUE(server.Start());
  httplib::Client client("127.0.0.1", server.Port());
  const auto start = Clock::now();
  int answered = 0;
  for (int i = 0; i < 60; ++i) {
    const httplib::Result result = client.Get(i % 2 ? "/metrics" : "/status.json");
    answered += result && result->status == 200 ? 1 : 0;
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  EXPECT_EQ(answered, 60);
  EXPECT_LE(taken.load(), elapsed.count() / 250 + 1) << "in " << elapsed.count() << " ms";
}

TEST_F(StatusWebServer, AskedForAPasswordServesOnlyWithIt) {
  TStatusWebSettings settings;
  settings.User = "admin";
  settings.Password = "s3cret:x";
  ASSERT_TRUE(Serve(settings));
  struct Case {
    const char* authorization;
    int status;
  } cases[] = {
      {"", 401},
      {"Basic YWRtaW46d3Jvbmc=", 401},      // admin:wrong
      {"Basic YWRtaW46czNjcmV0Ong=", 200},  // admin:s3cret:x
      {"Basic YWRtaW46czNjcmV0Ong", 401},   // the same, cut short
      {"Bearer YWRtaW46czNjcmV0Ong=", 401},
  };
  for (const Case& c : cases) {
    httplib::Headers headers;
    if (*c.authorization) headers.emplace("Authorization", c.authorization);
    const httplib::Result result = Get("/metrics", headers);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status) << c.authorization;
    if (c.status == 401) {
      EXPECT_EQ(result->get_header_value("WWW-Authenticate"), "Basic realm=\"Solmerad Server\"");
      EXPECT_EQ(result->body.find("solmerad_"), std::string::npos);
    }
  }
}

TEST_F(StatusWebServer, ABindBeyondThisComputerNeedsAUserAndPassword) {
  struct Case {
    const char* address;
    const char* user;
    const char* password;
    bool served;
  } cases[] = {
      {"127.0.0.1", "", "", true},
      {"localhost", "", "", true},
      {"0.0.0.0", "", "", false},
      {"0.0.0.0", "admin", "", false},
      {"0.0.0.0", "admin", "pw", true},
      // Only what the text resolves to counts, not how it begins.
      {"127.0.0.1.example.invalid", "", "", false},
  };
  for (const Case& c : cases) {
    TRecordingLog log;
    TStatusWebServer server({0, c.address, c.user, c.password}, OneChannel, log);
    EXPECT_EQ(server.Start(), c.served) << c.address << " " << c.user;
    if (!c.served) {
      EXPECT_TRUE(log.Contains(std::string("ERROR Status page: ADDRESS=") + c.address +
                               " reaches beyond this computer"))
          << c.address;
    }
  }
  TRecordingLog log;
  TStatusWebServer server({0, "not an address", "", ""}, OneChannel, log);
  EXPECT_FALSE(server.Start());
  EXPECT_TRUE(log.Contains("ERROR Status page: ADDRESS=not an address reaches beyond"));
}

TEST_F(StatusWebServer, APortInUseIsLoggedAndTheServerGoesOn) {
  ASSERT_TRUE(Serve());
  TRecordingLog log;
  TStatusWebServer second({Server->Port(), "127.0.0.1", "", ""}, OneChannel, log);
  EXPECT_FALSE(second.Start());
  EXPECT_TRUE(log.Contains("ERROR Status page: cannot listen on 127.0.0.1 port " +
                           std::to_string(Server->Port()) + ": Address already in use"));
  const httplib::Result result = Get("/metrics");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
}

TEST_F(StatusWebServer, OversizedRequestsAreRefused) {
  ASSERT_TRUE(Serve());
  std::string bigHeaders = "GET /metrics HTTP/1.1\r\nHost: x\r\n";
  for (int i = 0; i < 2000; ++i) bigHeaders += "X-Filler-" + std::to_string(i) + ": aaaaaaaaaa\r\n";
  bigHeaders += "\r\n";
  const std::string longLine =
      "GET /metrics HTTP/1.1\r\nX-Long: " + std::string(64 * 1024, 'a') + "\r\n\r\n";
  const std::string longPath = "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n";
  const std::string bigBody =
      "POST / HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, 'b');
  for (const std::string* request :
       std::initializer_list<const std::string*>{&bigHeaders, &longLine, &longPath, &bigBody}) {
    const auto fd = Connect();
    Send(*fd, *request);
    bool closed = false;
    const std::string answer = Answer(*fd, 15s, &closed);
    EXPECT_TRUE(closed) << request->substr(0, 40);
    EXPECT_EQ(answer.find("200 OK"), std::string::npos) << request->substr(0, 40) << answer;
    EXPECT_EQ(answer.find("solmerad_up"), std::string::npos);
  }
  const httplib::Result result = Get("/metrics");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
}

// Slow clients hold every connection the page allows: one more is turned
// away at once, each slow one is cut at its deadline, and then the page
// serves again; a stop does not wait for them.
TEST_F(StatusWebServer, SlowClientsCostOnlyTheirOwnConnections) {
  ASSERT_TRUE(Serve());
  std::vector<std::unique_ptr<TFd>> slow;
  for (int i = 0; i < 8; ++i) {
    slow.push_back(Connect());
    Send(*slow.back(), "GET /metrics HTTP/1.1\r\n");  // and never the rest
  }
  std::this_thread::sleep_for(300ms);
  {
    // Several at once: their requests are there before the page turns
    // them away, and a request left unread would make a reset of the close.
    std::vector<std::unique_ptr<TFd>> extra;
    for (int i = 0; i < 5; ++i) {
      extra.push_back(Connect());
      Send(*extra.back(), "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    for (const auto& fd : extra) {
      bool closed = false, reset = false;
      const std::string answer = Answer(*fd, 5s, &closed, &reset);
      EXPECT_TRUE(closed);
      EXPECT_FALSE(reset);
      EXPECT_EQ(answer.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << answer;
    }
  }
  // Trickling keeps a connection no longer than its deadline.
  const auto start = Clock::now();
  std::thread trickle([&] {
    // Beyond the deadline, so that only the deadline can end it.
    for (int i = 0; i < 24; ++i) {
      Send(*slow.front(), "X");
      std::this_thread::sleep_for(500ms);
    }
  });
  for (const auto& fd : slow) {
    bool closed = false;
    Answer(*fd, 20s, &closed);
    EXPECT_TRUE(closed);
  }
  EXPECT_LT(Clock::now() - start, 15s);
  trickle.join();
  const httplib::Result result = Get("/metrics");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);

  for (int i = 0; i < 8; ++i) {
    slow[static_cast<size_t>(i)] = Connect();
    Send(*slow[static_cast<size_t>(i)], "GET / HTTP/1.1\r\n");
  }
  std::this_thread::sleep_for(300ms);
  const auto stopping = Clock::now();
  Server->Stop();
  EXPECT_LT(Clock::now() - stopping, 5s) << "the stop waited for the slow clients";
}

}  // namespace
}  // namespace sm
