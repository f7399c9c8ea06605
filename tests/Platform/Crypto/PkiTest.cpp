#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/RsaUtil.h"
#include "TestPki.h"

namespace {

using Lum::Core::RsaUtil;
using LumTest::TestPki;

bool Verify(const std::string& certPem, const std::string& data,
            const std::vector<unsigned char>& signature) {
  return RsaUtil::VerifyRS512(certPem, reinterpret_cast<const unsigned char*>(data.data()),
                              static_cast<unsigned>(data.size()), signature.data(),
                              static_cast<unsigned>(signature.size()));
}

TEST(RsaUtil, VerifyRS512) {
  const TestPki& pki = TestPki::Get();
  const std::string data("payload with a \0 byte inside", 28);
  const std::vector<unsigned char> signature = LumTest::SignRS512(pki.leafKey, data);
  std::vector<unsigned char> flipped = signature;
  flipped[17] ^= 0x01;
  const std::vector<unsigned char> truncated(signature.begin(), signature.end() - 1);
  std::string tampered = data;
  tampered[3] ^= 0x20;

  const struct {
    const char* name;
    std::string cert;
    std::string data;
    std::vector<unsigned char> signature;
    bool expected;
  } cases[] = {
      {"good signature", pki.leafPem, data, signature, true},
      {"tampered data", pki.leafPem, tampered, signature, false},
      {"data cut short", pki.leafPem, data.substr(0, 4), signature, false},
      {"flipped signature bit", pki.leafPem, data, flipped, false},
      {"truncated signature", pki.leafPem, data, truncated, false},
      {"empty signature", pki.leafPem, data, {}, false},
      {"wrong certificate", pki.intermediatePem, data, signature, false},
      {"certificate with EC key", pki.ecLeafPem, data, signature, false},
      {"garbage PEM", "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n", data,
       signature, false},
      {"no PEM block", "hello", data, signature, false},
      {"empty PEM", "", data, signature, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Verify(c.cert, c.data, c.signature), c.expected) << c.name;
  }
}

TEST(RsaUtil, VerifyRS512RejectsSha256Signature) {
  // Same key, same padding, different digest: the digest type must be checked.
  const TestPki& pki = TestPki::Get();
  const std::string data = "digest type matters";
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t length = 512;
  std::vector<unsigned char> signature(length);
  ASSERT_EQ(EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, pki.leafKey), 1);
  ASSERT_EQ(EVP_DigestSign(ctx, signature.data(), &length,
                           reinterpret_cast<const unsigned char*>(data.data()), data.size()),
            1);
  EVP_MD_CTX_free(ctx);
  signature.resize(length);
  EXPECT_FALSE(Verify(pki.leafPem, data, signature));
}

struct DecryptResult {
  bool ok;
  std::string plaintext;
  bool outIsNull;
};

DecryptResult Decrypt(const std::string& keyPem, const char* passPhrase,
                      const std::vector<unsigned char>& cipher) {
  unsigned char* out = reinterpret_cast<unsigned char*>(0x1);  // must be overwritten
  unsigned length = 0;
  const bool ok = RsaUtil::Decrypt(keyPem.c_str(), passPhrase, cipher.data(),
                                   static_cast<unsigned>(cipher.size()), out, length);
  DecryptResult result{ok, "", out == nullptr};
  if (ok && out != nullptr) {
    result.plaintext.assign(reinterpret_cast<char*>(out), length);
  }
  if (out != reinterpret_cast<unsigned char*>(0x1)) free(out);
  return result;
}

TEST(RsaUtil, DecryptOaep) {
  const TestPki& pki = TestPki::Get();
  const std::string secret("session key \x01\x00\xff", 15);
  const std::vector<unsigned char> cipher = LumTest::EncryptOaep(pki.leafKey, secret);
  std::vector<unsigned char> corrupted = cipher;
  corrupted[100] ^= 0x80;
  const std::string plainKey = LumTest::PrivateKeyPem(pki.leafKey);
  const std::string lockedKey = LumTest::PrivateKeyPem(pki.leafKey, "tv-secret");

  const struct {
    const char* name;
    std::string keyPem;
    const char* passPhrase;
    std::vector<unsigned char> cipher;
    bool expected;
  } cases[] = {
      {"unencrypted key", plainKey, nullptr, cipher, true},
      {"unencrypted key ignores a pass phrase", plainKey, "unused", cipher, true},
      {"encrypted key, right pass phrase", lockedKey, "tv-secret", cipher, true},
      {"encrypted key, wrong pass phrase", lockedKey, "tv-secreT", cipher, false},
      {"encrypted key, no pass phrase", lockedKey, nullptr, cipher, false},
      {"corrupted ciphertext", plainKey, nullptr, corrupted, false},
      {"empty ciphertext", plainKey, nullptr, {}, false},
      {"other key", LumTest::PrivateKeyPem(pki.rootKey), nullptr, cipher, false},
      {"EC key", LumTest::PrivateKeyPem(pki.ecKey), nullptr, cipher, false},
      {"garbage PEM", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", nullptr,
       cipher, false},
  };
  for (const auto& c : cases) {
    const DecryptResult result = Decrypt(c.keyPem, c.passPhrase, c.cipher);
    EXPECT_EQ(result.ok, c.expected) << c.name;
    if (c.expected) {
      EXPECT_EQ(result.plaintext, secret) << c.name;
    } else {
      EXPECT_TRUE(result.outIsNull) << c.name;
    }
  }
}

}  // namespace
