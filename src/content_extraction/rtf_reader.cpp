// RTF: a tokenizer of our own. Text in skipped destinations (font and
// colour tables, style sheets, pictures, field instructions, document
// information, anything behind \*) is dropped; \'hh bytes are decoded in the
// document's ANSI code page (\ansicpg); \uN gives UTF-16 unit N, followed by
// \ucN replacement characters that are skipped.
#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <string>
#include <vector>

#include "content_extraction/content_extraction.hpp"
#include "content_extraction/reader_text.hpp"

namespace velun_lib::content_extraction {
namespace {

constexpr std::size_t MAX_GROUP_DEPTH = 1024;

constexpr std::array<std::string_view, 32> SKIPPED_DESTINATIONS{
    "fonttbl",    "colortbl",   "stylesheet", "info",          "pict",       "fldinst",     "header",
    "headerl",    "headerr",    "headerf",    "footer",        "footerl",    "footerr",     "footerf",
    "listtable",  "listoverridetable",        "rsidtbl",       "generator",  "xmlnstbl",    "themedata",
    "colorschememapping",       "datastore",  "latentstyles",  "filetbl",    "revtbl",      "objdata",
    "nonshppict", "shpinst",    "bkmkstart",  "bkmkend",       "annotation", "atnid"};

struct Group {
  bool skipped = false;
  int skip_after_unicode = 1;
};

struct Word {
  std::string_view name;
  std::optional<int> parameter;
};

class RtfReader {
 public:
  explicit RtfReader(std::string_view bytes) : bytes_(bytes) {}

  std::optional<std::u16string> run() {
    if (!bytes_.starts_with("{\\rtf")) return std::nullopt;
    while (at_ < bytes_.size() && text_.size() < READER_TEXT_CAP) {
      const char c = bytes_[at_++];
      if (c == '{') {
        if (!open_group()) return std::nullopt;
      } else if (c == '}') {
        close_group();
      } else if (c == '\\') {
        control();
      } else if (c != '\r' && c != '\n') {
        byte(static_cast<unsigned char>(c));
      }
    }
    flush();
    trim_line_ends(text_);
    return std::move(text_);
  }

 private:
  bool open_group() {
    if (groups_.size() >= MAX_GROUP_DEPTH) return false;
    groups_.push_back(groups_.back());
    return true;
  }

  void close_group() {
    flush();
    pending_skip_ = 0;
    if (groups_.size() > 1) groups_.pop_back();
  }

  Group& group() { return groups_.back(); }

  // A byte of text in the document's code page.
  void byte(unsigned char value) {
    if (consume_skip()) return;
    if (!group().skipped) pending_bytes_ += static_cast<char>(value);
  }

  void unit(char16_t value) {
    flush();
    if (!group().skipped) text_ += value;
  }

  // Whether one character still falls under the last \uN's replacements.
  bool consume_skip() {
    if (pending_skip_ == 0) return false;
    --pending_skip_;
    return true;
  }

  void flush() {
    if (pending_bytes_.empty()) return;
    if (!decoder_) {
      decoder_.emplace(charset_.c_str());
      // An unknown code page reads as the default one.
      if (!decoder_->valid()) decoder_.emplace("CP1252");
    }
    decoder_->decode(pending_bytes_, text_);
    pending_bytes_.clear();
  }

  void set_charset(std::string charset) {
    flush();
    charset_ = std::move(charset);
    decoder_.reset();
  }

  void control() {
    if (at_ >= bytes_.size()) return;
    const char c = bytes_[at_];
    if (std::isalpha(static_cast<unsigned char>(c))) {
      control_word(read_word());
      return;
    }
    ++at_;
    switch (c) {
      case '\'': hex_byte(); return;
      case '*': group().skipped = true; return;
      case '\\':
      case '{':
      case '}': byte(static_cast<unsigned char>(c)); return;
      case '~': symbol(u'\u00A0'); return;
      case '_': symbol(u'-'); return;
      case '\r':
      case '\n': symbol(u'\n'); return;
      default: consume_skip(); return;  // \- and other symbols give no text
    }
  }

