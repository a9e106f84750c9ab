#pragma once
// Certificates and keys for the TLS tests, made with OpenSSL in the test's
// own folder: self-signed, valid or not, with or without a password.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

namespace sm::test {

struct TCertOptions {
  long validFromDays = -1;  // relative to now
  long validToDays = 30;
  std::string commonName = "127.0.0.1";
  std::string password;  // non-empty: the key is written encrypted under it
  unsigned keyMode = 0600;
};

struct TTlsPair {
  std::filesystem::path cert, key;
};

// A new EC key and a self-signed certificate for it, as PEM files.
inline TTlsPair WriteSelfSigned(const std::filesystem::path& dir, const std::string& name,
                                const TCertOptions& options = {}) {
  TTlsPair out{dir / (name + ".crt"), dir / (name + ".key")};
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
  if (!key || !cert) return out;
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()),
                   static_cast<long>(std::random_device{}() & 0x7FFFFFFF));
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), options.validFromDays * 86400L);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), options.validToDays * 86400L);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(options.commonName.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(cert.get(), subject);
  X509_sign(cert.get(), key.get(), EVP_sha256());

  if (FILE* f = std::fopen(out.cert.c_str(), "wb")) {
    PEM_write_X509(f, cert.get());
    std::fclose(f);
  }
  if (FILE* f = std::fopen(out.key.c_str(), "wb")) {
    if (options.password.empty())
      PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    else
      PEM_write_PrivateKey(f, key.get(), EVP_aes_256_cbc(),
                           reinterpret_cast<const unsigned char*>(options.password.data()),
                           static_cast<int>(options.password.size()), nullptr, nullptr);
    std::fclose(f);
  }
  ::chmod(out.key.c_str(), options.keyMode);
  return out;
}

}  // namespace sm::test
