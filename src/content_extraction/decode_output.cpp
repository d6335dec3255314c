// The child's reply: the JSON object after the first marker, checked while
// it is parsed, so that a repeated or unknown key is refused rather than
// silently kept or dropped.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "content_extraction/content_extraction.hpp"

namespace velun_lib::content_extraction {
namespace {

// Checks the reply's object as it is parsed: exactly one "text" string and
// one "pages" unsigned integer at the top level, nothing nested.
class OutputReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return false; }
  bool boolean(bool) override { return false; }
  bool number_integer(number_integer_t) override { return false; }
  bool number_unsigned(number_unsigned_t value) override {
    if (expecting_ != Field::pages) return false;
    output_.pages = value;
    expecting_ = Field::none;
    return true;
  }
  bool number_float(number_float_t, const string_t&) override { return false; }
  bool string(string_t& value) override {
    if (expecting_ != Field::text) return false;
    output_.text = std::move(value);
    expecting_ = Field::none;
    return true;
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return !opened_ && (opened_ = true); }
  bool key(string_t& name) override {
    if (name == "text" && !has_text_) {
      has_text_ = true;
      expecting_ = Field::text;
      return true;
    }
    if (name == "pages" && !has_pages_) {
      has_pages_ = true;
      expecting_ = Field::pages;
      return true;
    }
    return false;  // an unknown or repeated key
  }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return false; }
  bool end_array() override { return false; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  std::optional<Output> take() {
    if (!opened_ || !has_text_ || !has_pages_) return std::nullopt;
    return std::move(output_);
  }

 private:
  enum class Field { none, text, pages };
  Output output_;
  Field expecting_ = Field::none;
  bool opened_ = false;
  bool has_text_ = false;
  bool has_pages_ = false;
};

std::size_t scalar_values(std::string_view utf8) {
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

std::expected<Output, Code> decode_output(std::string_view bytes) {
  const auto marker = bytes.find(OUTPUT_MARKER);
  if (marker == std::string_view::npos) return std::unexpected(Code(READ_FAILED));
  const std::string_view reply = bytes.substr(marker + OUTPUT_MARKER.size());
  OutputReader reader;
  if (!nlohmann::json::sax_parse(reply, &reader, nlohmann::json::input_format_t::json, true)) return std::unexpected(Code(READ_FAILED));
  auto output = reader.take();
  if (!output || scalar_values(output->text) > TEXT_LIMIT) return std::unexpected(Code(READ_FAILED));
  return std::move(*output);
}

}  // namespace velun_lib::content_extraction
