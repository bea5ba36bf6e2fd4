// Signed trees, piece by piece: the base64 texts of keys and signatures, the
// lists of trusted keys, the publisher's key files and signatures, the UTC
// times of "Expires", and what a signed manifest must hold.
#include "Signature.h"
#include "CommandLine.h"
#include "Errors.h"
#include "LstFile.h"
#include "Misc.h"
#include "Profile.h"
#include "PublishErrors.h"
#include "Publisher.h"
#include "SignedManifest.h"
#include "Signing.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <limits>

#include <atomic>
#include <filesystem>
#include <map>
#include <sstream>

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

std::string Base64(const std::string& bytes) {
    return signing::Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                                 bytes.size());
}

const unsigned char* Bytes(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

} // namespace

TEST(Base64, EncodesAndDecodesOnlyCanonicalText) {
    // RFC 4648's examples, both ways.
    const std::pair<std::string, std::string> examples[] = {{"", ""},
                                                            {"f", "Zg=="},
                                                            {"fo", "Zm8="},
                                                            {"foo", "Zm9v"},
                                                            {"foob", "Zm9vYg=="},
                                                            {"fooba", "Zm9vYmE="},
                                                            {"foobar", "Zm9vYmFy"},
                                                            {"\xff\xfe", "//4="}};
    for (const auto& [bytes, text] : examples) {
        EXPECT_EQ(Base64(bytes), text);
        EXPECT_EQ(signing::Base64Decode(text), bytes) << text;
    }
    // Anything else decodes to nothing: one text per data, so that a key or
    // signature has exactly one spelling.
    for (const char* bad : {"Zg=", "Zg", "Zg===", "Z===", "Zh==", "Zm9=", "Zm 9v", "Zm9v\n", "Zm-v",
                            "Zm_v", "=Zm9", "Zg==Zm9v", "Z=g="})
        EXPECT_FALSE(signing::Base64Decode(bad)) << bad;
}

TEST(TrustedKeys, ListsAreCommaSeparatedAndMalformedOnesNameTheSetting) {
    const std::string a = Base64(std::string(32, 'a')), b = Base64(std::string(32, 'b'));
    EXPECT_TRUE(signing::ParseKeyList("", "UpdateKey").empty());
    EXPECT_TRUE(signing::ParseKeyList("  ", "UpdateKey").empty());
    EXPECT_EQ(signing::ParseKeyList(a, "UpdateKey").size(), 1u);
    const auto both = signing::ParseKeyList(" " + a + " ,\t" + b + " , " + a, "UpdateKey");
    ASSERT_EQ(both.size(), 2u); // the same key twice counts once
    EXPECT_EQ(signing::KeyText(both[0]), a);
    EXPECT_EQ(signing::KeyText(both[1]), b);
    EXPECT_EQ(signing::TrustedKeys(a + "," + b), both); // none built into the tests' build

    for (const std::string& bad :
         std::vector<std::string>{a + ",", "," + a, a + ";" + b, Base64(std::string(31, 'a')),
                                  Base64(std::string(33, 'a')), a.substr(1), "not a key"}) {
        try {
            signing::ParseKeyList(bad, "UpdateKey");
            ADD_FAILURE() << "taken: " << bad;
        } catch (const EConvertError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("UpdateKey: '", 0), 0u) << e.what();
        }
    }
}

TEST(SignatureFile, ParsesOnlyAKeyAndASignature) {
    signing::SignatureFile file;
    file.key.fill(7);
    file.signature.fill(9);
    const std::string text = signing::SignatureFileText(file);
    EXPECT_EQ(text.back(), '\n');
    for (const std::string& spelled :
         {text, text.substr(0, text.size() - 1), " " + text + "\r\n"}) {
        const auto parsed = signing::ParseSignatureFile(spelled);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->key, file.key);
        EXPECT_EQ(parsed->signature, file.signature);
    }
    for (const std::string& bad :
         {std::string(), text.substr(4), text.substr(0, 64) + "\n" + text.substr(64), text + text,
          std::string("<html>404 Not Found</html>"), std::string(2000, 'A')})
        EXPECT_FALSE(signing::ParseSignatureFile(bad)) << bad;
}

