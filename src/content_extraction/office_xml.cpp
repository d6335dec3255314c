// DOCX and ODT: a zip archive read from memory with libzip, and the one XML
// part that holds the body read as a stream with libxml2.
#include <libxml/xmlreader.h>
#include <zip.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include "content_extraction/content_extraction.hpp"
#include "content_extraction/reader_text.hpp"

namespace velun_lib::content_extraction {
namespace {

// The archive is only read, so it is discarded rather than closed with a write-back.
struct ArchiveClose {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryClose {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
struct ReaderFree {
  void operator()(xmlTextReader* reader) const { xmlFreeTextReader(reader); }
};

// The uncompressed bytes of one entry, at most READER_PART_LIMIT of them
// (counted while inflating: the size the archive states is not trusted).
std::optional<std::string> zip_entry(std::string_view bytes, const char* name) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer: the archive reads straight from bytes, which must
  // stay alive until it is closed.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_error_fini(&error);
  if (source == nullptr) return std::nullopt;
  zip_error_init(&error);
  std::unique_ptr<zip_t, ArchiveClose> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  zip_error_fini(&error);
  if (!archive) {
    // A successful open hands the source to the archive; after a failed one it still belongs to
    // this function.
    zip_source_free(source);
    return std::nullopt;
  }
  // Declared after the archive so that it is destroyed first, while the archive is still open.
  std::unique_ptr<zip_file_t, EntryClose> entry(zip_fopen(archive.get(), name, 0));
  if (!entry) return std::nullopt;
  std::string out;
  char chunk[65536];
  for (;;) {
    const zip_int64_t got = zip_fread(entry.get(), chunk, sizeof chunk);
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    // Checked before appending, so out never grows past the limit. A part that is too large is
    // refused, not cut short.
    if (out.size() + static_cast<std::size_t>(got) > READER_PART_LIMIT) return std::nullopt;
    out.append(chunk, static_cast<std::size_t>(got));
  }
  return out;
}

// How the elements of one format turn into text, by local name.
struct Vocabulary {
  std::set<std::string_view> paragraphs;   // end with a line feed
  std::set<std::string_view> tabs;         // one tab
  std::set<std::string_view> breaks;       // one line feed
  std::set<std::string_view> skipped;      // nothing inside is text
  std::set<std::string_view> text_holders; // empty: text anywhere in a paragraph counts
  std::string_view spaces;                 // element with a "c" count of spaces
};

// Text counts only inside a "t" element within a paragraph. Field instructions and deleted text
// are skipped.
const Vocabulary& word_vocabulary() {
  static const Vocabulary words{{"p"}, {"tab"}, {"br", "cr"}, {"instrText", "delText", "del"}, {"t"}, {}};
  return words;
}

// There are no text holders, so text at any depth inside a paragraph or heading counts, for
// example within a span.
const Vocabulary& open_document_vocabulary() {
  static const Vocabulary words{{"p", "h"},
                                {"tab"},
                                {"line-break"},
                                {"annotation", "tracked-changes", "note-citation"},
                                {},
                                "s"};
  return words;
}

// The prefix is left out, so "w:p" gives "p". The view points to memory owned by the reader; a
// missing name gives an empty view.
std::string_view local_name(xmlTextReader* reader) {
  const xmlChar* name = xmlTextReaderConstLocalName(reader);
  return name == nullptr ? std::string_view() : reinterpret_cast<const char*>(name);
}

// Walks the nodes once and gathers text, guided by the vocabulary. Two counters tell whether the
// walk is inside a paragraph and a text holder, and skip_depth_ whether it is inside a skipped
// element. The reader and vocabulary are borrowed, and run() moves the text out, so an object
// serves one run.
class TextWalk {
 public:
  TextWalk(xmlTextReader* reader, const Vocabulary& words) : reader_(reader), words_(words) {}

  std::optional<std::u16string> run() {
    int step = 0;
    // Reaching the cap leaves step at 1, so the text so far is returned as a success; only a
    // negative step, a parse error, discards it. The cap is tested between nodes, so the last node
    // may exceed it.
    while (text_.size() < READER_TEXT_CAP && (step = xmlTextReaderRead(reader_)) == 1) {
      switch (xmlTextReaderNodeType(reader_)) {
        case XML_READER_TYPE_ELEMENT: opened(); break;
        case XML_READER_TYPE_END_ELEMENT: closed(local_name(reader_), xmlTextReaderDepth(reader_)); break;
        case XML_READER_TYPE_TEXT:
        case XML_READER_TYPE_CDATA:
        case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
        case XML_READER_TYPE_WHITESPACE: characters(); break;
        default: break;
      }
    }
    if (step < 0) return std::nullopt;
    trim_line_ends(text_);
    return std::move(text_);
  }

