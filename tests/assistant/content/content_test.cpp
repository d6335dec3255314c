// The content records' recording calls while no content record is kept:
// they check their input as before and say that they recorded nothing.
#include "assistant/content/content.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace content = velun_lib::assistant::content;
using velun_lib::upload_journal::Record;

const std::string kUser = "6f1e6a52-8a51-4d4b-9b43-0c1f6c3c9d10";
const std::filesystem::path kData = "/nonexistent/velun-content-test";

TEST(RememberEncryptedUploads, RecordsNothingAndSaysSo) {
  Record record;
  record.upload.file_id = "0b7c3f8e-2d4a-4c55-8e11-5a9b6f0d2e33";
  record.source_path = "/home/user/photo.jpg";
  const std::vector<Record> records{record};

  const auto handed = content::remember_encrypted_uploads(kData, kUser, records);
  ASSERT_TRUE(handed) << handed.error();
  EXPECT_FALSE(*handed) << "no content record is kept yet";

  // An empty list has nothing to record and is done at once.
  const auto empty = content::remember_encrypted_uploads(kData, kUser, {});
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(*empty);

  for (const auto& list : {std::vector<Record>{}, records}) {
    const auto refused = content::remember_encrypted_uploads(kData, "not-a-uuid", list);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "invalid_request");
  }
}

}  // namespace
