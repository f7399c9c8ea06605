// Application start-up below a scratch root: directories, the prepared
// identity file and the private key file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Platform/JsonUtil.h"
#include "Project/NorvikInterfaces.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

TEST(AppInit, PreparesTheIdentityAndTheKeyFileFromTheOriginal) {
  const std::string generated = Lum::Sv::NkGetLumPassword();
  const struct {
    const char* original;  // null: no file; the rest are refused
    const char* password;  // expected in the prepared identity
  } cases[] = {
      {R"({"key":"-----BEGIN PRIVATE KEY-----\nK\n","cert":"C"})", generated.c_str()},
      {R"({"key":"K","password":"from the factory"})", "from the factory"},
      {nullptr, nullptr},
      {"key = value", nullptr},
      {R"({"cert":"C"})", nullptr},
      {R"({"key":17})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.original != nullptr ? c.original : "(no file)");
    LumTest::TempDir root;
    const std::string identityFile = root.path() + "/var/local/persistent/lum_id.json";
    const std::string keyFile = root.path() + "/var/run/temporary/privatekey.pem";
    LumJson::Value original;
    if (c.original != nullptr) {
      fs::create_directories(root.path() + "/usr/local/opt/lum");
      LumTest::WriteFile(root.path() + "/usr/local/opt/lum/id.json", c.original);
      Lum::Core::JsonUtil::ParseStrict(c.original, original);
    }
    LumTest::LogCapture log;
    EXPECT_EQ(c.password != nullptr, Lum::Sv::NkLumLinuxAppInitUnder(root.path()));
    EXPECT_EQ(log.text().find(generated), std::string::npos) << "password logged";
    if (c.password == nullptr) {
      EXPECT_TRUE(log.logged("new_id.json edit failed."));
      EXPECT_FALSE(fs::exists(identityFile));
      EXPECT_FALSE(fs::exists(keyFile));
      continue;
    }
    EXPECT_EQ(LumTest::ReadFile(keyFile), original["key"].asString());
    for (const std::string& file : {keyFile, identityFile}) {
      EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    }
    LumJson::Value prepared;
    EXPECT_TRUE(Lum::Core::JsonUtil::ParseStrict(LumTest::ReadFile(identityFile), prepared));
    original["password"] = c.password;
    EXPECT_EQ(prepared, original);
  }
}

}  // namespace