  void symbol(char16_t value) {
    if (consume_skip()) return;
    unit(value);
  }

  Word read_word() {
    const std::size_t start = at_;
    while (at_ < bytes_.size() && std::isalpha(static_cast<unsigned char>(bytes_[at_])) && at_ - start < 32) ++at_;
    Word word{bytes_.substr(start, at_ - start), std::nullopt};
    const std::size_t number = at_;
    if (at_ < bytes_.size() && bytes_[at_] == '-') ++at_;
    while (at_ < bytes_.size() && std::isdigit(static_cast<unsigned char>(bytes_[at_])) && at_ - number < 11) ++at_;
    if (at_ > number) {
      int value = 0;
      const auto [end, error] = std::from_chars(bytes_.data() + number, bytes_.data() + at_, value);
      if (error == std::errc() && end == bytes_.data() + at_) word.parameter = value;
    }
    if (at_ < bytes_.size() && bytes_[at_] == ' ') ++at_;
    return word;
  }

  void hex_byte() {
    unsigned value = 0;
    if (at_ + 2 > bytes_.size()) return;
    const auto [end, error] = std::from_chars(bytes_.data() + at_, bytes_.data() + at_ + 2, value, 16);
    if (error != std::errc() || end != bytes_.data() + at_ + 2) return;
    at_ += 2;
    byte(static_cast<unsigned char>(value));
  }

  void control_word(const Word& word) {
    const auto& name = word.name;
    if (std::find(SKIPPED_DESTINATIONS.begin(), SKIPPED_DESTINATIONS.end(), name) != SKIPPED_DESTINATIONS.end()) {
      group().skipped = true;
    } else if (name == "bin") {
      // Binary data: its bytes are skipped unread.
      const std::size_t length = word.parameter.value_or(0) > 0 ? static_cast<std::size_t>(*word.parameter) : 0;
      at_ += std::min(length, bytes_.size() - at_);
    } else if (name == "u" && word.parameter) {
      if (consume_skip()) return;
      unit(static_cast<char16_t>(*word.parameter < 0 ? *word.parameter + 65536 : *word.parameter));
      pending_skip_ = group().skip_after_unicode;
    } else if (name == "uc" && word.parameter) {
      group().skip_after_unicode = std::max(0, *word.parameter);
    } else if (name == "ansicpg" && word.parameter) {
      set_charset(*word.parameter == 65001 ? "UTF-8" : "CP" + std::to_string(*word.parameter));
    } else if (name == "mac") {
      set_charset("MACINTOSH");
    } else if (name == "pc") {
      set_charset("CP437");
    } else if (name == "pca") {
      set_charset("CP850");
    } else if (const auto text = word_text(name); text != 0) {
      symbol(text);
    } else {
      consume_skip();
    }
  }

  static char16_t word_text(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, char16_t>, 16> words{{
        {"par", u'\n'},     {"line", u'\n'},     {"sect", u'\n'},      {"page", u'\n'},
        {"row", u'\n'},     {"tab", u'\t'},      {"cell", u'\t'},      {"emdash", u'\u2014'},
        {"endash", u'\u2013'}, {"bullet", u'\u2022'}, {"lquote", u'\u2018'}, {"rquote", u'\u2019'},
        {"ldblquote", u'\u201C'}, {"rdblquote", u'\u201D'}, {"emspace", u' '}, {"enspace", u' '},
    }};
    for (const auto& [word, value] : words) {
      if (word == name) return value;
    }
    return 0;
  }

  std::string_view bytes_;
  std::size_t at_ = 0;
  std::vector<Group> groups_{Group{}};
  std::string charset_ = "CP1252";
  std::optional<CharsetDecoder> decoder_;
  std::string pending_bytes_;
  int pending_skip_ = 0;
  std::u16string text_;
};

}  // namespace

std::optional<std::u16string> read_rtf(std::string_view bytes) { return RtfReader(bytes).run(); }

}  // namespace velun_lib::content_extraction
