#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <climits>
#include <memory>

#include "content_extraction/content_extraction.hpp"

namespace velun_lib::content_extraction {
namespace {

// Poppler reports damaged documents on standard error; the child's standard
// error is discarded anyway, and the failure shows as the exit code.
void quiet(const std::string&, void*) {}

// The page's own text: poppler ends every page with a line feed and a form
// feed (an empty page is the form feed alone), which are page breaks, not
// text of the page.
std::u16string_view page_text(const poppler::ustring& text) {
  std::u16string_view units(reinterpret_cast<const char16_t*>(text.data()), text.size());
  if (units.ends_with(u'\f')) units.remove_suffix(1);
  if (units.ends_with(u'\n')) units.remove_suffix(1);
  return units;
}

}  // namespace

std::optional<PdfText> read_pdf(std::string_view bytes, std::size_t budget) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  poppler::set_debug_error_function(quiet, nullptr);
  std::unique_ptr<poppler::document> document(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!document || document->is_locked()) return std::nullopt;
  const int count = document->pages();
  if (count < 0) return std::nullopt;
  PdfText result;
  result.pages = static_cast<std::uint64_t>(count);
  for (int i = 0; static_cast<std::uint64_t>(i) < std::min(result.pages, PAGES_VISITED) && budget > 0; ++i) {
    std::unique_ptr<poppler::page> page(document->create_page(i));
    if (!page) continue;
    const poppler::ustring text = page->text();
    const std::u16string_view units = page_text(text);
    if (units.empty()) continue;
    result.text += limitedText(units, budget);
    if (budget > 0) {
      result.text += u'\n';
      --budget;
    }
  }
  return result;
}

}  // namespace velun_lib::content_extraction
