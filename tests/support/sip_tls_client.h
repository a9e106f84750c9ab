#pragma once
// SIP over TLS for tests, on OpenSSL (sipp has no TLS): a stream that frames
// SIP messages on one TLS connection (either side), and a caller that sends
// an INVITE with the SDP body the test chooses, returns the final response
// with its SDP, and sends ACK and BYE in the dialog. The test runs RTP from
// its own UDP socket (TMediaPeer) on the port its SDP names.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace sm::test {

struct TSipMessage {
  std::string startLine;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;

  bool IsResponse() const { return startLine.rfind("SIP/2.0 ", 0) == 0; }
  int Code() const { return IsResponse() ? std::atoi(startLine.c_str() + 8) : 0; }
  std::string Method() const {
    return IsResponse() ? std::string() : startLine.substr(0, startLine.find(' '));
  }
  // The first header of that name (case-insensitive, compact forms as well).
  std::string Header(const std::string& name, const std::string& compact = "") const {
    for (const auto& [n, v] : headers)
      if (Same(n, name) || (!compact.empty() && Same(n, compact))) return v;
    return {};
  }
  // The value of ";name=" in a header, up to the next ';' or '>'.
  static std::string Param(const std::string& header, const std::string& name) {
    const std::string key = ";" + name + "=";
    size_t p = header.find(key);
    if (p == std::string::npos) return {};
    p += key.size();
    return header.substr(p, header.find_first_of(";>, \r\n", p) - p);
  }
  static bool Same(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) ==
                    std::tolower(static_cast<unsigned char>(y));
           });
  }
};

// One TLS connection carrying SIP messages; owns the socket.
// An SDP offer of PCMU and telephone events from 127.0.0.1 at mediaPort.
inline std::string PcmuOffer(uint16_t mediaPort) {
  return "v=0\r\no=caller 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
         "m=audio " +
         std::to_string(mediaPort) +
         " RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n"
         "a=fmtp:101 0-15\r\na=ptime:20\r\n";
}

class TSipTlsStream {
 public:
  TSipTlsStream() = default;
  ~TSipTlsStream() { Close(); }
  TSipTlsStream(const TSipTlsStream&) = delete;
  TSipTlsStream& operator=(const TSipTlsStream&) = delete;

