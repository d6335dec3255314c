// Reading the page's change requests and stamps, and numbered names.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "assistant/mutation.hpp"

namespace {

using velun_lib::assistant::bounded_conflict_name;
using velun_lib::assistant::Mutation;
using velun_lib::assistant::read_expected;
using velun_lib::assistant::read_mutation;
using velun_lib::assistant::Stamp;
using Json = nlohmann::json;

// Json::parse throws on text that is not JSON, which fails the test, so an empty result here means
// read_mutation itself refused well-formed JSON.
std::optional<Mutation> read(std::string_view text) { return read_mutation(Json::parse(text)); }

TEST(Mutation, ReadsEveryKindWithItsFields) {
  // Equality covers the kind as well as its fields, so a request read as the wrong kind fails even
  // when the paths match.
  EXPECT_EQ(read(R"({"kind":"upload_project","path":"/p"})"), Mutation{Mutation::UploadProject{"/p"}});
  // Inside the raw string, \n reaches the JSON parser as an escape and becomes a newline there, so
  // it equals the newline the compiler puts into the expected tag.
  EXPECT_EQ(read(R"({"kind":"tags","path":"/f","before":["a\n4"],"after":[]})"),
            (Mutation{Mutation::Tags{"/f", {"a\n4"}, {}}}));
  EXPECT_EQ(read(R"({"kind":"move","path":"/f","destination":"~/d"})"), (Mutation{Mutation::Move{"/f", "~/d"}}));
  // change_extension may be left out and then reads as false; a trash request without verified is
  // refused instead.
  EXPECT_EQ(read(R"({"kind":"rename","path":"/f","name":"g"})"), (Mutation{Mutation::Rename{"/f", "g", false}}));
  EXPECT_EQ(read(R"({"kind":"rename","path":"/f","name":"g","change_extension":true})"),
            (Mutation{Mutation::Rename{"/f", "g", true}}));
  EXPECT_EQ(read(R"({"kind":"create","parent":"/d","name":"n"})"), (Mutation{Mutation::Create{"/d", "n"}}));
  EXPECT_EQ(read(R"({"kind":"trash","path":"/f","verified":true,"second_confirmation":false})"),
            (Mutation{Mutation::Trash{"/f", true, false}}));
  // A repeated member counts once, with its last value.
  EXPECT_EQ(read(R"({"kind":"move","path":"/a","destination":"/d","path":"/b"})"),
            (Mutation{Mutation::Move{"/b", "/d"}}));
}

// Each text parses as JSON, so every refusal is a decision about members, types or kind.
TEST(Mutation, RefusesWhatIsNotOneChange) {
  for (const char* text : {
           R"({"kind":"move","path":"/f"})",                                          // no destination
           R"({"kind":"create","name":"n"})",                                         // no parent
           R"({"kind":"trash","path":"/f","second_confirmation":true})",               // no verified
           R"({"kind":"tags","path":"/f","before":[],"after":[],"extra":1})",          // a foreign member
           R"({"kind":"rename","path":"/f","name":"g","destination":"/d"})",           // another kind's field
           R"({"kind":"rename","path":"/f","name":"g","change_extension":"yes"})",     // wrong type
           R"({"kind":"tags","path":"/f","before":[1],"after":[]})",                   // not a text
           R"({"kind":"delete","path":"/f"})",                                         // no such kind
           R"({"kind":7,"path":"/f"})", R"({"path":"/f"})", R"(["move"])", R"(null)",
       })
    EXPECT_FALSE(read(text)) << text;
}

// The result has two layers: the outer one is false for a malformed stamp, the inner one is empty
// when no stamp was given.
TEST(Mutation, ReadsTheExpectedStamp) {
  // The extra member is ignored here, while read_mutation refuses a foreign member.
  const Json stamp = Json::parse(R"({"size":5,"modified":"0","identity":"1:2","other":true})");
  EXPECT_EQ(read_expected(&stamp), std::optional<Stamp>(Stamp{5, "0", "1:2"}));
  // A JSON null and a null pointer both mean that no stamp was expected, which is a valid answer
  // and not a refusal.
  const Json null = nullptr;
  EXPECT_EQ(read_expected(&null), std::make_optional(std::optional<Stamp>()));
  EXPECT_EQ(read_expected(nullptr), std::make_optional(std::optional<Stamp>()));
  // This is 2^64 - 1, the largest size that fits. The list below has the number one higher, which
  // the JSON library can only hold as a floating-point value.
  const Json largest = Json::parse(R"({"size":18446744073709551615,"modified":"x","identity":"y"})");
  EXPECT_EQ(read_expected(&largest)->value().size, UINT64_MAX);
  // 5.0 and 5e3 are whole numbers in value, but the JSON library stores them as floating point,
  // and only an unsigned integer is accepted as a size.
  for (const char* text : {
           R"({"size":5,"modified":"0"})",                         // no identity
           R"({"size":-1,"modified":"0","identity":"1:2"})",
           R"({"size":5.0,"modified":"0","identity":"1:2"})",
           R"({"size":5e3,"modified":"0","identity":"1:2"})",
           R"({"size":"5","modified":"0","identity":"1:2"})",
           R"({"size":18446744073709551616,"modified":"0","identity":"1:2"})",
           R"({"size":5,"modified":0,"identity":"1:2"})",
           R"("stamp")",
       }) {
    const Json value = Json::parse(text);
    EXPECT_FALSE(read_expected(&value)) << text;
  }
}

// The split is at the last dot, so "archive.tar.gz" becomes "archive.tar" and ".gz". A number
// already in the name is kept as part of the stem, and a trailing dot stays at the end.
TEST(BoundedConflictName, PutsTheNumberBeforeTheExtension) {
  struct Case {
    const char* name;
    std::uint64_t n;
    const char* numbered;
  };
  for (const auto& c : {
           Case{"report.pdf", 2, "report (2).pdf"},
           Case{"notes", 3, "notes (3)"},
           Case{"archive.tar.gz", 2, "archive.tar (2).gz"},
           Case{"report (2).pdf", 3, "report (2) (3).pdf"},
           Case{"ends.", 2, "ends (2)."},
           Case{"a.b", 1000, "a (1000).b"},
       })
    EXPECT_EQ(bounded_conflict_name(c.name, c.n), c.numbered) << c.name;
}

// The tail " (12).txt" takes 9 bytes, which leaves 246 of 255 for the stem: exactly 82 of the 84
// three-byte characters.
TEST(BoundedConflictName, ShortensTheStemWholeCharactersAtATime) {
  // 84 three-byte characters and ".txt": 256 bytes.
  std::string stem;
  for (int i = 0; i < 84; ++i) stem += "\xE2\x82\xAC";  // €
  const auto numbered = bounded_conflict_name(stem + ".txt", 12);
  ASSERT_TRUE(numbered);
  EXPECT_LE(numbered->size(), 255u);
  EXPECT_TRUE(numbered->ends_with("\xE2\x82\xAC (12).txt"));
  // Without the tail, the length must divide by three; a remainder would mean that a character was
  // cut in the middle.
  EXPECT_EQ((numbered->size() - std::string(" (12).txt").size()) % 3, 0u);
}

TEST(BoundedConflictName, RefusesWhenNoStemIsLeft) {
  EXPECT_EQ(bounded_conflict_name(".hidden", 2).error(), "invalid_name");  // no extension, unsafe stem
  EXPECT_EQ(bounded_conflict_name(".txt", 2).error(), "invalid_name");
  // The extension with its dot is 261 bytes, over the 255 limit by itself, so shortening the stem
  // cannot help.
  EXPECT_EQ(bounded_conflict_name("a." + std::string(260, 'x'), 2).error(), "invalid_name");
}

}  // namespace
