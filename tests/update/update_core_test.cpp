// The updater's decisions without a network: which prompt a version gets, what the progress
// shows, how a reply's headers are read, which files pass the signature check and how a checked
// one is staged, which downloads are cleared away, which addresses may be downloaded from, whose
// program file may be replaced, and how the script quotes a path.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_env.h"
#include "tests/update/signing.h"
#include "update/download_progress.h"
#include "update/http_reply.h"
#include "update/update_download.h"
#include "update/update_prompt.h"
#include "update/update_script.h"
#include "update/update_signature.h"
#include "update/update_stage.h"
#include "update/update_target.h"

namespace orvalen::update {
namespace {

// The size of the step picks the prompt. From 1102, a step of 1000 to 2102 is still optional, 1001
// to 2103 is mandatory, and a server number that is equal, lower, zero or negative gives none. The
// last row is a step of 4294967294, which does not fit a 32-bit int, so subtracting the two as
// ints would overflow.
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

TEST(DownloadProgressView, ShowsTheFileSoFarAgainstItsWholeSize) {
    struct Case {
        std::int64_t done, whole;
        const char* text;
        int percent;
    };
    // Sizes are shown in units of 1048576 bytes with two decimals, so 1572864 becomes 1.50M. The
    // percentage is the done part of the whole file: 1572864 of 4718592 is 33.3, shown as 33.
    const Case cases[] = {
        // 1.5 MiB on disk and 3 MiB to come: the start of a resumed transfer.
        {1572864, 4718592, "1.50M/4.50M", 33},
        {4718592, 4718592, "4.50M/4.50M", 100},
        {524288, 1048576, "0.50M/1.00M", 50},
        // 2 MiB on disk and 2 MiB to come: half, not done.
        {2097152, 4194304, "2.00M/4.00M", 50},
        // A file all on disk already.
        {2097152, 2097152, "2.00M/2.00M", 100},
    };
    for (const Case& c : cases) {
        const auto view = DownloadProgressView(c.done, c.whole);
        // This has to be an ASSERT, because the next lines dereference the optional.
        ASSERT_TRUE(view) << c.text;
        EXPECT_EQ(view->sizeText, c.text);
        EXPECT_EQ(view->percent, c.percent) << c.text;
    }
    // A whole size of zero or below yields no view at all, so nothing is divided by it and a
    // caller must test the result before reading it.
    EXPECT_FALSE(DownloadProgressView(1000, 0)) << "size not known yet";
    EXPECT_FALSE(DownloadProgressView(1000, -1));
}

TEST(ParseContentRange, ReadsBothFormsAndNothingElse) {
    const struct {
        const char* text;
        bool ok;
        std::int64_t first, length;
    } cases[] = {
        {"bytes 100-199/300", true, 100, 300},
        {"bytes 0-0/1", true, 0, 1},
        {"bytes 100-199/*", true, 100, -1},
        {"bytes */300", true, -1, 300},
        {"bytes */*", false, 0, 0},
        {"bytes 200-100/300", false, 0, 0},
        {"bytes 100-300/300", false, 0, 0},
        {"bytes -1-5/300", false, 0, 0},
        {"items 1-2/3", false, 0, 0},
        {"bytes 1-2", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const auto& c : cases) {
        // A new range for each row keeps the values of an earlier row from passing for this one's.
        // After a refusal its fields are not looked at.
        ContentRange range;
        EXPECT_EQ(ParseContentRange(c.text, range), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(range.first, c.first) << c.text;
            EXPECT_EQ(range.length, c.length) << c.text;
        }
    }
}

TEST(HttpReply, TakesTheValidatorOfTheLastReply) {
    // Lines go in one at a time, as they arrive, and a followed redirect puts two replies through
    // the same object. The second status line has to clear what the first reply left, or its
    // Location and its strong ETag would be taken for the file's own. Header names come in mixed
    // case and values with spaces around them.
    HttpReply reply;
    for (const char* line :
         {"HTTP/1.1 302 Found\r\n", "Location: /elsewhere\r\n", "ETag: \"redirect\"\r\n", "\r\n",
          "HTTP/1.1 200 OK\r\n", "content-length: 42\r\n", "ETAG:  W/\"weak\" \r\n",
          "Last-Modified: Tue, 15 Nov 1994 12:45:26 GMT\r\n"}) {
        reply.TakeLine(line);
    }
    EXPECT_TRUE(reply.TakeLine("\r\n")) << "the end of the headers";
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.contentLength, 42);
    EXPECT_EQ(reply.location, "") << "of the redirect, not of this reply";
    EXPECT_EQ(reply.Validator(), "Tue, 15 Nov 1994 12:45:26 GMT") << "a weak tag is no validator";
    // With a Last-Modified date already held, a strong ETag takes over as the validator. This line
    // also comes without its line ending, which must not matter.
    reply.TakeLine("ETag: \"strong\"");
    EXPECT_EQ(reply.Validator(), "\"strong\"");
}

constexpr ExpectedUpdate k1103From1102{1103, test::kRelease1102};

TEST(ReleaseVersion, ReadsFourPartsAndOrdersThemPartByPart) {
    const struct {
        const char* text;
        // Empty means the text must be refused. Each part is an unsigned 32-bit number, so
        // 4294967295 is read and 4294967296 is refused rather than wrapped to 0.
        std::optional<ReleaseVersion> parsed;
    } texts[] = {
        {"1.1.0.3", ReleaseVersion{{1, 1, 0, 3}}},
        {"1.0.10.1", ReleaseVersion{{1, 0, 10, 1}}},
        {"0.0.0.0", ReleaseVersion{{0, 0, 0, 0}}},
        {"65536.4294967295.0.1", ReleaseVersion{{65536, 4294967295u, 0, 1}}},
        {"1103", std::nullopt},
        {"1.1.0", std::nullopt},
        {"1.1.0.3.1", std::nullopt},
        {"1.1..3", std::nullopt},
        {"1.1.0.3.", std::nullopt},
        {"1.1.0.-3", std::nullopt},
        {"1.1.0.x", std::nullopt},
        {"1.1.0.4294967296", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& t : texts) {
        EXPECT_EQ(ParseReleaseVersion(t.text), t.parsed) << t.text;
    }
    EXPECT_EQ(ReleaseVersionText({{1, 0, 10, 1}}), "1.0.10.1");

    // The numbers run the parts together and lose their order; the parts keep it.
    const struct {
        ReleaseVersion older, newer;
        int olderNumber, newerNumber;
    } orders[] = {
        {{{1, 1, 0, 2}}, {{1, 1, 0, 3}}, 1102, 1103},
        {{{1, 0, 10, 1}}, {{1, 1, 0, 2}}, 10101, 1102},    // the older has the larger number
        {{{1, 1, 10, 2}}, {{1, 11, 0, 2}}, 11102, 11102},  // two releases, one number
        {{{1, 9, 9, 9}}, {{2, 0, 0, 0}}, 1999, 2000},
        {{{1, 1, 0, 2}}, {{1, 1, 0, 10}}, 1102, 11010},
    };
    for (const auto& o : orders) {
        SCOPED_TRACE(ReleaseVersionText(o.older) + " < " + ReleaseVersionText(o.newer));
        EXPECT_LT(o.older, o.newer);
        EXPECT_EQ(AnnouncedNumber(o.older), o.olderNumber);
        EXPECT_EQ(AnnouncedNumber(o.newer), o.newerNumber);
    }
    // Run together, these parts make a number of twenty digits, far past an int, so the largest
    // int comes back. Wrapping could turn a high release into a low or negative number.
    EXPECT_EQ(AnnouncedNumber({{65535, 65535, 65535, 65535}}), 2147483647)
        << "clamped, not wrapped";
}

// A signed file is the program, the header, the signature of that header and the mark, in this
// order. The header carries the program's digest and release, so the signature covers the program
// through the digest.
TEST(VerifyUpdateSignature, PassesOnlyAnUntouchedFileSignedWithTheKey) {
    const test::TestSigningKey key;
    const test::TestSigningKey otherKey;
    // The literal is split after \x7f because E is a hex digit too: written in one piece, the
    // escape would swallow it.
    const std::string program =
        "\x7f"
        "ELF the new program" +
        std::string(300, '\x01');
    const std::string signedFile = key.Sign(program, test::kRelease1103);

    std::string_view verified;
    EXPECT_EQ(VerifyUpdateSignature(signedFile, key.Public(), k1103From1102, &verified),
              SignatureCheck::kValid);
    EXPECT_TRUE(verified == program) << "the program bytes, without the trailer";
    EXPECT_EQ(VerifyUpdateSignature(otherKey.Sign(program, test::kRelease1103), key.Public(),
                                    k1103From1102),
              SignatureCheck::kBadSignature);
    // Without a key even a well signed file is refused, with a result of its own, so a missing key
    // cannot be mistaken for a passed check.
    EXPECT_EQ(VerifyUpdateSignature(signedFile, std::nullopt, k1103From1102),
              SignatureCheck::kNoKey);
    // One flipped bit anywhere: in the program, the header, the signature, the trailer's mark.
    for (size_t at = 0; at < signedFile.size(); ++at) {
        std::string changed = signedFile;
        changed[at] = static_cast<char>(changed[at] ^ 0x01);
        // Which refusal comes back depends on the part the byte lies in, so the loop only asks
        // that it is not kValid.
        EXPECT_NE(VerifyUpdateSignature(changed, key.Public(), k1103From1102),
                  SignatureCheck::kValid)
            << "byte " << at;
    }
    // The trailer is found from the end of the file. Losing the last byte spoils the mark, hence
    // kNoTrailer. Losing the first byte, or the whole program, leaves the trailer intact but not
    // the digest it holds, and that is reported as kBadSignature too.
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
        {"mark only", std::string(kFormatTag), SignatureCheck::kNoTrailer},
    };
    for (const auto& b : broken) {
        EXPECT_EQ(VerifyUpdateSignature(b.bytes, key.Public(), k1103From1102), b.expected)
            << b.name;
    }
}

// The mark outside the signature only says how to read the file; the tag inside says what the key
// signed. Files of the earlier forms, signed with the right key, stay refused however they are
// relabelled.
TEST(VerifyUpdateSignature, RefusesTheEarlierFormsRelabelled) {
    const test::TestSigningKey key;
    const std::string program =
        "\x7f"
        "ELF the new program" +
        std::string(300, '\x01');
    // Takes its argument by value and overwrites the last bytes in place, so the program, header
    // and signature before the mark stay as the earlier form wrote them.
    auto relabelled = [](std::string file) {
        file.replace(file.size() - kFormatTag.size(), kFormatTag.size(), kFormatTag);
        return file;
    };
    // The second form signed program and header in one message: one of exactly the new header's
    // size, put where the new header goes, carries a good signature of the key.
    const std::string secondFormMessageBody(kSignedHeaderSize - kProductIdSize - 4, 'p');
    // A first-form program that ends in what looks like this form's header.
    const std::string endsInHeader =
        program + SignedHeader(test::kRelease1103, test::DigestOf(program));
    // The check takes the bytes just before the signature as the header and verifies the signature
    // over those alone. A first-form signature covers the whole content, so it fails even when the
    // content ends in a proper header. The second-form body is kSignedHeaderSize - kProductIdSize
    // - 4 bytes; with product id and number added, the signed message is exactly one header long,
    // the signature verifies, and only the tag inside tells it apart: kOtherForm.
    const struct {
        const char* name;
        std::string file;
        SignatureCheck expected;
    } cases[] = {
        {"first form", key.SignFirstForm(program), SignatureCheck::kNoTrailer},
        {"second form", key.SignSecondForm(program, 1103), SignatureCheck::kNoTrailer},
        {"first form, new mark", relabelled(key.SignFirstForm(program)),
         SignatureCheck::kBadSignature},
        {"first form of a program ending in a header, new mark",
         relabelled(key.SignFirstForm(endsInHeader)), SignatureCheck::kBadSignature},
        {"second form, new mark", relabelled(key.SignSecondForm(program, 1103)),
         SignatureCheck::kBadSignature},
        {"second form of a header's size, new mark",
         relabelled(key.SignSecondForm(secondFormMessageBody, 1103)), SignatureCheck::kOtherForm},
        {"any other message of a header's size",
         key.SignWithHeader("", std::string(kSignedHeaderSize, 'x')), SignatureCheck::kOtherForm},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VerifyUpdateSignature(c.file, key.Public(), k1103From1102), c.expected) << c.name;
    }
}

TEST(VerifyUpdateSignature, PassesOnlyTheAnnouncedReleaseForThisProductWhenNewerPartByPart) {
    const test::TestSigningKey key;
    const std::string program = "the program";
    const std::string digest = test::DigestOf(program);
    // A proper header for the right release and digest, changed only in the product id that
    // follows the tag, then signed with the right key: nothing but the product check can refuse
    // it. The explicit length keeps the zero bytes that pad the id; a string built from the bare
    // literal would end at the first of them.
    std::string otherProduct = SignedHeader(test::kRelease1103, digest);
    otherProduct.replace(kFormatTag.size(), kProductIdSize,
                         std::string("Orvalen-arm64\0\0\0", kProductIdSize));
    const ReleaseVersion r1_0_10_1{{1, 0, 10, 1}};
    const ReleaseVersion r1_1_10_2{{1, 1, 10, 2}};
    const ReleaseVersion r1_11_0_2{{1, 11, 0, 2}};
    // Two version checks are told apart here. The signed release's number must equal the announced
    // one, else kVersionMismatch; then the release must be newer part by part than the running
    // one, else kNotNewer. Release 1102 served for an announced 1103 while 1102 runs fails both,
    // and the mismatch is what is reported.
    const struct {
        const char* name;
        std::string file;
        ExpectedUpdate expected;
        SignatureCheck result;
    } cases[] = {
        {"the announced release",
         key.Sign(program, test::kRelease1103),
         {1103, test::kRelease1102},
         SignatureCheck::kValid},
        {"mandatory",
         key.Sign(program, {{2, 1, 0, 3}}),
         {2103, test::kRelease1102},
         SignatureCheck::kValid},
        // A downgrade: a newer version announced, an older release served.
        {"older release for a newer announcement",
         key.Sign(program, test::kRelease1101),
         {2103, test::kRelease1102},
         SignatureCheck::kVersionMismatch},
        {"the running release for a newer announcement",
         key.Sign(program, test::kRelease1102),
         {1103, test::kRelease1102},
         SignatureCheck::kVersionMismatch},
        {"newer than announced",
         key.Sign(program, {{1, 1, 0, 4}}),
         {1103, test::kRelease1102},
         SignatureCheck::kVersionMismatch},
        {"announced, but not newer",
         key.Sign(program, test::kRelease1102),
         {1102, test::kRelease1102},
         SignatureCheck::kNotNewer},
        {"announced, but older",
         key.Sign(program, test::kRelease1101),
         {1101, test::kRelease1102},
         SignatureCheck::kNotNewer},
        // Numbers that lose the order: 10101 is larger than 1102, 1.0.10.1 older than 1.1.0.2.
        {"an older release whose number is larger",
         key.Sign(program, r1_0_10_1),
         {10101, test::kRelease1102},
         SignatureCheck::kNotNewer},
        // Two releases, one number: only the part-by-part newer one passes.
        {"the newer of two releases of one number",
         key.Sign(program, r1_11_0_2),
         {11102, r1_1_10_2},
         SignatureCheck::kValid},
        {"the older of two releases of one number",
         key.Sign(program, r1_1_10_2),
         {11102, r1_11_0_2},
         SignatureCheck::kNotNewer},
        {"another product",
         key.SignWithHeader(program, otherProduct),
         {1103, test::kRelease1102},
         SignatureCheck::kOtherProduct},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VerifyUpdateSignature(c.file, key.Public(), c.expected), c.result) << c.name;
    }
}

