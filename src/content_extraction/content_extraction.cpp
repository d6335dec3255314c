// The document-text mode: confine, read, extract, write, exit. It runs on
// the process's only thread before any application machinery starts, reads
// no path and no argument, and of the environment only the document format.
#include "content_extraction/content_extraction.hpp"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <nlohmann/json.hpp>

#include "content_extraction/reader_text.hpp"
#include "velun_platform/sandbox.hpp"

namespace velun_lib::content_extraction {
namespace {

// One page with one letter: extracting it sets up the PDF reader's lazily
// loaded parts (text output, time zone) before the sandbox closes the file
// system.
constexpr std::string_view WARM_UP_PDF =
    "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n2 0 obj << /Type /Pages /Kids [5 0 R] /Count 1 >> "
    "endobj\n3 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n4 0 obj << /Length 29 >>\nstream\n"
    "BT /F1 1 Tf 1 10 Td (a) Tj ET\nendstream endobj\n5 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 10 20] "
    "/Resources << /Font << /F1 3 0 R >> >> /Contents 4 0 R >> endobj\nxref\n0 6\n0000000000 65535 f \n"
    "0000000009 00000 n \n0000000058 00000 n \n0000000115 00000 n \n0000000185 00000 n \n0000000264 00000 n \n"
    "trailer << /Size 6 /Root 1 0 R >>\nstartxref\n388\n%%EOF\n";

// The results are dropped, since only the loading counts. It has to run before the sandbox is
// applied, because iconv may read its conversion data from files on first use.
void warm_up() {
  static_cast<void>(read_pdf(WARM_UP_PDF, 1));
  static_cast<void>(decode_charset("a", "CP1252"));
  warm_xml_reader();
}

// An unknown, relative or root home folder is refused, and confined_mode then ends with
// sandbox_refused before it calls confine.
bool home_folder_acceptable() {
  const auto home = velun_platform::sandbox::home_folder();
  return home && home->starts_with('/') && *home != "/";
}

struct Extraction {
  std::u16string text;
  std::uint64_t pages = 0;
};

// The match is exact and case-sensitive. An unknown format gives no value, just like a document
// its reader rejects.
std::optional<std::u16string> read_document(std::string_view format, std::string_view bytes) {
  if (format == "rtf") return read_rtf(bytes);
  if (format == "doc") return read_doc(bytes);
  if (format == "docx") return read_docx(bytes);
  if (format == "odt") return read_odt(bytes);
  return std::nullopt;
}

// A null format means PDF. That reader spends the budget itself, line feeds included, while the
// other formats are read first and cut to the budget afterwards, with a page count of 0.
std::optional<Extraction> extract(const char* format, std::string_view bytes) {
  std::size_t budget = TEXT_LIMIT;
  if (format == nullptr) {
    auto pdf = read_pdf(bytes, budget);
    if (!pdf) return std::nullopt;
    return Extraction{std::move(pdf->text), pdf->pages};
  }
  const auto text = read_document(format, bytes);
  if (!text) return std::nullopt;
  return Extraction{std::u16string(limitedText(*text, budget)), 0};
}

// The marker has to go out in a single write, and a short write counts as failure. The JSON may
// take several writes, each dropping what was written from the front; a result of 0 or less ends
// the loop with an error.
int write_reply(std::string_view json) {
  if (velun_platform::sandbox::write_standard_output(OUTPUT_MARKER) != static_cast<long>(OUTPUT_MARKER.size())) {
    return exit_code::limits_not_set;
  }
  while (!json.empty()) {
    const long wrote = velun_platform::sandbox::write_standard_output(json);
    if (wrote < 1) return exit_code::limits_not_set;
    json.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return exit_code::ok;
}

// Checks the limits, closes the other descriptors, reads standard input,
// readies the readers and confines; then hands the document on.
int confined_mode(const Confine& confine, const Confined& confined) {
  namespace sandbox = velun_platform::sandbox;
  // Descriptors 0 to 2 stay open for the document, the reply and error messages.
  const auto table = sandbox::descriptor_table_size();
  if (!table || *table < 3 || !sandbox::close_descriptors_from(3)) return exit_code::too_few_descriptors;
  if (!sandbox::limits_in_force(PROCESSOR_SECONDS)) return exit_code::limits_not_in_force;
  // The size is checked before any byte is read; exactly INPUT_LIMIT bytes are still accepted.
  const auto size = sandbox::standard_input_file_size();
  if (!size || *size > INPUT_LIMIT) return exit_code::bad_input;
  const auto bytes = sandbox::read_standard_input(*size);
  if (!bytes) return exit_code::input_unreadable;
  // The document is already in memory but not yet parsed here: only the built-in sample meets the
  // readers before confine() succeeds.
  warm_up();
  if (!home_folder_acceptable()) return exit_code::sandbox_refused;
  if (const auto confinement = confine(); !confinement) {
    std::fprintf(stderr, "velun: the document sandbox cannot be applied: %s\n", confinement.error().c_str());
    return exit_code::sandbox_refused;
  }
  return confined(*bytes);
}

}  // namespace

// dump() throws on invalid UTF-8, which cannot arise here because utf8_from_utf16 replaces lone
// surrogates.
std::string reply_json(std::u16string_view text, std::uint64_t pages) {
  return nlohmann::json{{"text", utf8_from_utf16(text)}, {"pages", pages}}.dump();
}

int run_pdf_helper() { return run_helper(velun_platform::sandbox::apply, read_and_reply); }

int run_helper(const Confine& confine, const Confined& confined) {
  const auto size = velun_platform::sandbox::virtual_size();
  // The limit is relative to what the process already maps: starting at 100 MiB, it gets 612 MiB.
  // The comparison keeps the sum from wrapping around.
  if (!size || *size > UINT64_MAX - ADDRESS_SPACE_MARGIN) return exit_code::limits_not_set;
  if (!velun_platform::sandbox::set_limits(*size + ADDRESS_SPACE_MARGIN, PROCESSOR_SECONDS)) {
    return exit_code::limits_not_set;
  }
  return confined_mode(confine, confined);
}

int read_and_reply(std::string_view bytes) {
  std::optional<Extraction> extraction;
  try {
    extraction = extract(std::getenv(FORMAT_VARIABLE.data()), bytes);
  } catch (const std::bad_alloc&) {
    // A document too large for the address-space limit is unreadable.
    return exit_code::document_unreadable;
  }
  // No value covers both an unknown format and a rejected document.
  if (!extraction) return exit_code::document_unreadable;
  std::string json;
  try {
    json = reply_json(extraction->text, extraction->pages);
  } catch (const std::exception&) {
    return exit_code::reply_too_large;
  }
  // An escaped control character takes six bytes, so 4,000 of them need about 24,000 bytes, well
  // under the limit.
  if (json.size() > REPLY_LIMIT) return exit_code::reply_too_large;
  return write_reply(json);
}

}  // namespace velun_lib::content_extraction
