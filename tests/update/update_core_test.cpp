// The updater's decisions without a network: which prompt a version gets, what the progress
// shows, which files pass the signature check, which addresses may be downloaded from, whose
// program file may be replaced, and how the script quotes a path.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/support/test_env.h"
#include "tests/update/signing.h"
#include "update/download_progress.h"
#include "update/update_download.h"
#include "update/update_prompt.h"
#include "update/update_script.h"
#include "update/update_signature.h"
#include "update/update_target.h"

namespace orvalen::update {
namespace {

TEST(UpdateKindFor, ComparesTheConcatenatedVersionNumbers) {
    struct Case {
        int local;
        int server;
        UpdateKind expected;
    };
    const Case cases[] = {
        {1102, 1103, UpdateKind::kOptional},  {1102, 2102, UpdateKind::kOptional},
        {1102, 2103, UpdateKind::kMandatory}, {1102, 1102, UpdateKind::kNone},
        {1102, 1000, UpdateKind::kNone},      {1102, 0, UpdateKind::kNone},
        {1102, -5, UpdateKind::kNone},        {-2147483647, 2147483647, UpdateKind::kMandatory},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UpdateKindFor(c.local, c.server), c.expected)
            << "local " << c.local << ", server " << c.server;
    }
}

TEST(DownloadProgressView, ShowsWhatIsOnDiskPlusWhatArrived) {
    struct Case {
        std::int64_t offset, total, now;
        const char* text;
        int percent;
    };
    const Case cases[] = {
        // 1.5 MiB on disk and 3 MiB to come: the start of a resumed transfer.
        {1572864, 3145728, 0, "1.50M/4.50M", 33},
        {1572864, 3145728, 3145728, "4.50M/4.50M", 100},
        {0, 1048576, 524288, "0.50M/1.00M", 50},
        // The server ignored the resume and announces the whole file that is already on disk.
        {2097152, 2097152, 0, "2.00M/2.00M", 100},
        {2097152, 2097152, 2097152, "2.00M/2.00M", 100},
    };
    for (const Case& c : cases) {
        const auto view = DownloadProgressView(c.offset, c.total, c.now);
        ASSERT_TRUE(view) << c.text;
        EXPECT_EQ(view->sizeText, c.text);
        EXPECT_EQ(view->percent, c.percent) << c.text;
    }
    EXPECT_FALSE(DownloadProgressView(1000, 0, 0)) << "total not known yet";
    EXPECT_FALSE(DownloadProgressView(1000, -1, 0));
}

TEST(VerifyUpdateSignature, PassesOnlyAnUntouchedFileSignedWithTheKey) {
    const test::TestSigningKey key;
    const test::TestSigningKey otherKey;
    const std::string program =
        "\x7f"
        "ELF the new program" +
        std::string(300, '\x01');
    const std::string signedFile = key.Sign(program);

    EXPECT_EQ(VerifyUpdateSignature(signedFile, key.Public()), SignatureCheck::kValid);
    EXPECT_EQ(VerifyUpdateSignature(otherKey.Sign(program), key.Public()),
              SignatureCheck::kBadSignature);
    EXPECT_EQ(VerifyUpdateSignature(signedFile, std::nullopt), SignatureCheck::kNoKey);
    // One flipped bit anywhere: in the program, in the signature, in the trailer's mark.
    for (size_t at = 0; at < signedFile.size(); ++at) {
        std::string changed = signedFile;
        changed[at] = static_cast<char>(changed[at] ^ 0x01);
        EXPECT_NE(VerifyUpdateSignature(changed, key.Public()), SignatureCheck::kValid)
            << "byte " << at;
    }
    const struct {
        const char* name;
        std::string bytes;
        SignatureCheck expected;
    } broken[] = {
        {"truncated", signedFile.substr(0, signedFile.size() - 1), SignatureCheck::kNoTrailer},
        {"truncated program", signedFile.substr(1), SignatureCheck::kBadSignature},
        {"no trailer", program, SignatureCheck::kNoTrailer},
        {"trailer only", signedFile.substr(program.size()), SignatureCheck::kBadSignature},
        {"empty", "", SignatureCheck::kNoTrailer},
        {"mark only", std::string(kSignatureMagic), SignatureCheck::kNoTrailer},
    };
    for (const auto& b : broken) {
        EXPECT_EQ(VerifyUpdateSignature(b.bytes, key.Public()), b.expected) << b.name;
    }
}

TEST(VerifyUpdateFile, ReadsTheFileFromDisk) {
    const test::TestSigningKey key;
    const std::string folder = test::FreshFolder("signed");
    ASSERT_TRUE(test::WriteFile(folder + "/good", key.Sign("program")));
    ASSERT_TRUE(test::WriteFile(folder + "/empty", ""));
    EXPECT_EQ(VerifyUpdateFile(folder + "/good", key.Public()), SignatureCheck::kValid);
    EXPECT_EQ(VerifyUpdateFile(folder + "/empty", key.Public()), SignatureCheck::kNoTrailer);
    EXPECT_EQ(VerifyUpdateFile(folder + "/missing", key.Public()), SignatureCheck::kUnreadable);
    EXPECT_EQ(VerifyUpdateFile(folder, key.Public()), SignatureCheck::kUnreadable) << "a folder";
}

TEST(ParsePublicKeyHex, TakesExactly64HexDigits) {
    const std::string good(64, 'a');
    ASSERT_TRUE(ParsePublicKeyHex(good));
    EXPECT_EQ((*ParsePublicKeyHex("0F" + std::string(62, '0')))[0], 0x0F);
    EXPECT_FALSE(ParsePublicKeyHex(""));
    EXPECT_FALSE(ParsePublicKeyHex(std::string(63, 'a')));
    EXPECT_FALSE(ParsePublicKeyHex(std::string(66, 'a')));
    EXPECT_FALSE(ParsePublicKeyHex(std::string(63, 'a') + "g"));
}

TEST(IsDownloadAddress, TakesOnlyHttpAndHttps) {
    const struct {
        const char* url;
        bool expected;
    } cases[] = {
        {"http://127.0.0.1:8080/updates/Orvalen_1103", true},
        {"HTTPS://download.example/x", true},
        {"", false},
        {"http://", false},
        {"ftp://download.example/x", false},
        {"file:///etc/passwd", false},
        {"/updates/Orvalen_1103", false},
        {"http://download.example/a b", false},
        {"http://download.example/x\n", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsDownloadAddress(c.url), c.expected) << c.url;
    }
}

// What sh makes of a quoted word: run `printf %s WORD` and read it back.
std::string ThroughShell(const std::string& word) {
    const std::string command = "printf %s " + ShellQuote(word);
    FILE* out = ::popen(command.c_str(), "r");
    std::string text;
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) {
        text.append(buffer, n);
    }
    ::pclose(out);
    return text;
}