// Every name in a folder, sorted.
std::vector<std::string> NamesIn(const std::string& folder) {
    // Directory order is unspecified, so the names are sorted to compare with a fixed list. Names
    // that start with a dot are included, which is what lets a leftover staged file show up.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class StageVerifiedUpdateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        install_ = test::FreshFolder("install");
        target_.programPath = install_ + "/Orvalen";
        // The number and the release below describe the same version and must be changed together.
        target_.runningVersion = 1102;
        target_.runningRelease = test::kRelease1102;
        target_.publicKey = key_.Public();
        update_ = test::FreshFolder("updates") + "/Orvalen_1103";
        ASSERT_TRUE(test::WriteFile(target_.programPath, "old program"));
    }

    test::TestSigningKey key_;
    std::string install_, update_;
    UpdateTarget target_;
};

TEST_F(StageVerifiedUpdateTest, WritesTheCheckedProgramBesideTheOldOneWithItsMode) {
    // Just over 64 KiB, so a copy that stopped after one block of that size or less would show in
    // the comparison.
    const std::string program =
        "\x7f"
        "ELF new program" +
        std::string(70000, '\x02');
    ASSERT_TRUE(test::WriteFile(update_, key_.Sign(program, test::kRelease1103)));
    std::vector<std::string> stagedNames;
    // The mode is changed between rounds and must come back exactly. A file that merely got its
    // mode when created would lose the bits the process's umask takes away.
    for (const mode_t mode : {0700, 0750, 0755}) {
        ASSERT_EQ(::chmod(target_.programPath.c_str(), mode), 0);
        const StageResult result = StageVerifiedUpdate(update_, target_, 1103);
        ASSERT_EQ(result.check, SignatureCheck::kValid);
        ASSERT_NE(result.stagedPath, "") << result.error;
        // Searching backwards from position 0 can only match at the start, so this tests the
        // prefix. The staged file has to lie in the program's own folder: a rename replaces a file
        // in one step only within one file system.
        EXPECT_EQ(result.stagedPath.rfind(install_ + "/.Orvalen.update-", 0), 0u)
            << result.stagedPath;
        EXPECT_TRUE(test::ReadFile(result.stagedPath) == program) << "the program, no trailer";
        struct stat info {};
        ASSERT_EQ(::stat(result.stagedPath.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, mode) << std::oct << mode;
        stagedNames.push_back(result.stagedPath);
    }
    // std::unique only finds equal neighbours, so the names are sorted first. The staged files of
    // earlier rounds are still there, so a repeated name would have overwritten one.
    std::sort(stagedNames.begin(), stagedNames.end());
    EXPECT_EQ(std::unique(stagedNames.begin(), stagedNames.end()), stagedNames.end())
        << "a new name each time";
    EXPECT_EQ(test::ReadFile(target_.programPath), "old program");
}

TEST_F(StageVerifiedUpdateTest, LeavesNothingBesideTheProgramForAFileThatFails) {
    const test::TestSigningKey otherKey;
    const struct {
        const char* name;
        std::string file;
        SignatureCheck check;
    } cases[] = {
        {"unsigned", "new program", SignatureCheck::kNoTrailer},
        {"another key", otherKey.Sign("new program", test::kRelease1103),
         SignatureCheck::kBadSignature},
        {"an older release", key_.Sign("old release", test::kRelease1101),
         SignatureCheck::kVersionMismatch},
        {"first form", key_.SignFirstForm("new program"), SignatureCheck::kNoTrailer},
        {"second form", key_.SignSecondForm("new program", 1103), SignatureCheck::kNoTrailer},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(test::WriteFile(update_, c.file));
        const StageResult result = StageVerifiedUpdate(update_, target_, 1103);
        EXPECT_EQ(result.check, c.check) << c.name;
        EXPECT_EQ(result.stagedPath, "") << c.name;
        // Checked after each case, so that a file staged before the check had finished, and then
        // left behind, would be seen.
        EXPECT_EQ(NamesIn(install_), std::vector<std::string>{"Orvalen"}) << c.name;
    }
    // The loop leaves its last file at update_, so a path that was never written stands for the
    // missing download.
    EXPECT_EQ(StageVerifiedUpdate(update_ + "-missing", target_, 1103).check,
              SignatureCheck::kUnreadable);
}

TEST_F(StageVerifiedUpdateTest, TakesOnlyARegularFileAndNeverFollowsALink) {
    // A good file elsewhere, and a link to it planted at the download's path.
    const std::string elsewhere = test::TemporaryRoot() + "/elsewhere";
    ASSERT_TRUE(test::WriteFile(elsewhere, key_.Sign("new program", test::kRelease1103)));
    // The target is correctly signed for 1103, so only the refusal to follow the link can make
    // this fail. SetUp leaves update_ free, as symlink does not replace an existing name.
    ASSERT_EQ(::symlink(elsewhere.c_str(), update_.c_str()), 0);
    EXPECT_EQ(StageVerifiedUpdate(update_, target_, 1103).check, SignatureCheck::kUnreadable);
    ASSERT_EQ(::unlink(update_.c_str()), 0);
    // A pipe: refused at once, not waited on.
    ASSERT_EQ(::mkfifo(update_.c_str(), 0600), 0);
    EXPECT_EQ(StageVerifiedUpdate(update_, target_, 1103).check, SignatureCheck::kUnreadable);
    ASSERT_EQ(::unlink(update_.c_str()), 0);
    // Opening a folder for reading succeeds on Linux, so a successful open is not enough: the kind
    // of file has to be looked at as well.
    ASSERT_EQ(::mkdir(update_.c_str(), 0700), 0);
    EXPECT_EQ(StageVerifiedUpdate(update_, target_, 1103).check, SignatureCheck::kUnreadable);
    EXPECT_EQ(NamesIn(install_), std::vector<std::string>{"Orvalen"});
}

// The peak resident memory of this process, in KiB.
long PeakMemoryKiB() {
    // On Linux ru_maxrss is in KiB. It is a high-water mark that does not fall when memory is
    // freed, so two readings show how far the work between them pushed the peak up.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST_F(StageVerifiedUpdateTest, AForgedLargeFileIsCheckedAsItStreams) {
    // 500 MiB with a trailer of this form (a sparse file: it costs no disk), signed by no key.
    constexpr off_t kSize = off_t{500} * 1024 * 1024;
    {
        const int fd = ::open(update_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // The length is set short by the size of the mark, and writing the mark at that offset
        // brings the file to exactly 500 MiB. Everything before it is a hole, which reads as
        // zeros.
        ASSERT_EQ(::ftruncate(fd, kSize - static_cast<off_t>(kFormatTag.size())), 0);
        ASSERT_EQ(::pwrite(fd, kFormatTag.data(), kFormatTag.size(),
                           kSize - static_cast<off_t>(kFormatTag.size())),
                  static_cast<ssize_t>(kFormatTag.size()));
        ::close(fd);
    }
    // In a child, so that the peak is this check's own.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // A failure recorded by gtest in the child would stay in the child's own memory, so the result
    // travels in the exit code: 0 for a refusal within bounds, 1 for any other check result, 2
    // when the peak grew by 64 MiB or more. _exit leaves without running the exit handlers and
    // buffers copied from the parent.
    if (child == 0) {
        const long before = PeakMemoryKiB();
        const StageResult result = StageVerifiedUpdate(update_, target_, 1103);
        const long grown = PeakMemoryKiB() - before;
        ::_exit(result.check == SignatureCheck::kBadSignature ? (grown < 64 * 1024 ? 0 : 2) : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit code means something only after a normal exit; a child killed by a signal stops the
    // test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 1) << "refused for its signature";
    EXPECT_NE(WEXITSTATUS(status), 2) << "not read into memory to be refused";
    EXPECT_EQ(NamesIn(install_), std::vector<std::string>{"Orvalen"}) << "nothing written";

    // Past the cap it is not read at all.
    ASSERT_EQ(::truncate(update_.c_str(), kMaxUpdateFileBytes + 1), 0);
    EXPECT_EQ(StageVerifiedUpdate(update_, target_, 1103).check, SignatureCheck::kTooLarge);
}

TEST_F(StageVerifiedUpdateTest, AProgramFolderThatCannotTakeTheFileIsAnError) {
    ASSERT_TRUE(test::WriteFile(update_, key_.Sign("new program", test::kRelease1103)));
    // The folder does not exist, so the staged file cannot be created. The check result stays
    // kValid because the download itself was good: a caller must also look for an empty stagedPath
    // before going on.
    target_.programPath = install_ + "/gone/Orvalen";
    const StageResult result = StageVerifiedUpdate(update_, target_, 1103);
    EXPECT_EQ(result.check, SignatureCheck::kValid);
    EXPECT_EQ(result.stagedPath, "");
    EXPECT_NE(result.error, "");
}

TEST(RemoveUpdateFilesExcept, RemovesTheDownloadsOfOtherVersionsOnly) {
    UpdateTarget target;
    // The folder is kept with its closing slash, since file names are appended to it directly.
    target.updatesFolder = test::FreshFolder("updates") + "/";
    for (const char* name :
         {"Orvalen_1101", "Orvalen_1103", "Orvalen_1103.validator", "Orvalen_1104",
          "Orvalen_1104.validator", "Orvalen_", "Orvalen_11x", "Orvalen_latest", "notes.txt"}) {
        ASSERT_TRUE(test::WriteFile(target.updatesFolder + name, "x"));
    }
    RemoveUpdateFilesExcept(target, 1104);
    // Only Orvalen_ followed by digits alone, with or without .validator, counts as a download. A
    // name without digits, or with a letter among them, is someone else's and stays. The list is
    // in byte order, with capitals before small letters.
    EXPECT_EQ(NamesIn(target.updatesFolder),
              (std::vector<std::string>{"Orvalen_", "Orvalen_1104", "Orvalen_1104.validator",
                                        "Orvalen_11x", "Orvalen_latest", "notes.txt"}));
    // No download has version 0, so this clears the remaining one and its validator too.
    RemoveUpdateFilesExcept(target, 0);
    EXPECT_EQ(NamesIn(target.updatesFolder),
              (std::vector<std::string>{"Orvalen_", "Orvalen_11x", "Orvalen_latest", "notes.txt"}));
}

TEST(ParsePublicKeyHex, TakesExactly64HexDigits) {
    const std::string good(64, 'a');
    ASSERT_TRUE(ParsePublicKeyHex(good));
    // 64 digits make 32 bytes, two digits each with the high one first: "0F" must give 0x0F, not
    // 0xF0. Capitals are accepted as well.
    EXPECT_EQ((*ParsePublicKeyHex("0F" + std::string(62, '0')))[0], 0x0F);
    EXPECT_FALSE(ParsePublicKeyHex(""));
    EXPECT_FALSE(ParsePublicKeyHex(std::string(63, 'a')));
    // 66 digits are a whole number of bytes, so this is refused for its length and not for an odd
    // digit; the next one has the right length but a letter outside a to f.
    EXPECT_FALSE(ParsePublicKeyHex(std::string(66, 'a')));
    EXPECT_FALSE(ParsePublicKeyHex(std::string(63, 'a') + "g"));
}

TEST(IsDownloadAddress, TakesOnlyHttpAndHttps) {
    // The scheme is compared without regard to case, and something must follow it. Spaces and line
    // ends are refused wherever they stand in the address.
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
    // The word is an argument and not the format, so printf does not interpret the percent signs
    // or backslashes in it. Any difference in the output comes from the quoting.
    const std::string command = "printf %s " + ShellQuote(word);
    FILE* out = ::popen(command.c_str(), "r");
    std::string text;
    char buffer[256];
    size_t n;
    // Reads until the end of the output and trims nothing, so a stray newline or space would show.
    while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) {
        text.append(buffer, n);
    }
    ::pclose(out);
    return text;
}

TEST(ShellQuote, StandsForExactlyTheText) {
    // Dollar signs and backquotes are still expanded inside double quotes, and a single quote ends
    // a single-quoted word, so neither kind of quote put around the text would pass all of these.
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

// Starts from a program file in a folder of the user's own. The package list is only named, not
// created, so the plain case also shows that a missing list does not stand in the way.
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
    // The list holds one path per line, and the program's stands in the middle, so the whole list
    // has to be searched. The second list below holds a longer path that begins with the
    // program's, which a search for the bare text would match.
    ASSERT_TRUE(test::WriteFile(target_.packageFileList,
                                "/.\n/usr\n" + target_.programPath + "\n/usr/share/doc\n"));
    EXPECT_EQ(CheckReplaceable(target_), Replaceable::kPackageManaged);
    ASSERT_TRUE(test::WriteFile(target_.packageFileList, target_.programPath + "x\n"));
    EXPECT_EQ(CheckReplaceable(target_), Replaceable::kYes) << "only the exact path counts";
}

TEST_F(CheckReplaceableTest, AFileTheUserMayNotReplace) {
    // Permission bits do not hold root back, so a read-only folder would prove nothing there; root
    // gets a file of another user instead.
    if (::geteuid() == 0) {
        // Root writes anywhere; a file of another user is still not root's to replace.
        ASSERT_EQ(::chown(target_.programPath.c_str(), 65534, 65534), 0);
        EXPECT_EQ(CheckReplaceable(target_), Replaceable::kNotOwned);
    } else {
        // Replacing a file by renaming takes write permission on its folder, not on the file, so
        // the folder is what is closed. It is opened again afterwards so that it can be emptied.
        ASSERT_EQ(::chmod(folder_.c_str(), 0555), 0);
        EXPECT_EQ(CheckReplaceable(target_), Replaceable::kFolderReadOnly);
        ::chmod(folder_.c_str(), 0755);
    }
}

TEST_F(CheckReplaceableTest, AMissingProgramFile) {
    // The folder is there and writable, so only the absent file can decide the result.
    target_.programPath = folder_ + "/gone";
    EXPECT_EQ(CheckReplaceable(target_), Replaceable::kMissing);
}

}  // namespace
}  // namespace orvalen::update
