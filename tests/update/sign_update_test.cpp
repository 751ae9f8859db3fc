// scripts/sign-update as a release uses it: the public half it prints is the key's, the files it
// signs pass the program's check for the release they name, and it refuses any key but Ed25519
// and any version but four parts.

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "tests/support/test_env.h"
#include "update/update_script.h"
#include "update/update_signature.h"

namespace orvalen::update {
namespace {

// Runs the sign-update script through the shell with keys freshly made by openssl, and judges its
// work by means other than its own. The public half it prints is compared with the one libcrypto
// reads from the same PEM file, and the files it signs go to VerifyUpdateSignature. Keys, inputs
// and outputs pass between the steps as files under the temporary root, so each step must succeed
// before the next one means anything.
struct ScriptRun {
    // The script's exit code, or -1 if it did not exit by itself, as when a signal ended it.
    int status;
    std::string out;
};

// Runs sign-update with the arguments; its standard output, and its exit status.
ScriptRun SignUpdate(const std::string& arguments) {
    // Only the script's path is quoted here. The arguments reach the shell as they are, so callers
    // quote each path.
    const std::string command = ShellQuote(ORVALEN_SIGN_UPDATE) + " " + arguments + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    // The output has been read to its end by now, so the script is not cut off while writing.
    // pclose waits for it and gives a wait status, from which the exit code must be extracted.
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// A private key made by openssl genpkey with the given options, in a PEM file.
std::string MakeKey(const std::string& name, const std::string& options) {
    const std::string path = test::TemporaryRoot() + "/" + name + ".pem";
    const std::string command =
        "openssl genpkey " + options + " -out " + ShellQuote(path) + " >/dev/null 2>&1";
    // An empty path stands for failure, so callers check for it before they use the key.
    return std::system(command.c_str()) == 0 ? path : "";
}

std::string PublicHexOf(const std::string& pemPath) {
    FILE* file = std::fopen(pemPath.c_str(), "r");
    EVP_PKEY* key = file ? PEM_read_PrivateKey(file, nullptr, nullptr, nullptr) : nullptr;
    if (file) {
        std::fclose(file);
    }
    PublicKey raw{};
    // In: the room in the array. Out: the bytes written.
    size_t length = raw.size();
    std::string hex;
    if (key && EVP_PKEY_get_raw_public_key(key, raw.data(), &length) == 1) {
        for (const std::uint8_t byte : raw) {
            // Two digits and the closing zero; the byte 10 gives "0a", so a leading zero is kept.
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02x", byte);
            hex += digits;
        }
    }
    EVP_PKEY_free(key);
    return hex;
}

TEST(SignUpdate, SignsWithAnEd25519KeyForTheReleaseItNames) {
    const std::string key = MakeKey("release", "-algorithm ed25519");
    ASSERT_NE(key, "");
    const ScriptRun printed = SignUpdate("--public-key " + ShellQuote(key));
    ASSERT_EQ(printed.status, 0);
    EXPECT_EQ(printed.out, PublicHexOf(key) + "\n");
    const std::optional<PublicKey> publicKey = ParsePublicKeyHex(PublicHexOf(key));
    ASSERT_TRUE(publicKey);

    // The literal is split after "\x7f" because E is a hexadecimal digit and would be taken into
    // the escape.
    const std::string program =
        "\x7f"
        "ELF the new program\n" +
        std::string(5000, '\x03');
    const std::string in = test::TemporaryRoot() + "/program";
    const std::string out = test::TemporaryRoot() + "/Orvalen_11010";
    ASSERT_TRUE(test::WriteFile(in, program));
    ASSERT_EQ(
        SignUpdate(ShellQuote(key) + " " + ShellQuote(in) + " " + ShellQuote(out) + " 1.1.0.10")
            .status,
        0);
    const std::string file = test::ReadFile(out);
    std::string_view signedProgram;
    EXPECT_EQ(VerifyUpdateSignature(file, publicKey, {11010, {{1, 1, 0, 2}}}, &signedProgram),
              SignatureCheck::kValid);
    // What comes back is the program without the part the script added. Comparing inside
    // EXPECT_TRUE keeps a failure from printing thousands of bytes.
    EXPECT_TRUE(signedProgram == program);
    EXPECT_EQ(VerifyUpdateSignature(file, publicKey, {11010, {{1, 1, 1, 0}}}),
              SignatureCheck::kNotNewer)
        << "1.1.0.10 is older than 1.1.1.0, though its number is larger";
    EXPECT_EQ(VerifyUpdateSignature(file, publicKey, {1103, {{1, 1, 0, 2}}}),
              SignatureCheck::kVersionMismatch);

    // Too few parts, too many, a stray letter, a leading zero and a prefix. The last has four
    // plain parts, but joined they make twenty digits, more than 64 bits hold.
    for (const char* version : {"1103", "1.1.0", "1.1.0.3.1", "1.1.0.3a", "1.01.0.3", "v1.1.0.3",
                                "65535.65535.65535.65535"}) {
        const std::string refused = test::TemporaryRoot() + "/refused";
        EXPECT_NE(SignUpdate(ShellQuote(key) + " " + ShellQuote(in) + " " + ShellQuote(refused) +
                             " " + ShellQuote(version))
                      .status,
                  0)
            << version;
        EXPECT_FALSE(test::FileExists(refused)) << version;
    }
}

TEST(SignUpdate, RefusesEveryKeyButEd25519) {
    const std::string in = test::TemporaryRoot() + "/program";
    ASSERT_TRUE(test::WriteFile(in, "the new program"));
    const struct {
        const char* name;
        const char* options;
    } kinds[] = {
        {"p256", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256"},
        {"ed448", "-algorithm ed448"},
        {"x25519", "-algorithm x25519"},
        {"rsa", "-algorithm RSA -pkeyopt rsa_keygen_bits:1024"},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const std::string key = MakeKey(kind.name, kind.options);
        // If the key were missing, the script would fail for that reason and the refusals below
        // would prove nothing.
        ASSERT_NE(key, "");
        const ScriptRun printed = SignUpdate("--public-key " + ShellQuote(key));
        EXPECT_NE(printed.status, 0);
        EXPECT_EQ(printed.out, "") << "no digits that a build could take for a key";
        const std::string out = test::TemporaryRoot() + "/Orvalen_1103-" + kind.name;
        EXPECT_NE(
            SignUpdate(ShellQuote(key) + " " + ShellQuote(in) + " " + ShellQuote(out) + " 1.1.0.3")
                .status,
            0);
        EXPECT_FALSE(test::FileExists(out));
    }
}

}  // namespace
}  // namespace orvalen::update
