#pragma once

// Ed25519 key pairs made for a test, and update files signed with them as scripts/sign-update
// signs a release.

#include <openssl/evp.h>

#include <memory>
#include <string>

#include "update/update_signature.h"

namespace orvalen::test {

class TestSigningKey {
  public:
    TestSigningKey();  // a fresh key pair

    update::PublicKey Public() const;
    // content followed by the signed header for version, its signature and the trailer mark.
    std::string Sign(const std::string& content, int version) const;
    // The same with any signed header (another product's, for one).
    std::string SignWithHeader(const std::string& content, const std::string& header) const;
    // The first form: the signature of content alone and the mark "ORVSIG01".
    std::string SignFirstForm(const std::string& content) const;

  private:
    std::string Signature(const std::string& message) const;

    std::shared_ptr<EVP_PKEY> key_;
};

}  // namespace orvalen::test
