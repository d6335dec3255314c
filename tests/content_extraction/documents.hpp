#pragma once
// Documents made at test time for the document-text readers: PDFs with text
// pages, zipped XML (DOCX, ODT) and Word 97 files in an OLE2 container.
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-utils.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_folder.hpp"

namespace velun_test::documents {

// A PDF with one line of Helvetica text per page ("" leaves a page empty).
// The page is wide enough for 5,000 characters on one line.
inline std::string pdf(const std::vector<std::string>& pages) {
  std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", "",
                                   "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string kids;
  for (const auto& text : pages) {
    const std::string content = text.empty() ? "" : "BT /F1 1 Tf 1 10 Td (" + text + ") Tj ET";
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    const auto content_id = objects.size();
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 5000 20] /Resources << /Font << /F1 3 0 R >> >> "
                      "/Contents " + std::to_string(content_id) + " 0 R >>");
    kids += std::to_string(objects.size()) + " 0 R ";
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj " + objects[i] + " endobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    std::string number = std::to_string(offset);
    out += std::string(10 - number.size(), '0') + number + " 00000 n \n";
  }
  out += "trailer << /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

inline std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A zip archive holding the given entries, deflated.
inline std::string zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  TempFolder folder;
  const auto path = folder / "archive.zip";
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("cannot create a zip archive");
  for (const auto& [name, contents] : entries) {
    zip_source_t* source = zip_source_buffer(archive, contents.data(), contents.size(), 0);
    if (source == nullptr || zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE) < 0) {
      throw std::runtime_error("cannot add a zip entry");
    }
  }
  if (zip_close(archive) != 0) throw std::runtime_error("cannot write the zip archive");
  return read_whole(path);
}

inline std::string docx(const std::string& body) {
  return zip({{"[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>"},
              {"word/document.xml",
               "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
               "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
                   body + "</w:body></w:document>"}});
}

inline std::string odt(const std::string& body) {
  return zip({{"mimetype", "application/vnd.oasis.opendocument.text"},
              {"content.xml",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content "
               "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
               "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:text>" +
                   body + "</office:text></office:body></office:document-content>"}});
}

// An OLE2 compound file with the given top-level streams.
inline std::string compound_file(const std::vector<std::pair<std::string, std::string>>& streams) {
  GsfOutput* memory = gsf_output_memory_new();
  GsfOutfile* container = gsf_outfile_msole_new(memory);
  for (const auto& [name, bytes] : streams) {
    GsfOutput* child = gsf_outfile_new_child(container, name.c_str(), FALSE);
    gsf_output_write(child, bytes.size(), reinterpret_cast<const guint8*>(bytes.data()));
    gsf_output_close(child);
    g_object_unref(child);
  }
  gsf_output_close(GSF_OUTPUT(container));
  g_object_unref(container);
  const auto* data = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(memory));
  std::string out(reinterpret_cast<const char*>(data), static_cast<std::size_t>(gsf_output_size(memory)));
  g_object_unref(memory);
  return out;
}

// One piece of a Word 97 document's text: cp1252 bytes (compressed) or
// UTF-16 units.
struct WordPiece {
  std::u16string text;
  bool compressed = false;
};

inline void put16(std::string& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
}
inline void put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A minimal Word 97 document: the file information block, the pieces'
// bytes after it in "WordDocument", and the piece table in "1Table".
inline std::string word97(const std::vector<WordPiece>& pieces, std::uint16_t flags = 0x0200) {
  constexpr std::size_t text_start = 0x800;
  std::string document(text_start, '\0');
  put16(document, 0x00, 0xA5EC);
  put16(document, 0x02, 0x00C1);
  put16(document, 0x0A, flags);
  std::vector<std::uint32_t> cps{0};
  std::vector<std::uint32_t> fcs;
  for (const auto& piece : pieces) {
    const auto offset = static_cast<std::uint32_t>(document.size());
    if (piece.compressed) {
      fcs.push_back((offset * 2) | 0x40000000U);
      for (char16_t unit : piece.text) document += static_cast<char>(unit);  // cp1252 byte values
    } else {
      fcs.push_back(offset);
      for (char16_t unit : piece.text) {
        document += static_cast<char>(unit & 0xFF);
        document += static_cast<char>(unit >> 8);
      }
    }
    cps.push_back(cps.back() + static_cast<std::uint32_t>(piece.text.size()));
  }
  put32(document, 0x4C, cps.back());
  std::string table;
  std::string plc(4 * cps.size() + 8 * pieces.size(), '\0');
  for (std::size_t i = 0; i < cps.size(); ++i) put32(plc, 4 * i, cps[i]);
  for (std::size_t i = 0; i < pieces.size(); ++i) put32(plc, 4 * cps.size() + 8 * i + 2, fcs[i]);
  std::string clx(5, '\0');
  clx[0] = 0x02;
  put32(clx, 1, static_cast<std::uint32_t>(plc.size()));
  clx += plc;
  table = std::string(16, '\0') + clx;
  put32(document, 0x1A2, 16);
  put32(document, 0x1A6, static_cast<std::uint32_t>(clx.size()));
  return compound_file({{"WordDocument", document}, {"1Table", table}});
}

}  // namespace velun_test::documents
