#include "telephony/engine/sip_tls.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

// Declares tls_openssl_context, through which the context gets our
// password and verification rules.
#define USE_OPENSSL 1
#include <re.h>

namespace sm {

namespace {

struct TFileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using TFile = std::unique_ptr<FILE, TFileCloser>;
struct TX509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using TX509 = std::unique_ptr<X509, TX509Free>;
struct TKeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using TKey = std::unique_ptr<EVP_PKEY, TKeyFree>;

// OpenSSL would prompt on the terminal for a key's password; the server
// has no one to ask. The flag tells the check that a password was wanted.
int RefusePassword(char*, int, int, void* asked) {
  if (asked) *static_cast<bool*>(asked) = true;
  return -1;
}

TFile OpenFile(const std::string& what, const std::string& path, std::string& refusal) {
  TFile f(std::fopen(path.c_str(), "rb"));
  if (!f)
    refusal = what + " " + path + " cannot be read (" + std::strerror(errno) +
              "): name a readable PEM file";
  return f;
}

std::string TimeText(const ASN1_TIME* t) {
  std::unique_ptr<BIO, decltype(&BIO_free)> b(BIO_new(BIO_s_mem()), &BIO_free);
  if (!b || ASN1_TIME_print(b.get(), t) != 1) return "?";
  char* data = nullptr;
  long n = BIO_get_mem_data(b.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

std::string CheckCa(const std::string& path) {
  std::string refusal;
  TFile f = OpenFile("TLS CA file", path, refusal);
  if (!f) return refusal;
  int count = 0;
  while (TX509 x{PEM_read_X509(f.get(), nullptr, nullptr, nullptr)}) ++count;
  ERR_clear_error();
  if (count == 0)
    return "TLS CA file " + path + " holds no PEM certificate: name a file of PEM certificates";
  return {};
}

// Accepts every peer certificate on connections we accept (phones carry
// none as a rule), and only verified ones on connections we open.
int VerifyServerOnly(int ok, X509_STORE_CTX* store) {
  const SSL* ssl = static_cast<const SSL*>(
      X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (ssl && SSL_is_server(ssl)) return 1;
  return ok;
}

}  // namespace

std::string CheckTlsFiles(const TTlsFiles& files) {
  if (files.cert.empty()) return "TLS certificate file not set: name a PEM certificate file";
  if (files.key.empty()) return "TLS key file not set: name the PEM key file of the certificate";

  std::string refusal;
  TFile certFile = OpenFile("TLS certificate file", files.cert, refusal);
  if (!certFile) return refusal;
  TX509 cert{PEM_read_X509(certFile.get(), nullptr, nullptr, nullptr)};
  ERR_clear_error();
  if (!cert)
    return "TLS certificate file " + files.cert +
           " holds no PEM certificate: name a PEM certificate file";
  if (X509_cmp_current_time(X509_get0_notBefore(cert.get())) >= 0)
    return "TLS certificate " + files.cert + " is not valid before " +
           TimeText(X509_get0_notBefore(cert.get())) + ": check the clock or issue a new one";
  if (X509_cmp_current_time(X509_get0_notAfter(cert.get())) <= 0)
    return "TLS certificate " + files.cert + " expired on " +
           TimeText(X509_get0_notAfter(cert.get())) + ": renew it";

  struct stat st {};
  if (::stat(files.key.c_str(), &st) != 0)
    return "TLS key file " + files.key + " cannot be read (" + std::strerror(errno) +
           "): name a readable PEM key file";
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return "TLS key file " + files.key + " is readable by group or others (mode " + mode +
           "): chmod 600 " + files.key;
  }
  TFile keyFile = OpenFile("TLS key file", files.key, refusal);
  if (!keyFile) return refusal;
  bool asked = false;
  TKey key{PEM_read_PrivateKey(keyFile.get(), nullptr, &RefusePassword, &asked)};
  ERR_clear_error();
  if (asked)
    return "TLS key file " + files.key +
           " is protected by a password the server cannot give: store the key without one "
           "(openssl pkey) and chmod 600";
  if (!key) return "TLS key file " + files.key + " holds no PEM private key: name a PEM key file";
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    ERR_clear_error();
    return "TLS key file " + files.key + " does not belong to certificate " + files.cert +
           ": name the key the certificate was issued for";
  }
  if (!files.ca.empty()) return CheckCa(files.ca);
  return {};
}

struct tls* MakeSipTls(const TTlsFiles& files, std::string& refusal) {
  refusal = CheckTlsFiles(files);
  if (!refusal.empty()) return nullptr;
  struct tls* t = nullptr;
  if (tls_alloc(&t, TLS_METHOD_SSLV23, nullptr, nullptr) != 0 || !t) {
    refusal = "TLS cannot be set up (out of memory)";
    return nullptr;
  }
  SSL_CTX* ctx = tls_openssl_context(t);
  SSL_CTX_set_default_passwd_cb(ctx, &RefusePassword);
  SSL_CTX_set_default_passwd_cb_userdata(ctx, nullptr);
  // The files changed between the check and here, or hold what OpenSSL
  // cannot use: the same refusal as a bad file.
  if (SSL_CTX_use_certificate_chain_file(ctx, files.cert.c_str()) != 1) {
    refusal = "TLS certificate file " + files.cert + " cannot be used: name a PEM certificate file";
  } else if (SSL_CTX_use_PrivateKey_file(ctx, files.key.c_str(), SSL_FILETYPE_PEM) != 1 ||
             SSL_CTX_check_private_key(ctx) != 1) {
    refusal = "TLS key file " + files.key + " cannot be used with certificate " + files.cert +
              ": name the key the certificate was issued for";
  } else if (!files.ca.empty()) {
    if (tls_add_ca(t, files.ca.c_str()) != 0)
      refusal = "TLS CA file " + files.ca + " cannot be used: name a file of PEM certificates";
    else
      SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &VerifyServerOnly);
  }
  ERR_clear_error();
  if (!refusal.empty()) {
    mem_deref(t);
    return nullptr;
  }
  return t;
}

}  // namespace sm