  // A client connection to 127.0.0.1:port; with caFile, the server's
  // certificate must verify against it.
  bool Connect(uint16_t port, const std::string& caFile = "") {
    ctx_.reset(SSL_CTX_new(TLS_client_method()));
    if (!ctx_) return false;
    if (!caFile.empty()) {
      if (SSL_CTX_load_verify_locations(ctx_.get(), caFile.c_str(), nullptr) != 1) return false;
      SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
    }
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    ssl_.reset(SSL_new(ctx_.get()));
    SSL_set_fd(ssl_.get(), fd_);
    SetTimeout(5000);
    if (SSL_connect(ssl_.get()) != 1) {
      ERR_clear_error();
      return false;
    }
    return true;
  }
  // The server side of an accepted socket, with our certificate and key.
  bool Accept(int fd, const std::string& certFile, const std::string& keyFile) {
    fd_ = fd;
    ctx_.reset(SSL_CTX_new(TLS_server_method()));
    if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_.get(), certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_.get(), keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
      return false;
    ssl_.reset(SSL_new(ctx_.get()));
    SSL_set_fd(ssl_.get(), fd_);
    SetTimeout(5000);
    if (SSL_accept(ssl_.get()) != 1) {
      ERR_clear_error();
      return false;
    }
    return true;
  }
  void Close() {
    if (ssl_) SSL_shutdown(ssl_.get());
    ssl_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool Write(const std::string& text) {
    return ssl_ && SSL_write(ssl_.get(), text.data(), static_cast<int>(text.size())) ==
                       static_cast<int>(text.size());
  }
  // The next whole message within ms; nothing when the time ran out or the
  // connection closed.
  std::optional<TSipMessage> Read(int ms = 5000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (auto m = Take()) return m;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (!ssl_ || left.count() <= 0) return std::nullopt;
      if (SSL_pending(ssl_.get()) == 0) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      }
      char buf[4096];
      const int n = SSL_read(ssl_.get(), buf, sizeof buf);
      if (n <= 0) {
        const int e = SSL_get_error(ssl_.get(), n);
        ERR_clear_error();
        if (e == SSL_ERROR_WANT_READ) continue;
        return std::nullopt;
      }
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }
  // Our end's address as "ip:port".
  std::string LocalAddress() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    char ip[32] = {};
    ::inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
  }
  bool Open() const { return ssl_ != nullptr; }

 private:
  void SetTimeout(int ms) {
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  std::optional<TSipMessage> Take() {
    // Keep-alive line breaks between messages are skipped.
    while (buffer_.rfind("\r\n", 0) == 0) buffer_.erase(0, 2);
    const size_t end = buffer_.find("\r\n\r\n");
    if (end == std::string::npos) return std::nullopt;
    TSipMessage m;
    size_t pos = buffer_.find("\r\n");
    m.startLine = buffer_.substr(0, pos);
    while (pos < end) {
      const size_t next = buffer_.find("\r\n", pos + 2);
      const std::string line = buffer_.substr(pos + 2, next - pos - 2);
      const size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        std::string name = line.substr(0, colon);
        name.erase(name.find_last_not_of(" \t") + 1);
        m.headers.emplace_back(name, value);
      }
      pos = next;
    }
    const size_t length = static_cast<size_t>(std::atoi(m.Header("Content-Length", "l").c_str()));
    if (buffer_.size() < end + 4 + length) return std::nullopt;
    m.body = buffer_.substr(end + 4, length);
    buffer_.erase(0, end + 4 + length);
    return m;
  }

  struct TCtxFree {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
  };
  struct TSslFree {
    void operator()(SSL* s) const { SSL_free(s); }
  };
  std::unique_ptr<SSL_CTX, TCtxFree> ctx_;
  std::unique_ptr<SSL, TSslFree> ssl_;
  int fd_ = -1;
  std::string buffer_;
};

// A caller over TLS with one dialog at a time.
class TSipTlsClient {
 public:
  bool Connect(uint16_t port, const std::string& caFile = "") {
    port_ = port;
    return stream_.Connect(port, caFile);
  }
  TSipTlsStream& Stream() { return stream_; }

