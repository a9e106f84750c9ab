#pragma once
// The TLS side of the SIP engine: the certificate, key and CA files are
// checked before libre gets them, so that a bad file costs TLS only (UDP
// keeps answering) and is reported in one line that names the file and
// what to do. The same check serves --check-config. No key material and
// no password ever reaches a log: only paths and file modes are named.
#include <string>

struct tls;

namespace sm {

struct TTlsFiles {
  std::string cert;  // PEM certificate (a chain may follow it)
  std::string key;   // PEM private key, without a password, mode 600
  std::string ca;    // optional PEM file of the CAs a registrar must chain to
};

// The first problem of the files, or empty when they are usable.
std::string CheckTlsFiles(const TTlsFiles& files);

// A libre TLS context with our certificate and key; when files.ca is set,
// the certificates of the servers we connect to (registrars) must verify
// against it. Null with the refusal text when the files are not usable.
struct tls* MakeSipTls(const TTlsFiles& files, std::string& refusal);

}  // namespace sm
