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
    // content followed by its signature and the trailer mark.
    std::string Sign(const std::string& content) const;

  private:
    std::shared_ptr<EVP_PKEY> key_;
};

}  // namespace orvalen::test
