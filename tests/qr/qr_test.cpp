// QR matrices, checked by a reader of their own: the matrix drawn as an
// image with its quiet zone and decoded by zbarimg.
#include "qr/qr.hpp"

#include <gtest/gtest.h>

#include <expected>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>

#include "support/command_call.hpp"
#include "support/temp_folder.hpp"
#include "velun_platform/process.hpp"

namespace {

// The error of a result, "" when it succeeded.
template <class T>
std::string error_of(const std::expected<T, std::string>& result) {
  return result ? std::string() : result.error();
}

namespace fs = std::filesystem;
using velun_lib::qr::Matrix;
using velun_lib::qr::qr_matrix;

// The matrix as a grey image, 4 pixels a module, with the quiet zone of 4
// modules that the page draws around it.
void draw(const Matrix& matrix, const fs::path& file) {
  constexpr std::uint32_t scale = 4;
  constexpr std::uint32_t quiet = 4;
  const std::uint32_t side = (matrix.size + 2 * quiet) * scale;
  std::ofstream out(file, std::ios::binary);
  out << "P5\n" << side << ' ' << side << "\n255\n";
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x) {
      const auto row = static_cast<std::int64_t>(y / scale) - quiet;
      const auto column = static_cast<std::int64_t>(x / scale) - quiet;
      const bool inside = row >= 0 && column >= 0 && row < matrix.size && column < matrix.size;
      const bool dark = inside && matrix.modules[static_cast<std::size_t>(row) * matrix.size + column];
      out.put(static_cast<char>(dark ? 0 : 255));
    }
  }
}

// What zbarimg reads from the drawn matrix.
std::optional<std::string> decoded(const Matrix& matrix) {
  const velun_test::TempFolder folder;
  const fs::path image = folder / "code.pgm";
  draw(matrix, image);
  const auto ran = velun_platform::process::run("/usr/bin/zbarimg", {"--quiet", "--raw", image.string()},
                                                std::chrono::seconds(60));
  if (!ran || !ran->exited || ran->status != 0) return std::nullopt;
  std::string text = ran->standard_output;
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

TEST(QrMatrix, LinksComeBackFromTheDrawnCode) {
  if (!fs::exists("/usr/bin/zbarimg")) GTEST_SKIP() << "zbar-tools is not installed";
  const std::string share = "https://velun.app/s/AbCdEfGhIjKlMnOpQrStUw#key=" + std::string(42, 'x') + "w";
  const std::string otpauth =
      "otpauth://totp/Velun:anna%40example.com?secret=JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP&issuer=Velun";
  for (const std::string& text : {share, otpauth, std::string("0123456789"), std::string("Zażółć gęślą jaźń")}) {
    const auto matrix = qr_matrix(text);
    ASSERT_TRUE(matrix) << text;
    EXPECT_EQ(matrix->modules.size(), std::size_t{matrix->size} * matrix->size);
    EXPECT_EQ((matrix->size - 17) % 4, 0u) << "a version's size";
    EXPECT_EQ(decoded(*matrix), text);
  }
}

// Version 40 at level M holds 2,331 bytes in byte mode.
TEST(QrMatrix, TheLargestVersionAndBeyond) {
  const auto text = [](std::size_t size) {
    std::string out;
    for (std::size_t i = 0; i < size; ++i) out += static_cast<char>('a' + i % 26);
    return out;
  };
  const auto two_thousand = qr_matrix(text(2000));
  ASSERT_TRUE(two_thousand);
  EXPECT_LE(two_thousand->size, 177u);
  const auto largest = qr_matrix(text(2331));
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->size, 177u);
  for (const std::size_t size : {2332u, 3000u, 100000u}) EXPECT_EQ(error_of(qr_matrix(text(size))), "qr_failed") << size;
}

// Numbers and capitals take the denser modes; the same text in small
// letters needs more room.
TEST(QrMatrix, SegmentModesAreChosenAndLettersKept) {
  const auto digits = qr_matrix(std::string(300, '7'));
  const auto capitals = qr_matrix(std::string(300, 'A'));
  const auto small = qr_matrix(std::string(300, 'a'));
  ASSERT_TRUE(digits && capitals && small);
  EXPECT_LT(digits->size, capitals->size);
  EXPECT_LT(capitals->size, small->size);
  EXPECT_NE(qr_matrix("ABC")->modules, qr_matrix("abc")->modules);
}

// A NUL is data like any other byte: the text is never cut there.
TEST(QrMatrix, TextWithANulIsEncodedWhole) {
  const std::string tail(300, 'z');
  const auto whole = qr_matrix(std::string("a\0", 2) + tail);
  ASSERT_TRUE(whole);
  EXPECT_GT(whole->size, qr_matrix("a")->size);
  EXPECT_EQ(whole->size, qr_matrix("a-" + tail)->size);
  EXPECT_EQ(error_of(qr_matrix(std::string(2332, '\0'))), "qr_failed");
}

TEST(QrMatrix, TheCommandRepliesSizeThenModules) {
  velun_test::FakeApp app;
  const auto reply = velun_test::call_command(app, "qr_matrix", R"({"text":"https://velun.app/s/x"})");
  ASSERT_EQ(reply.kind, velun_shell::ReplyValue::Kind::Json) << reply.json;
  const auto json = nlohmann::ordered_json::parse(reply.json);
  ASSERT_EQ(json.size(), 2u);
  EXPECT_EQ(json.begin().key(), "size");
  const auto matrix = *qr_matrix("https://velun.app/s/x");
  EXPECT_EQ(json["size"], matrix.size);
  EXPECT_EQ(json["modules"].get<std::vector<bool>>(), matrix.modules);
  const auto refused = velun_test::call_command(app, "qr_matrix", R"({"text":")" + std::string(3000, 'q') + "\"}");
  EXPECT_EQ(refused.json, "\"qr_failed\"");
}

}  // namespace
