// Application start-up below a scratch root: directories, the prepared
// identity file and the private key file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "Platform/LumJson.h"
#include "Project/NorvikInterfaces.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace {

using namespace Lum::Sv;

const char kKeyPem[] =
    "-----BEGIN PRIVATE KEY-----\nMIIBVQIBADANBgkqhkiG9w0BAQEFAASC\n-----END PRIVATE KEY-----\n";

class AppInit : public ::testing::Test {
 protected:
  std::string path(const std::string& absolute) const { return root_.path() + absolute; }

  void writeOriginal(const LumJson::Value& identity) {
    std::filesystem::create_directories(path("/usr/local/opt/lum"));
    LumTest::WriteFile(path("/usr/local/opt/lum/id.json"), identity.toStyledString());
  }

  static LumJson::Value Parse(const std::string& text) {
    LumJson::Value value;
    std::string errors;
    std::istringstream in(text);
    EXPECT_TRUE(LumJson::parseFromStream(LumJson::CharReaderBuilder(), in, &value, &errors))
        << errors;
    return value;
  }

  static unsigned Mode(const std::string& file) {
    struct stat info {};
    return stat(file.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
  }

  static bool IsDirectory(const std::string& dir) {
    struct stat info {};
    return stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  }

  LumTest::TempDir root_;
};

TEST_F(AppInit, PreparesTheIdentityAndTheKeyFile) {
  LumJson::Value original;
  original["key"] = kKeyPem;
  original["cert"] = "CERT";
  original["trust"] = "TRUST";
  writeOriginal(original);

  LumTest::LogCapture log;
  EXPECT_TRUE(NkLumLinuxAppInitUnder(root_.path()));
  EXPECT_TRUE(log.logged("NkLumLinuxAppInit called."));
  EXPECT_FALSE(log.logged("new_id.json edit failed."));

  EXPECT_TRUE(IsDirectory(path("/var/local/persistent")));
  EXPECT_TRUE(IsDirectory(path("/var/run/temporary")));
  EXPECT_EQ(LumTest::ReadFile(path("/var/run/temporary/privatekey.pem")), kKeyPem);
  EXPECT_EQ(Mode(path("/var/run/temporary/privatekey.pem")), 0600u);
  EXPECT_EQ(Mode(path("/var/local/persistent/lum_id.json")), 0600u);

  LumJson::Value expected = original;
  expected["password"] = NkGetLumPassword();
  EXPECT_EQ(Parse(LumTest::ReadFile(path("/var/local/persistent/lum_id.json"))), expected);
  EXPECT_EQ(log.text().find(NkGetLumPassword()), std::string::npos) << "password logged";

  // A second start-up rebuilds the same files over the existing ones.
  EXPECT_TRUE(NkLumLinuxAppInitUnder(root_.path()));
  EXPECT_EQ(Parse(LumTest::ReadFile(path("/var/local/persistent/lum_id.json"))), expected);
  EXPECT_FALSE(std::filesystem::exists(path("/var/local/persistent/lum_id.json.tmp")));
}

TEST_F(AppInit, KeepsThePasswordOfTheOriginal) {
  LumJson::Value original;
  original["key"] = kKeyPem;
  original["password"] = "from the factory";
  writeOriginal(original);
  EXPECT_TRUE(NkLumLinuxAppInitUnder(root_.path()));
  EXPECT_EQ(Parse(LumTest::ReadFile(path("/var/local/persistent/lum_id.json"))), original);
}

TEST_F(AppInit, BadOriginalsAreReportedAndWriteNothing) {
  const std::string deep =
      "{\"key\":\"K\",\"x\":" + std::string(5000, '[') + std::string(5000, ']') + "}";
  const struct {
    const char* name;
    const char* content;  // null: no original file
  } cases[] = {
      {"missing", nullptr},
      {"not JSON", "key = value"},
      {"an array", "[\"key\"]"},
      {"no key", "{\"cert\": \"CERT\"}"},
      {"key not a text", "{\"key\": 17}"},
      {"nested too deeply", deep.c_str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LumTest::TempDir root;
    if (c.content != nullptr) {
      std::filesystem::create_directories(root.path() + "/usr/local/opt/lum");
      LumTest::WriteFile(root.path() + "/usr/local/opt/lum/id.json", c.content);
    }
    LumTest::LogCapture log;
    EXPECT_FALSE(NkLumLinuxAppInitUnder(root.path()));
    EXPECT_TRUE(log.logged("new_id.json edit failed."));
    EXPECT_TRUE(IsDirectory(root.path() + "/var/local/persistent"));
    EXPECT_FALSE(std::filesystem::exists(root.path() + "/var/local/persistent/lum_id.json"));
    EXPECT_FALSE(std::filesystem::exists(root.path() + "/var/run/temporary/privatekey.pem"));
  }
}

TEST_F(AppInit, UnwritableTargetsFail) {
  LumJson::Value original;
  original["key"] = kKeyPem;
  writeOriginal(original);
  // A file where the persistent directory should be.
  std::filesystem::create_directories(path("/var/local"));
  LumTest::WriteFile(path("/var/local/persistent"), "in the way");
  LumTest::LogCapture log;
  EXPECT_FALSE(NkLumLinuxAppInitUnder(root_.path()));
  EXPECT_TRUE(log.logged("new_id.json edit failed."));
}

}  // namespace