// Key files, signatures and their verdicts, with keys made as the publisher
// makes them.
class SigningKeyTest : public ::testing::Test {
protected:
    std::string Key(const std::string& name) {
        const fs::path file = dir_.path() / name;
        if (!fs::exists(file))
            publish::GenerateKey(file);
        return platform::PathText(file);
    }
    std::string Signed(const std::string& key, const std::string& data) {
        const std::string file = dir_ / "data";
        WriteFile(file, data);
        return publish::SigningKey(fs::path(key)).SignatureFileText(fs::path(file));
    }
    TempDir dir_;
};

TEST_F(SigningKeyTest, GeneratedKeysArePrivateNeverOverwrittenAndPrintedForQuenmorIni) {
    const std::string file = dir_ / "update.pem";
    std::ostringstream out, err;
    ASSERT_EQ(publish::RunCommandLine({"--keygen", file}, out, err), 0) << err.str();
    EXPECT_EQ(ReadFile(file).rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
#ifndef _WIN32
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
#endif
    // The printed line, put into section main of Quenmor.ini as it stands,
    // is the key that signs.
    const std::string line = out.str();
    ASSERT_EQ(line.rfind("UpdateKey=", 0), 0u) << line;
    ASSERT_EQ(line.back(), '\n');
    const std::string ini = dir_ / "Quenmor.ini";
    WriteFile(ini, "[main]\r\nUpdatesUrl=http://127.0.0.1/\r\n" + line.substr(0, line.size() - 1) +
                       "\r\nAtRevision=3\r\n");
    const auto trusted =
        signing::TrustedKeys(platform::GetProfileString(ini, "main", "UpdateKey", ""));
    ASSERT_EQ(trusted.size(), 1u);
    EXPECT_EQ(trusted[0], publish::SigningKey(fs::path(file)).PublicKey());

    // A second --keygen on the same file changes nothing.
    const std::string before = ReadFile(file);
    std::ostringstream out2, err2;
    EXPECT_EQ(publish::RunCommandLine({"--keygen", file}, out2, err2), 2);
    EXPECT_NE(err2.str().find("never overwritten"), std::string::npos) << err2.str();
    EXPECT_EQ(ReadFile(file), before);
    EXPECT_EQ(out2.str(), "");
    // --keygen stands alone.
    EXPECT_EQ(publish::RunCommandLine({"--keygen", dir_ / "other.pem", "--rev", "1"}, out2, err2),
              2);
    EXPECT_FALSE(Exists(dir_ / "other.pem"));
}

TEST_F(SigningKeyTest, KeyFilesThatHoldNoEd25519KeyAreRefused) {
    const std::string key = Key("good.pem");
    const std::string pem = ReadFile(key);
    const std::pair<std::string, std::string> bad[] = {
        {"missing.pem", ""},
        {"empty.pem", "-"},
        {"text.pem", "UpdateKey=" + Base64(std::string(32, 'k')) + "\n"},
        {"cut.pem", pem.substr(0, pem.size() / 2)},
        {"damaged.pem", pem.substr(0, 40) + "!!!!" + pem.substr(44)},
    };
    for (const auto& [name, content] : bad) {
        if (!content.empty())
            WriteFile(dir_ / name, content == "-" ? "" : content);
        EXPECT_THROW(publish::SigningKey(dir_.path() / name), publish::EUsageError) << name;
    }
}

TEST_F(SigningKeyTest, VerdictsNameWhatIsWrong) {
    const std::string trusted = Key("trusted.pem"), other = Key("other.pem");
    const std::string data = "the compressed manifest";
    const std::string good = Signed(trusted, data);
    const std::vector<signing::PublicKey> keys = {
        publish::SigningKey(fs::path(trusted)).PublicKey()};
    using signing::Verdict;
    EXPECT_EQ(signing::Verify(good, keys, Bytes(data), data.size()), Verdict::Good);
    std::string changed = data;
    changed[3] ^= 1;
    EXPECT_EQ(signing::Verify(good, keys, Bytes(changed), changed.size()), Verdict::BadSignature);
    EXPECT_EQ(signing::Verify(good, keys, Bytes(data), data.size() - 1), Verdict::BadSignature);
    EXPECT_EQ(signing::Verify(Signed(other, data), keys, Bytes(data), data.size()),
              Verdict::UntrustedKey);
    EXPECT_EQ(signing::Verify(good, {}, Bytes(data), data.size()), Verdict::UntrustedKey);
    EXPECT_EQ(signing::Verify("garbage", keys, Bytes(data), data.size()), Verdict::Unreadable);
    // Another key's signature relabelled with the trusted key does not hold.
    auto forged = *signing::ParseSignatureFile(Signed(other, data));
    forged.key = keys[0];
    EXPECT_EQ(signing::Verify(signing::SignatureFileText(forged), keys, Bytes(data), data.size()),
              Verdict::BadSignature);
    // Empty data can be signed too.
    EXPECT_EQ(signing::Verify(Signed(trusted, ""), keys, nullptr, 0), Verdict::Good);
}

TEST(UtcTime, ReadsAndWritesOnlyRealTimes) {
    EXPECT_EQ(ParseUtcTime("1970-01-01T00:00:00Z"), 0);
    EXPECT_EQ(ParseUtcTime("2000-03-01T00:00:00Z"), 951868800);
    EXPECT_EQ(ParseUtcTime("2038-01-19T03:14:08Z"), std::int64_t{1} << 31);
    EXPECT_EQ(ParseUtcTime("2024-02-29T23:59:59Z"), 1709251199);
    for (const std::int64_t t : {std::int64_t{0}, std::int64_t{951782400}, std::int64_t{1709251199},
                                 std::int64_t{4102444800}, std::int64_t{253402300799}})
        EXPECT_EQ(ParseUtcTime(UtcTimeText(t)), t) << UtcTimeText(t);
    EXPECT_EQ(UtcTimeText(1709251199), "2024-02-29T23:59:59Z");
    // Beyond the years 0 to 9999 a time has a text of its own, which no
    // expiry takes.
    EXPECT_EQ(UtcTimeText(253402300800), "10000-01-01T00:00:00Z");
    EXPECT_EQ(UtcTimeText(-1 - 62167219200), "-001-12-31T23:59:59Z");
    for (const std::int64_t t :
         {std::int64_t{1} << 60, -(std::int64_t{1} << 60), std::numeric_limits<std::int64_t>::max(),
          std::numeric_limits<std::int64_t>::min()})
        EXPECT_FALSE(ParseUtcTime(UtcTimeText(t))) << UtcTimeText(t);
    for (const char* bad :
         {"2023-02-29T00:00:00Z", "1900-02-29T00:00:00Z", "2024-13-01T00:00:00Z",
          "2024-04-31T00:00:00Z", "2024-01-01T24:00:00Z", "2024-01-01T00:60:00Z",
          "2024-01-01T00:00:60Z", "2024-01-01 00:00:00Z", "2024-01-01T00:00:00",
          "2024-01-01T00:00:00+00:00", "2024-1-01T00:00:00Z", "+024-01-01T00:00:00Z", ""})
        EXPECT_FALSE(ParseUtcTime(bad)) << bad;
}

TEST(SignedManifest, RefusesExpiredReplayedAndUndigestedManifests) {
    TempDir dir;
    const std::string sha(64, 'a');
    const std::int64_t now = *ParseUtcTime("2027-06-01T12:00:00Z");
    const auto check = [&](const std::string& settings, const std::string& files,
                           std::int32_t recorded = 5) {
        WriteFile(dir / "files.lst", "[settings]\r\n" + settings + "[/settings]\r\n" + files);
        return signing::CheckSignedManifest(TListFile(dir / "files.lst"), recorded, now);
    };
    const std::string files = "[self]\r\n" + sha +
                              "|Quenmor.exe|d41d8cd98f00b204e9800998ecf8427e|14\r\n"
                              "[/self]\r\n[files_normal]\r\n" +
                              sha +
                              "|data\\a|d41d8cd98f00b204e9800998ecf8427e|14\r\n[/files_normal]\r\n";
    EXPECT_EQ(check("Rev|5\r\nModHosts|0\r\n", files), "");
    EXPECT_EQ(check("Rev|6\r\nModHosts|0\r\nExpires|2027-06-01T12:00:01Z\r\n", files), "");
    // An empty section, and one that reads as missing, carry no files.
    EXPECT_EQ(check("Rev|6\r\n",
                    "[files_critical]\r\nFAIL\r\n[/files_critical]\r\n[self]\r\n[/self]\r\n"),
              "");

    const auto causeOf = [](const std::string& cause) { return cause.substr(0, cause.find(':')); };
    EXPECT_EQ(causeOf(check("Rev|6\r\nExpires|2027-06-01T12:00:00Z\r\n", files)), "expired");
    EXPECT_EQ(causeOf(check("Rev|6\r\nExpires|2027-06-31T12:00:00Z\r\n", files)), "bad manifest");
    EXPECT_EQ(causeOf(check("Rev|4\r\n", files)), "rollback");
    EXPECT_EQ(causeOf(check("Rev|four\r\n", files)), "bad manifest");
    EXPECT_EQ(
        causeOf(check("Rev|5\r\n",
                      files + "[files_critical]\r\nsystem\\x|d41d8cd98f00b204e9800998ecf8427e|"
                              "14\r\n[/files_critical]\r\n")),
        "missing SHA-256");
    // Not a SHA-256: uppercase, short, or a field of something else.
    for (const std::string& field : {std::string(64, 'A'), std::string(63, 'a'), std::string("x")})
        EXPECT_EQ(causeOf(check(
                      "Rev|5\r\n",
                      "[files_normal]\r\n" + field +
                          "|data\\a|d41d8cd98f00b204e9800998ecf8427e|14\r\n[/files_normal]\r\n")),
                  "missing SHA-256")
            << field;
}

// A signed tree is published like any other: whole or not at all, its
// signature file included.
TEST_F(SigningKeyTest, SignedPublishingIsAtomic) {
    const std::string key = Key("publisher.pem");
    const fs::path client = dir_.path() / "client", out = dir_.path() / "site";
    WriteFile(platform::PathText(client / "a.dat"), "a");
    WriteFile(platform::PathText(client / "b/c.dat"), "c");
    publish::Options options;
    options.source = client;
    options.out = out;
    options.revision = 1;
    options.jobs = 1;
    options.signingKey = fs::path(key);
    options.expiresAt = *ParseUtcTime("2030-01-01T00:00:00Z");
    const publish::Summary summary = publish::Publish(options);
    EXPECT_EQ(summary.expires, "2030-01-01T00:00:00Z");
    const std::string manifest = ReadFile(platform::PathText(out / "files.lst.bz2"));
    const std::string signature = ReadFile(platform::PathText(out / "files.lst.bz2.sig"));
    const std::vector<signing::PublicKey> keys = {publish::SigningKey(fs::path(key)).PublicKey()};
    EXPECT_EQ(signing::Verify(signature, keys, Bytes(manifest), manifest.size()),
              signing::Verdict::Good);

    const auto tree = [&] {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(dir_.path()))
            if (entry.is_regular_file() && entry.path().string().find("site") != std::string::npos)
                files[entry.path().string()] = ReadFile(platform::PathText(entry.path()));
        return files;
    };
    const auto before = tree();
    WriteFile(platform::PathText(client / "a.dat"), "a, second edition");
    options.revision = 2;

    // A key that cannot be read, and a run cut off after its first copy.
    options.signingKey = dir_.path() / "missing.pem";
    EXPECT_THROW(publish::Publish(options), publish::EUsageError);
    EXPECT_EQ(tree(), before);
    options.signingKey = fs::path(key);
    std::atomic<bool> cancel{false};
    options.cancel = &cancel;
    EXPECT_THROW(publish::Publish(options, [&](const publish::Progress&) { cancel = true; }),
                 publish::EPublishError);
    EXPECT_EQ(tree(), before);

    // Published unsigned, the tree goes whole: no signature of the old
    // manifest stays beside the new one.
    options.cancel = nullptr;
    options.signingKey.reset();
    options.expiresAt.reset();
    options.publishUnsigned = true;
    publish::Publish(options);
    EXPECT_FALSE(Exists(platform::PathText(out / "files.lst.bz2.sig")));
    EXPECT_THROW(publish::Publish([&] {
                     auto expiring = options;
                     expiring.revision = 3;
                     expiring.expiresAt = 1;
                     return expiring;
                 }()),
                 publish::EUsageError); // only a signed manifest can expire
}
