/*
 * Checks the encryption of short texts under a key kept in a file. A protected text is "v1:"
 * followed by Base64 that holds a nonce, the ciphertext and a tag. Each test takes a fresh folder,
 * so whether a key file exists at a given moment is under its control. Protecting a non-empty text
 * makes the key when there is none; unprotecting reads it and gives nullopt on failure. The tests
 * also cover damaged or planted key files and several threads racing for the first key.
 */
#include "platform/data_protection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_env.h"

namespace orvalen::platform {
namespace {

namespace fs = std::filesystem;

TEST(DataProtection, RoundTrip) {
    const std::string key = test::FreshFolder("roundtrip") + "/key";
    // The explicit length 8 keeps the NUL and what follows it; built from the bare literal, the
    // string would end at "with".
    const std::string texts[] = {
        "p",
        "hunter2",
        "\xc3\xdc\xc2\xeb",  // code-page-936 bytes
        std::string("with\0nul", 8),
        std::string(1000, 'x'),
    };
    for (const std::string& plain : texts) {
        const auto stored = ProtectText(plain, key);
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->rfind("v1:", 0), 0u);
        if (plain.size() >= 6) {  // a shorter text may turn up in Base64 by chance
            EXPECT_EQ(stored->find(plain), std::string::npos);
        }
        // The stored form has to be plain printable ASCII without spaces, even where the input
        // holds a NUL or bytes above 0x7F.
        for (char c : *stored) {
            EXPECT_TRUE(c > 0x20 && c < 0x7F) << "not printable: " << int(c);
        }
        EXPECT_EQ(UnprotectText(*stored, key), plain);
    }
}

// Equal texts must not give equal results, or a reader of the stored form could tell that two
// secrets match.
TEST(DataProtection, EveryProtectUsesAFreshNonce) {
    const std::string key = test::FreshFolder("nonce") + "/key";
    const auto a = ProtectText("same", key);
    const auto b = ProtectText("same", key);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
}

TEST(DataProtection, KeyFileIsPrivateAndMadeOnFirstProtectOnly) {
    const std::string folder = test::FreshFolder("keyfile");
    const std::string key = folder + "/key";
    // Empty text maps to empty text in both directions without a key, so these calls must not
    // create one.
    EXPECT_EQ(ProtectText("", key), std::string());
    EXPECT_EQ(UnprotectText("", key), std::string());
    // Well-formed Base64, yet there is no key to open it with. Reading must fail without making a
    // key, which could not open older texts anyway.
    EXPECT_EQ(UnprotectText("v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", key), std::nullopt);
    EXPECT_FALSE(fs::exists(key));

    ASSERT_TRUE(ProtectText("x", key).has_value());
    struct stat st {};
    // lstat, not stat: a symbolic link in the key's place would be reported as a link and fail the
    // next check.
    ASSERT_EQ(lstat(key.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    // Nothing but the key is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST(DataProtection, TamperingIsRejected) {
    const std::string key = test::FreshFolder("tamper") + "/key";
    const auto stored = ProtectText("secret password", key);
    ASSERT_TRUE(stored);
    // Change one Base64 digit in the nonce, the ciphertext and the tag in turn.
    for (std::size_t at : {std::size_t{3}, stored->size() / 2, stored->size() - 4}) {
        std::string changed = *stored;
        // Picks a digit that surely differs from the present one. The result is still valid
        // Base64, so the refusal has to come from authentication.
        changed[at] = changed[at] == 'A' ? 'B' : 'A';
        EXPECT_EQ(UnprotectText(changed, key), std::nullopt) << "changed at " << at;
    }
    // Cut short.
    EXPECT_EQ(UnprotectText(stored->substr(0, stored->size() - 4), key), std::nullopt);
}

TEST(DataProtection, AnotherKeyCannotOpenIt) {
    const std::string folder = test::FreshFolder("wrongkey");
    const auto stored = ProtectText("secret", folder + "/mine");
    ASSERT_TRUE(ProtectText("other", folder + "/theirs"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(UnprotectText(*stored, folder + "/theirs"), std::nullopt);
    // A missing key file fails the same way as a wrong one, and looking for it must not create it.
    EXPECT_EQ(UnprotectText(*stored, folder + "/absent"), std::nullopt);
    EXPECT_FALSE(fs::exists(folder + "/absent"));
}

TEST(DataProtection, TextThatIsNotOursIsRejected) {
    const std::string key = test::FreshFolder("notours") + "/key";
    // With a key in place, the refusals below are due to the text and not to a missing key.
    ASSERT_TRUE(ProtectText("make the key", key));
    const char* texts[] = {
        "hunter2",  // a password stored in the clear
        "v1:",      // nothing after the prefix
        "v1:!!!!",  // not Base64
        "v1:AAAA",  // too short to hold nonce and tag
        "v1: AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
        "v2:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",  // another version
        "V1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
        "v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",  // well formed, does not authenticate
    };
    for (const char* text : texts) {
        EXPECT_EQ(UnprotectText(text, key), std::nullopt) << text;
    }
}

// The link dangles, since target is never made. Creating the key through it would place the file
// at a path someone else chose, so protecting has to fail and target stay absent.
TEST(DataProtection, PlantedKeySymlinkIsNotFollowed) {
    const std::string folder = test::FreshFolder("symlink");
    const std::string target = folder + "/target";
    ASSERT_EQ(symlink(target.c_str(), (folder + "/key").c_str()), 0);
    EXPECT_EQ(ProtectText("secret", folder + "/key"), std::nullopt);
    EXPECT_FALSE(fs::exists(target));
}

// A key file of the wrong size is an error, not a reason to make a new key: replacing it would
// destroy whatever might still be recovered.
TEST(DataProtection, DamagedKeyFileIsNotUsedOrReplaced) {
    const std::string folder = test::FreshFolder("damaged");
    const std::string key = folder + "/key";
    ASSERT_TRUE(test::WriteFile(key, "short"));
    EXPECT_EQ(ProtectText("secret", key), std::nullopt);
    EXPECT_EQ(test::ReadFile(key), "short");
}

// No key exists at the start, so the threads may all try to create it. If two ended up with
// different keys, at least one text would not open below.
TEST(DataProtection, ThreadsShareOneKey) {
    const std::string key = test::FreshFolder("threads") + "/key";
    std::vector<std::optional<std::string>> stored(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        // The index is captured by value because the loop moves on. Each thread writes its own
        // element, so no lock is needed, and the results are read only after the joins.
        threads.emplace_back([&, i] { stored[i] = ProtectText("t" + std::to_string(i), key); });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (std::size_t i = 0; i < stored.size(); ++i) {
        ASSERT_TRUE(stored[i]);
        EXPECT_EQ(UnprotectText(*stored[i], key), "t" + std::to_string(i));
    }
}

}  // namespace
}  // namespace orvalen::platform