  // Sends an INVITE with the given SDP body (empty: a late offer) and
  // returns the final response; provisional ones are skipped.
  std::optional<TSipMessage> Invite(const std::string& sdp, const std::string& user = "1000") {
    std::mt19937 gen{std::random_device{}()};
    callId_ = "tls" + std::to_string(gen()) + "@127.0.0.1";
    fromTag_ = std::to_string(gen());
    toTag_.clear();
    cseq_ = 1;
    target_ = "sip:" + user + "@127.0.0.1:" + std::to_string(port_) + ";transport=tls";
    inviteBranch_ = Branch(gen);
    std::string req = "INVITE " + target_ + " SIP/2.0\r\n" + Via(inviteBranch_) +
                      "Max-Forwards: 70\r\n" + FromTo() + "Call-ID: " + callId_ +
                      "\r\nCSeq: 1 INVITE\r\n" + ContactHeader() +
                      "Allow: INVITE, ACK, BYE, CANCEL, INFO\r\n";
    if (!sdp.empty()) req += "Content-Type: application/sdp\r\n";
    req += "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    if (!stream_.Write(req)) return std::nullopt;
    for (;;) {
      auto m = stream_.Read(15000);
      if (!m) return std::nullopt;
      if (!m->IsResponse()) {
        Pending.push_back(*m);
        continue;
      }
      if (m->Code() < 200) continue;
      toTag_ = TSipMessage::Param(m->Header("To", "t"), "tag");
      const std::string contact = m->Header("Contact", "m");
      const size_t lt = contact.find('<');
      remoteTarget_ = lt == std::string::npos
                          ? contact
                          : contact.substr(lt + 1, contact.find('>', lt) - lt - 1);
      if (m->Code() >= 300) SendAck(m->Code());
      return m;
    }
  }
  // ACK for the 2xx (a new transaction, to the Contact of the answer).
  bool Ack(const std::string& sdp = "") { return SendAck(200, sdp); }
  // Sends BYE and returns its response.
  std::optional<TSipMessage> Bye() {
    std::mt19937 gen{std::random_device{}()};
    ++cseq_;
    std::string req = "BYE " + remoteTarget_ + " SIP/2.0\r\n" + Via(Branch(gen)) +
                      "Max-Forwards: 70\r\n" + FromTo() + "Call-ID: " + callId_ +
                      "\r\nCSeq: " + std::to_string(cseq_) + " BYE\r\nContent-Length: 0\r\n\r\n";
    if (!stream_.Write(req)) return std::nullopt;
    return NextResponse();
  }
  // The next response, keeping requests that come meanwhile in Pending.
  std::optional<TSipMessage> NextResponse(int ms = 10000) {
    for (;;) {
      auto m = stream_.Read(ms);
      if (!m || m->IsResponse()) return m;
      Pending.push_back(*m);
    }
  }
  // The next request from the server (a BYE, an INFO), from Pending first.
  std::optional<TSipMessage> NextRequest(int ms = 10000) {
    if (!Pending.empty()) {
      TSipMessage m = Pending.front();
      Pending.erase(Pending.begin());
      return m;
    }
    for (;;) {
      auto m = stream_.Read(ms);
      if (!m || !m->IsResponse()) return m;
    }
  }
  // Answers a request of the server with its headers copied.
  bool Reply(const TSipMessage& req, int code, const std::string& reason) {
    std::string text = "SIP/2.0 " + std::to_string(code) + " " + reason + "\r\n";
    for (const auto& [n, v] : req.headers) {
      for (const char* h : {"Via", "v", "From", "f", "To", "t", "Call-ID", "i", "CSeq"})
        if (TSipMessage::Same(n, h)) text += n + ": " + v + "\r\n";
    }
    text += "Content-Length: 0\r\n\r\n";
    return stream_.Write(text);
  }

  std::vector<TSipMessage> Pending;

 private:
  bool SendAck(int code, const std::string& sdp = "") {
    std::mt19937 gen{std::random_device{}()};
    // A failure's ACK belongs to the INVITE transaction; a 2xx's is new.
    const std::string uri = code >= 300 || remoteTarget_.empty() ? target_ : remoteTarget_;
    std::string req = "ACK " + uri + " SIP/2.0\r\n" +
                      Via(code >= 300 ? inviteBranch_ : Branch(gen)) + "Max-Forwards: 70\r\n" +
                      FromTo() + "Call-ID: " + callId_ + "\r\nCSeq: 1 ACK\r\n";
    if (!sdp.empty()) req += "Content-Type: application/sdp\r\n";
    req += "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    return stream_.Write(req);
  }
  static std::string Branch(std::mt19937& gen) { return "z9hG4bK" + std::to_string(gen()); }
  std::string Via(const std::string& branch) {
    return "Via: SIP/2.0/TLS " + stream_.LocalAddress() + ";branch=" + branch + ";rport\r\n";
  }
  std::string FromTo() const {
    std::string to = "To: <" + target_ + ">";
    if (!toTag_.empty()) to += ";tag=" + toTag_;
    return "From: <sip:caller@127.0.0.1>;tag=" + fromTag_ + "\r\n" + to + "\r\n";
  }
  // Our own end of this connection, so that the server's requests in the
  // dialog come back on it.
  std::string ContactHeader() {
    return "Contact: <sip:caller@" + stream_.LocalAddress() + ";transport=tls>\r\n";
  }

  TSipTlsStream stream_;
  uint16_t port_ = 0;
  std::string callId_, fromTag_, toTag_, target_, remoteTarget_, inviteBranch_;
  int cseq_ = 1;
};

}  // namespace sm::test
