#pragma once

// Ed25519 key pairs made for a test, and update files signed with them as scripts/sign-update
// signs a release (and in the earlier forms, which must be refused).

#include <openssl/evp.h>

#include <memory>
#include <string>

#include "update/update_signature.h"

namespace orvalen::test {

// The releases the tests speak of: the running program's version, and the ones around it.
inline constexpr update::ReleaseVersion kRelease1101{{1, 1, 0, 1}};
inline constexpr update::ReleaseVersion kRelease1102{{1, 1, 0, 2}};
inline constexpr update::ReleaseVersion kRelease1103{{1, 1, 0, 3}};

class TestSigningKey {
  public:
    TestSigningKey();  // a fresh key pair

    update::PublicKey Public() const;
    // content followed by the signed header for the release, its signature and the mark.
    std::string Sign(const std::string& content, const update::ReleaseVersion& version) const;
    // content followed by any header, its signature and the mark (another product's, for one).
    std::string SignWithHeader(const std::string& content, const std::string& header) const;
    // The first form: the signature of content alone and the mark "ORVSIG01".
    std::string SignFirstForm(const std::string& content) const;
    // The second form: content, a header of the product id and the number (4 bytes), the
    // signature of both and the mark "ORVSIG02".
    std::string SignSecondForm(const std::string& content, int number) const;

  private:
    std::string Signature(const std::string& message) const;

    std::shared_ptr<EVP_PKEY> key_;
};

// The SHA-512 of bytes, as the signed header holds it.
std::string DigestOf(const std::string& bytes);

}  // namespace orvalen::test
