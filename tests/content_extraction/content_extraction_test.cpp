// The document-text readers and the character budget, in process.
#include "content_extraction/content_extraction.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "content_extraction/documents.hpp"
#include "support/temp_folder.hpp"

namespace velun_lib::content_extraction {
namespace {

namespace documents = velun_test::documents;

// Feeds small documents, written inline or built in memory by velun_test::documents, to the
// readers and compares the UTF-16 text they return. The readers share a contract: input that is
// not their format gives an empty result, and paragraphs or pages are separated by line feeds. The
// PDF reader also takes the character budget and reports a page count. The last tests cover what
// surrounds the readers: the JSON reply that carries text and pages, and the choice of the program
// to start.
TEST(LimitedText, CountsSurrogatePairsAsOneCharacter) {
  const std::u16string emoji = u"a\U0001F600b";  // a, one astral character, b
  struct Case {
    std::u16string text;
    std::size_t budget;
    std::u16string prefix;
    std::size_t left;
  };
  // The budget counts characters while the text is stored in UTF-16 units: with budget 2, "a"
  // takes one and the emoji's two units take the other, so three units come back and 0 is left.
  // With budget 10 the three characters leave 7.
  const std::vector<Case> cases{
      {emoji, 3, emoji, 0},
      {emoji, 2, u"a\U0001F600", 0},
      {emoji, 1, u"a", 0},
      {emoji, 10, emoji, 7},
      {u"", 5, u"", 5},
      {u"abc", 0, u"", 0},
      {u"\xD800x", 1, u"\xD800", 0},   // a lone high surrogate counts one
      {u"\xDC00\xD800", 1, u"\xDC00", 0},  // so does a low one before a high one
  };
  for (const auto& c : cases) {
    // limitedText lowers the budget it is given, so each case works on a copy.
    std::size_t budget = c.budget;
    EXPECT_EQ(limitedText(c.text, budget), c.prefix) << c.budget;
    EXPECT_EQ(budget, c.left);
  }
}

TEST(LimitedText, Utf8ConversionReplacesWhatIsNotText) {
  EXPECT_EQ(utf16_from_utf8("\xC5\xBC\xF0\x9F\x98\x80"), u"ż\U0001F600");
  // Each bad byte gets its own replacement: one for FF, one for C0 and one for 80. The truncated
  // sequence below gives a single one for its two bytes.
  EXPECT_EQ(utf16_from_utf8("a\xFF\xC0\x80z"), u"a\uFFFD\uFFFD\uFFFDz");  // an overlong NUL is not text
  EXPECT_EQ(utf16_from_utf8("\xE2\x82"), u"\uFFFD\uFFFD");               // cut short
  EXPECT_EQ(utf8_from_utf16(u"ż\U0001F600"), "\xC5\xBC\xF0\x9F\x98\x80");
  // The literals are split because "a" is a hex digit and would otherwise become part of the
  // escape before it.
  EXPECT_EQ(utf8_from_utf16(u"\xD800" "a"), "\xEF\xBF\xBD" "a");
}

TEST(PdfReader, VisitsPagesWithTextAndCountsAll) {
  const auto two = read_pdf(documents::pdf({"First page", ""}), TEXT_LIMIT);
  ASSERT_TRUE(two);
  // The empty page still counts here, although it adds neither text nor a line feed.
  EXPECT_EQ(two->pages, 2u);
  EXPECT_EQ(two->text, u"First page\n");  // the empty page adds nothing

  const auto spaced = read_pdf(documents::pdf({"one", "", "two"}), TEXT_LIMIT);
  ASSERT_TRUE(spaced);
  EXPECT_EQ(spaced->text, u"one\ntwo\n");
}

TEST(PdfReader, StopsAtTheBudgetWithoutATrailingLineFeed) {
  // 4000 characters use up the budget, so neither a line feed nor the second page follows. With
  // 3999 the line feed takes the last place and "more" is left out.
  const std::string full(4000, 'x');
  const auto exact = read_pdf(documents::pdf({full, "more"}), TEXT_LIMIT);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->text, std::u16string(4000, u'x'));