 private:
  void opened() {
    const std::string_view name = local_name(reader_);
    const int depth = xmlTextReaderDepth(reader_);
    const bool empty = xmlTextReaderIsEmptyElement(reader_) == 1;
    if (skip_depth_ >= 0) return;
    if (words_.skipped.contains(name)) {
      // An empty element gets no end event, so noting its depth would wrongly skip what follows.
      if (!empty) skip_depth_ = depth;
      return;
    }
    if (words_.tabs.contains(name)) text_ += u'\t';
    if (words_.breaks.contains(name)) text_ += u'\n';
    if (!words_.spaces.empty() && name == words_.spaces) add_spaces();
    if (words_.paragraphs.contains(name)) ++paragraphs_;
    if (words_.text_holders.contains(name)) ++holders_;
    // The reader reports no end for an empty element, so it is closed here; an empty paragraph
    // still yields its line feed and the counters stay balanced.
    if (empty) closed(name, depth);
  }

  void closed(std::string_view name, int depth) {
    if (skip_depth_ >= 0) {
      // An end event has the same depth as its start. If skipping began at depth 4, ends at 5 or
      // deeper are ignored and the one at 4 resumes the text.
      if (depth == skip_depth_) skip_depth_ = -1;
      return;
    }
    if (words_.paragraphs.contains(name)) {
      // A count rather than a flag, because paragraphs can nest, as in a text box: after the inner
      // one ends, the rest of the outer one still counts.
      --paragraphs_;
      text_ += u'\n';
    }
    if (words_.text_holders.contains(name)) --holders_;
  }

  void characters() {
    // This also drops the white space used to indent the XML between paragraphs.
    if (skip_depth_ >= 0 || paragraphs_ <= 0) return;
    if (!words_.text_holders.empty() && holders_ <= 0) return;
    const xmlChar* value = xmlTextReaderConstValue(reader_);
    if (value != nullptr) text_ += utf16_from_utf8(reinterpret_cast<const char*>(value));
  }

  // The element's "c" attribute (in whatever namespace prefix) counts
  // the spaces; without one it stands for a single space.
  void add_spaces() {
    long count = 1;
    for (int more = xmlTextReaderMoveToFirstAttribute(reader_); more == 1;
         more = xmlTextReaderMoveToNextAttribute(reader_)) {
      if (local_name(reader_) == "c") {
        const xmlChar* value = xmlTextReaderConstValue(reader_);
        if (value != nullptr) count = std::strtol(reinterpret_cast<const char*>(value), nullptr, 10);
      }
    }
    // Goes back from the attributes to the element they belong to before the walk continues.
    xmlTextReaderMoveToElement(reader_);
    // An unreadable count parses as 0 and becomes 1. A huge one is held to the cap, so a tiny
    // attribute cannot demand an enormous string.
    count = std::clamp<long>(count, 1, static_cast<long>(READER_TEXT_CAP));
    text_.append(static_cast<std::size_t>(count), u' ');
  }

  xmlTextReader* reader_;
  const Vocabulary& words_;
  std::u16string text_;
  int skip_depth_ = -1;
  int paragraphs_ = 0;
  int holders_ = 0;
};

std::optional<std::u16string> read_office(std::string_view bytes, const char* part, const Vocabulary& words) {
  const auto xml = zip_entry(bytes, part);
  // xmlReaderForMemory takes the size as an int. The reader works on the bytes of xml, which is
  // declared first and so outlives it.
  if (!xml || xml->size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  // No network, no external entities or document type, no messages.
  std::unique_ptr<xmlTextReader, ReaderFree> reader(xmlReaderForMemory(
      xml->data(), static_cast<int>(xml->size()), nullptr, nullptr,
      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!reader) return std::nullopt;
  return TextWalk(reader.get(), words).run();
}

}  // namespace

// Sets up libxml2's global state; warm_up calls this before the process is confined.
void warm_xml_reader() { xmlInitParser(); }

// An archive without this part gives no value, as does one that cannot be opened.
std::optional<std::u16string> read_docx(std::string_view bytes) {
  return read_office(bytes, "word/document.xml", word_vocabulary());
}

std::optional<std::u16string> read_odt(std::string_view bytes) {
  return read_office(bytes, "content.xml", open_document_vocabulary());
}

}  // namespace velun_lib::content_extraction