TEST(ShellQuote, StandsForExactlyTheText) {
    const std::string words[] = {
        "/home/user/My Programs/orvalen",
        "it's \"quoted\"",
        "$(touch /tmp/pwned) `id` $HOME ${x} \\ ; | & > < * ? [a] ~",
        "更新 文件夹/程序",
        "'",
        "",
        "-n",
    };
    for (const std::string& word : words) {
        EXPECT_EQ(ThroughShell(word), word);
    }
}

class CheckReplaceableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = test::FreshFolder("install");
        target_.programPath = folder_ + "/orvalen";
        target_.packageFileList = folder_ + "/orvalen.list";
        ASSERT_TRUE(test::WriteFile(target_.programPath, "program"));
    }

    std::string folder_;
    UpdateTarget target_;
};

TEST_F(CheckReplaceableTest, TheUsersOwnProgramFile) {
    EXPECT_EQ(CheckReplaceable(target_), Replaceable::kYes);
}

TEST_F(CheckReplaceableTest, AFileOfTheInstalledPackage) {
    ASSERT_TRUE(test::WriteFile(target_.packageFileList,
                                "/.\n/usr\n" + target_.programPath + "\n/usr/share/doc\n"));
    EXPECT_EQ(CheckReplaceable(target_), Replaceable::kPackageManaged);
    ASSERT_TRUE(test::WriteFile(target_.packageFileList, target_.programPath + "x\n"));
    EXPECT_EQ(CheckReplaceable(target_), Replaceable::kYes) << "only the exact path counts";
}

TEST_F(CheckReplaceableTest, AFileTheUserMayNotReplace) {
    if (::geteuid() == 0) {
        // Root writes anywhere; a file of another user is still not root's to replace.
        ASSERT_EQ(::chown(target_.programPath.c_str(), 65534, 65534), 0);
        EXPECT_EQ(CheckReplaceable(target_), Replaceable::kNotOwned);
    } else {
        ASSERT_EQ(::chmod(folder_.c_str(), 0555), 0);
        EXPECT_EQ(CheckReplaceable(target_), Replaceable::kFolderReadOnly);
        ::chmod(folder_.c_str(), 0755);
    }
}

TEST_F(CheckReplaceableTest, AMissingProgramFile) {
    target_.programPath = folder_ + "/gone";
    EXPECT_EQ(CheckReplaceable(target_), Replaceable::kMissing);
}

}  // namespace
}  // namespace orvalen::update
