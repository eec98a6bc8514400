// Minisign verification against signatures made by the test's own key pairs.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "bundle.hpp"
#include "minisign.hpp"
#include "signer.hpp"
#include "temp_dir.hpp"

// POSIX requires programs to declare environ themselves; it is passed to posix_spawnp so the child
// gets this process's environment.
extern char** environ;

namespace sorvane_host::update {
namespace {

using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using update_testkit::Signer;

// Verifies `data` against the key and signature texts as an install does.
std::expected<void, Error> check(const std::string& pubkey, const std::string& signature,
                                 const std::string& data) {
    // Stops at the first failure: the key text, then the signature text, then the check over the
    // data.
    auto key = decode_public_key(pubkey);
    if (!key) return std::unexpected(key.error());
    auto sig = decode_signature(signature);
    if (!sig) return std::unexpected(sig.error());
    return verify(*key, *sig, update_testkit::bytes_of(data));
}

TEST(Signature, BothFormsVerify) {
    const Signer signer;
    // The same length the minisign tool's own key file gives in TheMinisignToolAgrees.
    EXPECT_EQ(signer.public_key().size(), 152u);
    const std::string data = "o arquivo da atualização";
    for (const bool prehashed : {true, false}) {
        SCOPED_TRACE(prehashed ? "pre-hashed" : "legacy");
        const std::string sig = signer.sign(data, Signer::release_comment("0.2.0"), prehashed);
        auto ok = check(signer.public_key(), sig, data);
        EXPECT_TRUE(ok.has_value()) << ok.error().text;
        // The decoded signature must report the form it was made in.
        EXPECT_EQ(decode_signature(sig)->prehashed, prehashed);
    }
}

TEST(Signature, FailuresSaySignatureOrMinisign) {
    const Signer signer, other;
    const std::string data(100'000, 'x');
    const std::string comment = Signer::release_comment("0.2.0");
    const std::string good = signer.sign(data, comment);

    // Bytes changed after signing, in either form.
    std::string changed = data;
    // One bit flipped at offset 5000 of 100,000 bytes.
    changed[5000] ^= 1;
    for (const bool prehashed : {true, false}) {
        auto r = check(signer.public_key(), signer.sign(data, comment, prehashed), changed);
        ASSERT_FALSE(r.has_value());
        EXPECT_THAT(r.error().text, HasSubstr("signature"));
    }
    // Signed by another key: the key ids differ.
    auto wrong_key = check(signer.public_key(), other.sign(data, comment), data);
    ASSERT_FALSE(wrong_key.has_value());
    EXPECT_THAT(wrong_key.error().text, HasSubstr("signature was made with another key"));

    // A trusted comment changed after signing.
    auto file = decode_base64(good);
    std::string text(file->begin(), file->end());
    // 13 is the length of "version:0.2.0"; the trusted comment is edited in the decoded text and
    // re-encoded, leaving the signature bytes as they were.
    text.replace(text.find("version:0.2.0"), 13, "version:0.9.0");
    auto forged = check(signer.public_key(), update_testkit::base64(text), data);
    ASSERT_FALSE(forged.has_value());
    EXPECT_THAT(forged.error().text, HasSubstr("signature"));

    // A key or signature file that is Base64 but not minisign.
    for (const std::string& garbage :
         {update_testkit::base64("hello"), update_testkit::base64("a\n!!!!\nc\nd\n")}) {
        auto k = check(garbage, good, data);
        ASSERT_FALSE(k.has_value());
        EXPECT_THAT(k.error().text, AnyOf(HasSubstr("minisign"), HasSubstr("signature")));
        auto s = check(signer.public_key(), garbage, data);
        ASSERT_FALSE(s.has_value());
        EXPECT_THAT(s.error().text, AnyOf(HasSubstr("minisign"), HasSubstr("signature")));
        // Every failure of this test counts as a signature failure, unlike the Base64 errors
        // below.
        EXPECT_EQ(k.error().kind, ErrorKind::signature);
        EXPECT_EQ(s.error().kind, ErrorKind::signature);
    }
    EXPECT_EQ(wrong_key.error().kind, ErrorKind::signature);
    EXPECT_EQ(forged.error().kind, ErrorKind::signature);
}

TEST(Signature, BadBase64GivesTheDecodersText) {
    const Signer signer;
    const std::string good = signer.sign("x", "c");
    // The first character is replaced by "!", byte 33, which is outside the Base64 alphabet, so
    // the decoder fails at offset 0.
    auto bad_sig = check(signer.public_key(), "!" + good.substr(1), "x");
    ASSERT_FALSE(bad_sig.has_value());
    EXPECT_EQ(bad_sig.error().text, "invalid Base64: byte 33 at offset 0");
    // Cutting the key to 150 characters makes its Base64 invalid.
    auto bad_key = check(signer.public_key().substr(0, 150), good, "x");
    ASSERT_FALSE(bad_key.has_value());
    EXPECT_THAT(bad_key.error().text, StartsWith("invalid Base64"));
    // Undecodable Base64 is kind other, not a signature failure.
    EXPECT_EQ(bad_sig.error().kind, ErrorKind::other);
    EXPECT_EQ(bad_key.error().kind, ErrorKind::other);
}

// Runs a program with its arguments (no shell); its exit status, or -1.
int run(std::vector<std::string> args) {
    std::vector<char*> argv;
    // The pointers refer into args, which is held by value and lives until the spawned child has
    // been waited for.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t io;
    posix_spawn_file_actions_init(&io);
    // Standard input and output go to /dev/null; standard error stays shared with the test.
    posix_spawn_file_actions_addopen(&io, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&io, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawnp looks the program up in PATH.
    const int rc = ::posix_spawnp(&pid, argv[0], &io, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&io);
    if (rc != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Both a failed spawn and a death by signal give -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The files of the minisign tool itself verify here, and this test kit's verify there: the
// formats are the tool's, not an agreement between two pieces of this tree.
TEST(Signature, TheMinisignToolAgrees) {
    sorvane_test::TempDir tmp;
    const auto dir = tmp.path();
    const std::string pub = dir / "k.pub", sec = dir / "k.key", data_file = dir / "a.tar.gz";
    // Makes a key pair with an unencrypted secret key, so no password is asked for.
    ASSERT_EQ(run({"minisign", "-G", "-W", "-p", pub, "-s", sec}), 0) << "minisign missing?";
    std::string data;
    // 70,000 bytes of a repeating pattern with values 0 to 250.
    for (int i = 0; i < 70000; ++i) data += static_cast<char>(i * 7 % 251);
    update_testkit::write_file(data_file, data);
    // The tool's key file is Base64-encoded whole, the same form as the Signer's public_key.
    const std::string key = update_testkit::base64(update_testkit::read_file(pub));
    EXPECT_EQ(key.size(), 152u);
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "pre-hashed");
        const std::string sig_file = dir / (legacy ? "l.minisig" : "p.minisig");
        std::vector<std::string> sign = {
            "minisign", "-S", "-s",     sec,  "-m",
            data_file,  "-x", sig_file, "-t", "timestamp:1\tfile:a.tar.gz\tversion:v0.2.0"};
        if (legacy) sign.push_back("-l");
        ASSERT_EQ(run(sign), 0);
        const std::string sig = update_testkit::base64(update_testkit::read_file(sig_file));
        auto ok = check(key, sig, data);
        EXPECT_TRUE(ok.has_value()) << ok.error().text;
        // The tool's default signature is pre-hashed; -l makes the legacy form.
        EXPECT_EQ(decode_signature(sig)->prehashed, !legacy);
        EXPECT_EQ(signed_version(*decode_signature(sig)), "v0.2.0");
        // One extra byte must make the check fail.
        EXPECT_FALSE(check(key, sig, data + "x").has_value());
    }
    // The other way: the test kit's key and signature pass the tool's verification.
    const Signer signer;
    const auto ours_pub = decode_base64(signer.public_key());
    const auto ours_sig = decode_base64(signer.sign(data, "timestamp:1\tversion:0.2.0"));
    update_testkit::write_file(dir / "ours.pub", std::string(ours_pub->begin(), ours_pub->end()));
    update_testkit::write_file(dir / "ours.minisig",
                               std::string(ours_sig->begin(), ours_sig->end()));
    // The tool itself verifies the kit's key and signature; -q keeps it quiet.
    EXPECT_EQ(run({"minisign", "-V", "-q", "-p", dir / "ours.pub", "-x", dir / "ours.minisig", "-m",
                   data_file}),
              0);
}

TEST(Signature, SignedVersionIsTheVersionField) {
    const Signer signer;
    auto version_of = [&](const std::string& comment) {
        return signed_version(*decode_signature(signer.sign("x", comment)));
    };
    // The value after "version:" is returned as written, v prefix included.
    EXPECT_EQ(version_of("timestamp:1\tfile:a.tar.gz\tversion:v0.2.0"), "v0.2.0");
    EXPECT_EQ(version_of("version:1.0.0"), "1.0.0");
    // With no version field there is no signed version.
    EXPECT_EQ(version_of("timestamp:1\tfile:a.tar.gz"), std::nullopt);
    // A space does not separate fields, so "version:" is not found here.
    EXPECT_EQ(version_of("timestamp:1 version:1.0.0"), std::nullopt);
}

}  // namespace
}  // namespace sorvane_host::update