  const auto short_by_one = read_pdf(documents::pdf({std::string(3999, 'x'), "more"}), TEXT_LIMIT);
  ASSERT_TRUE(short_by_one);
  EXPECT_EQ(short_by_one->text, std::u16string(3999, u'x') + u"\n");
}

TEST(PdfReader, ReadsAtMostAThousandPages) {
  std::vector<std::string> pages(5000, "a");
  // The index is zero-based, so this is page 1001. The thousand pages before it give only 2000
  // characters, well inside the budget, so it is the page limit that stops the reading, while the
  // count still covers all 5000.
  pages[1000] = "b";  // the first page past the limit
  const auto many = read_pdf(documents::pdf(pages), TEXT_LIMIT);
  ASSERT_TRUE(many);
  EXPECT_EQ(many->pages, 5000u);
  std::u16string expected;
  for (int i = 0; i < 1000; ++i) expected += u"a\n";
  EXPECT_EQ(many->text, expected);
}

TEST(PdfReader, RefusesWhatIsNoPdf) {
  // A PDF header with nothing after it is refused as well.
  for (const std::string bytes : {"", "%PDF-1.4\n", "plain text", "PK\x03\x04"}) {
    EXPECT_FALSE(read_pdf(bytes, TEXT_LIMIT)) << bytes;
  }
}

TEST(RtfReader, DecodesCodePageBytesAndUnicodeEscapes) {
  struct Case {
    const char* name;
    std::string rtf;
    std::u16string text;
  };
  const std::vector<Case> cases{
      {"cp1250 bytes and \\u with its replacement",
       "{\\rtf1\\ansi\\ansicpg1250\\deff0{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0\\green0\\blue0;}"
       "\\pard Za\\'bf\\'f3\\'b3\\'e6 g\\u281?\\'9cl\\u261?\\par ja\\u378\\'9f\\u324?}",
       u"Zażółć gęślą\njaźń"},
      {"\\uc2 skips two replacement characters",
       "{\\rtf1\\uc2 a\\u8364??b\\uc0\\u8364 c}", u"a€b€c"},
      {"surrogate pair through two \\u", "{\\rtf1 x\\u-10179?\\u-8704?y}", u"x\U0001F600y"},
      {"skipped destinations and field instructions",
       "{\\rtf1{\\*\\generator Writer;}{\\info{\\title T}}{\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt link}}"
       "{\\pict\\pngblip 89504e47}\\tab end}",
       u"link\tend"},
      {"escaped braces and backslash", "{\\rtf1 a\\{b\\}c\\\\d}", u"a{b}c\\d"},
      {"binary data is stepped over", "{\\rtf1 a{\\*\\blipuid \\bin3 {}\\}b}", u"ab"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_rtf(c.rtf), c.text) << c.name;
  }
}

TEST(RtfReader, RefusesWhatIsNoRtfAndSurvivesDeepNesting) {
  EXPECT_FALSE(read_rtf("plain text"));
  EXPECT_FALSE(read_rtf(""));
  // Deep nesting has to end in a refusal, not in an exhausted stack.
  EXPECT_FALSE(read_rtf("{\\rtf1" + std::string(100000, '{')));
  // Damage at the end is tolerated: the missing brace and the cut-off hex escape lose nothing that
  // was read before them.
  EXPECT_EQ(read_rtf("{\\rtf1 unterminated \\'"), u"unterminated ");
}

TEST(OfficeReaders, DocxAndOdtGiveParagraphText) {
  // Of the field, the instruction PAGE is dropped and the result 7 kept. The paragraph holding
  // only deleted text adds nothing, not even a line feed.
  const auto docx = read_docx(documents::docx(
      "<w:p><w:r><w:t>Zażółć</w:t></w:r><w:r><w:t xml:space=\"preserve\"> gęślą</w:t></w:r></w:p>"
      "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/><w:instrText>PAGE</w:instrText>"
      "<w:fldChar w:fldCharType=\"separate\"/><w:t>7</w:t><w:fldChar w:fldCharType=\"end\"/></w:r>"
      "<w:r><w:tab/><w:t>jaźń</w:t><w:br/><w:t>&amp; more</w:t></w:r></w:p>"
      "<w:p><w:del><w:r><w:delText>gone</w:delText></w:r></w:del></w:p>"));
  EXPECT_EQ(docx, u"Zażółć gęślą\n7\tjaźń\n& more");

  // text:c="3" gives three spaces. The annotation's paragraph lies inside another one, and its
  // text must not end up in the result.
  const auto odt = read_odt(documents::odt(
      "<text:h>Title</text:h><text:p>Zażółć<text:s text:c=\"3\"/>gęślą<text:tab/>x<text:line-break/>y"
      "<office:annotation><text:p>note</text:p></office:annotation></text:p>"
      "<text:list><text:list-item><text:p>item</text:p></text:list-item></text:list>"));
  EXPECT_EQ(odt, u"Title\nZażółć   gęślą\tx\ny\nitem");
}

TEST(OfficeReaders, RefuseBrokenContainers) {
  EXPECT_FALSE(read_docx("not a zip"));
  EXPECT_FALSE(read_docx(documents::zip({{"content.xml", "<a/>"}})));  // an ODT is no DOCX
  EXPECT_FALSE(read_odt(documents::zip({{"word/document.xml", "<a/>"}})));
  // Broken XML refuses the whole document instead of giving the text read so far, unlike an
  // unterminated RTF.
  EXPECT_FALSE(read_docx(documents::zip({{"word/document.xml", "<w:p><w:t>unclosed"}})));
}

TEST(OfficeReaders, AnEntryPastTheSizeCapIsRefused) {
  // Deflated, 65 MiB of spaces stay small; the reader stops at its cap.
  const std::string big = "<a>" + std::string(65 * 1024 * 1024, ' ') + "</a>";
  // The XML is well formed and the entry has the right name, so its size is what gets it refused.
  EXPECT_FALSE(read_odt(documents::zip({{"content.xml", big}})));
}

TEST(DocReader, ReadsCompressedAndUnicodePiecesWithoutFieldCodes) {
  // The flag marks a piece stored one byte a character, where 93 and 94 are the cp1252 curly
  // quotes. In the other piece \x13 opens a field, \x14 separates its code from its result and
  // \x15 closes it: the HYPERLINK part is dropped and "link" stays. The carriage return between
  // paragraphs becomes a line feed, and the last one is dropped.
  const auto text = read_doc(documents::word97({
      {u"Caf\u00E9 \u0093quoted\u0094\r", true},  // cp1252 byte values
      {u"Zażółć \x13 HYPERLINK \"http://x\" \x14link\x15 jaźń\r", false},
  }));
  EXPECT_EQ(text, u"Café “quoted”\nZażółć link jaźń");
}

TEST(DocReader, RefusesOtherCompoundFilesAndEncryptedOnes) {
  EXPECT_FALSE(read_doc("not a compound file"));
  // A valid compound file is not enough: this one holds no Word document.
  EXPECT_FALSE(read_doc(documents::compound_file({{"Workbook", "x"}})));
  EXPECT_FALSE(read_doc(documents::word97({{u"secret", true}}, 0x0200 | 0x0100)));
}

TEST(Reply, IsOneJsonObjectWithTextAndPages) {
  // The lone high surrogate comes right before a valid pair; it must become one U+FFFD without
  // taking the pair's first half. Comparing parsed objects ignores key order and escaping style,
  // but an extra key would fail.
  const auto reply = nlohmann::json::parse(reply_json(u"a\"b\n\xD800\U0001F600", 3));
  EXPECT_EQ(reply, (nlohmann::json{{"text", "a\"b\n\xEF\xBF\xBD\xF0\x9F\x98\x80"}, {"pages", 3}}));
}

// The runner starts the small helper when one is installed beside the
// executable, and the executable itself otherwise.
TEST(ChildProgram, TheHelperBesideTheExecutableWhenThereIsOne) {
  velun_test::TempFolder folder;
  const auto executable = folder.file("velun");
  EXPECT_EQ(child_program(executable), executable);
  // A folder usually has its execute bits set, so a check of permissions alone would take it for
  // the helper.
  folder.folder("velun-extract");
  EXPECT_EQ(child_program(executable), executable);  // a folder
  // The folder has to go before a file can take its name.
  std::filesystem::remove(folder / "velun-extract");
  const auto helper = folder.file("velun-extract");
  std::filesystem::permissions(helper, std::filesystem::perms(0644));
  EXPECT_EQ(child_program(executable), executable);  // not executable
  // Only the mode changes between this check and the one before, so the execute permission alone
  // decides.
  std::filesystem::permissions(helper, std::filesystem::perms(0755));
  EXPECT_EQ(child_program(executable), helper);
}

}  // namespace
}  // namespace velun_lib::content_extraction
