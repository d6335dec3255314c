/*
 * Checks that the journal's records turn into text and back by strict rules. Cases start from one
 * valid record, change it as a JSON tree or directly in its text, and hand the result to the
 * decoders. Accepted text goes through the encoder and is decoded again; refused text is mostly
 * judged by a fragment of its error message. Journal lines, scan intents, queued inputs and the
 * older journal's text are covered too. The last two tests hold two ways of doing one job against
 * each other: measured size against written size, and a line read in place against the same line
 * read as a tree.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <nlohmann/json.hpp>

#include "json_record/json_text.hpp"
#include "upload_journal/records.hpp"

namespace {

using nlohmann::json;
using namespace velun_lib::upload_journal;

// The keys stand in the order in which encode_record writes them, because the fixed-order test
// splices this text unchanged into the output it expects. Reordering them here would break that
// comparison.
const char* const kIdentity =
    R"({"size":5,"device":"2049","inode":"77","modified":"1700000000:5","changed":"1700000000:6"})";

// A running record with every required key; cases change it.
json base_record() {
  // A json object keeps its keys sorted, so dump() gives archive, identity, name, parts and so on,
  // whatever the order typed here. The text replacements further down rely on that order and on
  // dump() writing no spaces.
  json record = json::parse(R"({
    "upload": {"fileId": "11111111-1111-4111-8111-111111111111", "method": "single", "encrypted": false},
    "path": "/home/u/a.txt", "name": "a.txt", "archive": false, "parts": [],
    "sourcePath": "/home/u/a.txt"})");
  record["identity"] = json::parse(kIdentity);
  record["sourceIdentity"] = json::parse(kIdentity);
  return record;
}

// The change is applied to a new record on every call, so cases cannot affect each other. A tree
// cannot hold a repeated key or remember how a number was spelled; cases about those edit the
// dumped text through spelled instead.
std::string with(const std::function<void(json&)>& change) {
  json record = base_record();
  change(record);
  return record.dump();
}

// Replaces the text of one key's value, to spell numbers and duplicates
// exactly as a file could hold them.
std::string spelled(std::string text, const std::string& from, const std::string& to) {
  // Finds the first match and nothing later. For "size":5, which both identities contain, that is
  // the one in identity, since identity sorts before sourceIdentity in the dumped text.
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // If the fragment was not found, at is npos and replace throws std::out_of_range. A mistyped
  // fragment therefore fails the test instead of passing the text on unchanged.
  return text.replace(at, from.size(), to);
}

// A record whose upload has a part size spelled exactly as given.
std::string part_size(const std::string& spelling) {
  // The 7 is a marker to be replaced, as the base record has no part size. part_size("1e3") yields
  // "partSize":1e3, whereas a json value would have become the number 1000.0 and lost that
  // spelling.
  return spelled(with([](json& r) { r["upload"]["partSize"] = 7; }), "\"partSize\":7", "\"partSize\":" + spelling);
}

// Several inputs may mean the same record, but there is one way to write it. Each case is decoded,
// written, searched for a fragment that must or must not be there, then decoded again.
TEST(UploadJournalRecords, AcceptedRecordsAreWrittenBackInTheirOneForm) {
  struct Case {
    const char* name;
    std::string text;
    const char* written_contains;
    // Null when the case has nothing that must be absent. The loop tests for that first, since
    // std::string::find must not be given a null pointer.
    const char* written_lacks;
  };
  const std::vector<Case> cases = {
      {"false flags and null folder are left out", with([](json& r) {
         // A false flag is valid input although it is not written back. A null flag is refused, as
         // the next test shows, while a null folder id counts as no folder.
         r["queued"] = false;
         r["ownedVersionSource"] = false;
         r["folderId"] = nullptr;
       }),
       "{\"upload\":", "queued"},
      {"empty parts are written", base_record().dump(), "\"parts\":[]", nullptr},
      {"largest part size", part_size("18446744073709551615"), "\"partSize\":18446744073709551615", nullptr},
      {"null version intent is none", with([](json& r) { r["versionIntent"] = nullptr; }), "\"upload\"",
       "versionIntent"},
      {"unknown method is kept", with([](json& r) { r["upload"]["method"] = "chunked"; }), "\"method\":\"chunked\"",
       nullptr},
      {"extra identity key is dropped", with([](json& r) { r["identity"]["color"] = "red"; }), "\"identity\":{",
       "color"},
  };
  for (const auto& c : cases) {
    auto record = decode_record_text(c.text);
    // The assertion has to come before the record is dereferenced, because reading the value of a
    // failed std::expected is undefined. It also ends the whole test, so later cases do not run
    // after such a failure.
    ASSERT_TRUE(record) << c.name << ": " << record.error().message;
    const auto written = encode_record(*record);
    EXPECT_NE(written.find(c.written_contains), std::string::npos) << c.name << ": " << written;
    if (c.written_lacks) {
      EXPECT_EQ(written.find(c.written_lacks), std::string::npos) << c.name << ": " << written;
    }
    // Whatever the encoder left out, such as a false flag or a null, must decode to the value it
    // stood for. Equality of the two records shows that leaving it out lost nothing.
    auto again = decode_record_text(written);
    ASSERT_TRUE(again) << c.name;
    EXPECT_EQ(*again, *record) << c.name;
  }
}

// Refusals must say what was wrong and, for nested values, where, as in parts[0].partNumber.
TEST(UploadJournalRecords, RefusedRecordsNameTheProblem) {
  const auto base = base_record().dump();
  struct Case {
    const char* name;
    std::string text;
    // A fragment to look for, not the full message, so wording around it may change without
    // breaking the case.
    const char* message;
  };
  // The number cases sit just past each limit: 18446744073709551616 is one more than the largest
  // 64-bit value and 4294967296 one more than the largest 32-bit one. 1e3 equals 1000 but is
  // refused for its spelling, and the message repeats that spelling. Cutting the last character of
  // the base text removes its closing brace, which makes the "broken text" case.
  const std::vector<Case> cases = {
      {"null optional flag", with([](json& r) { r["queued"] = nullptr; }), "expected a boolean at queued"},
      {"null required flag", with([](json& r) { r["archive"] = nullptr; }), "expected a boolean at archive"},
      {"extra record key", with([](json& r) { r["status"] = "x"; }), "unknown field `status`"},
      {"extra upload key", with([](json& r) { r["upload"]["size"] = 1; }), "unknown field `size` at upload"},
      {"extra part key", with([](json& r) { r["parts"] = json::parse(R"([{"partNumber":1,"etag":"e","x":1}])"); }),
       "unknown field `x` at parts[0]"},
      {"extra version intent key", with([](json& r) {
         // The four other keys make a complete version intent, so z is the one thing left to
         // refuse. Without them the message could be about a missing field instead.
         r["versionIntent"] = json::parse(
             R"({"fileId":"a","expectedCurrentVersionId":"b","requestId":"c","processingAllowed":true,"z":0})");
       }),
       "unknown field `z` at versionIntent"},
      {"missing parts", with([](json& r) { r.erase("parts"); }), "missing field `parts`"},
      {"null parts", with([](json& r) { r["parts"] = nullptr; }), "expected a sequence at parts"},
      {"fractional part size", part_size("1.5"), "floating point `1.5`, expected u64"},
      {"exponent part size", part_size("1e3"), "floating point `1e3`, expected u64"},
      {"negative part size", with([](json& r) { r["upload"]["partSize"] = -1; }), "integer `-1`, expected u64"},
      {"part size as text", with([](json& r) { r["upload"]["partSize"] = "1048576"; }),
       "string \"1048576\", expected u64"},
      {"part size beyond 64 bits", part_size("18446744073709551616"), "expected u64"},
      {"part number beyond 32 bits",
       with([](json& r) { r["parts"] = json::parse(R"([{"partNumber":4294967296,"etag":"e"}])"); }),
       "integer `4294967296`, expected u32 at parts[0].partNumber"},
      {"null upload", with([](json& r) { r["upload"] = nullptr; }), "expected struct Upload"},
      {"version intent of the wrong kind", with([](json& r) { r["versionIntent"] = 3; }),
       "expected struct VersionIntent"},
      {"record of the wrong kind", "\"record\"", "expected struct Record"},
      {"key given twice", spelled(base, "\"name\":\"a.txt\"", "\"name\":\"a.txt\",\"name\":\"b.txt\""),
       "duplicate field `name`"},
      {"nested key given twice", spelled(base, "\"method\":\"single\"", "\"method\":\"single\",\"method\":\"x\""),
       "duplicate field `method` at upload"},
      {"identity key given twice", spelled(base, "\"size\":5", "\"size\":5,\"size\":6"), "duplicate field `size`"},
      {"negative identity size", with([](json& r) { r["identity"]["size"] = -1; }), "expected u64 at identity.size"},
      {"fractional identity size", spelled(base, "\"size\":5", "\"size\":1.5"), "floating point `1.5`"},
      {"broken text", base.substr(0, base.size() - 1), "parse error"},
      {"trailing text", base + " x", "parse error"},
  };
  for (const auto& c : cases) {
    auto record = decode_record_text(c.text);
    ASSERT_FALSE(record) << c.name;
    EXPECT_NE(record.error().message.find(c.message), std::string::npos) << c.name << ": " << record.error().message;
  }
}

// Pins the exact bytes of the written form: key order, omitted fields and string escapes. Changing
// the field order in the encoder fails here even if the text still decodes.
TEST(UploadJournalRecords, WritesFieldsInFixedOrderWithJsonEscapes) {
  auto queued = decode_record_text(with([](json& r) { r["queued"] = true; }));
  ASSERT_TRUE(queued);
  EXPECT_EQ(encode_record(*queued),
            std::string(R"({"queued":true,"upload":{"fileId":"11111111-1111-4111-8111-111111111111","method":"single",)"
                        R"("encrypted":false},"path":"/home/u/a.txt","name":"a.txt","identity":)") +
                kIdentity + R"(,"archive":false,"parts":[],"sourcePath":"/home/u/a.txt","sourceIdentity":)" +
                kIdentity + "}");

  // Starts as a copy of the decoded record, so members not assigned below keep the base values.
  // Clearing queued makes its key disappear from the output.
  Record full = *queued;
  full.queued = false;
  full.owned_version_source = true;
  full.version_intent = VersionIntent{"f", "e", "r", "s", true};
  full.queued_id = "q";
  full.upload.content_id = "c";
  full.upload.part_size = 5242880;
  full.upload.part_count = 3;
  full.folder_id = "d";
  // The quotes are part of the etag's value, so they must come out escaped inside the JSON string.
  full.parts = {Part{1, "\"etag\""}};
  full.wrapped_key = "k";
  // Turning this on adds the assistant key in front of size. The source identity keeps it off and
  // still prints exactly as kIdentity.
  full.identity.assistant = true;
  full.name = std::string("q\"b\\s/\n\t\x01\x1f\x7f \xc5\xbc") + '\0' + "z";
  EXPECT_EQ(
      encode_record(full),
      std::string(R"({"versionIntent":{"fileId":"f","expectedCurrentVersionId":"e","requestId":"r",)"
                  R"("sourceVersionId":"s","processingAllowed":true},"ownedVersionSource":true,"queuedId":"q",)"
                  R"("upload":{"fileId":"11111111-1111-4111-8111-111111111111","contentId":"c",)"
                  R"("method":"single","encrypted":false,"partSize":5242880,"partCount":3},)"
                  R"("path":"/home/u/a.txt","name":"q\"b\\s/\n\t\u0001\u001f)") +
          "\x7f \xc5\xbc" +
          R"(\u0000z","identity":{"assistant":true,"size":5,"device":"2049","inode":"77","modified":"1700000000:5",)"
          R"("changed":"1700000000:6"},"folderId":"d","archive":false,"parts":[{"partNumber":1,)"
          R"("etag":"\"etag\""}],"sourcePath":"/home/u/a.txt","sourceIdentity":)" +
          kIdentity + R"(,"wrappedKey":"k"})");
  auto back = decode_record_text(encode_record(full));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, full);
}

// A record may also be given as an array, where position takes the place of the key names. All 14
// places must be filled, with null or false for what is unset.
TEST(UploadJournalRecords, ArrayFormHoldsEveryField) {
  // The leading false is the assistant flag, which the object form leaves out. Six elements are
  // needed here for the same reason as 14 in the record.
  const json identity = json::array({false, 5, "2049", "77", "1700000000:5", "1700000000:6"});
  const json upload = json::array({"11111111-1111-4111-8111-111111111111", nullptr, "single", false, nullptr, nullptr});
  // The places follow the written key order: versionIntent, ownedVersionSource, queued, queuedId,
  // upload, path, name, identity, folderId, archive, parts, sourcePath, sourceIdentity,
  // wrappedKey. Inserting a field would shift every later index used below.
  json array = json::array({nullptr, false, false, nullptr, upload, "/home/u/a.txt", "a.txt", identity, nullptr, false,
                            json::array(), "/home/u/a.txt", identity, nullptr});
  auto from_array = decode_record_text(array.dump());
  ASSERT_TRUE(from_array) << from_array.error().message;
  auto from_object = decode_record_text(base_record().dump());
  ASSERT_TRUE(from_object);
  EXPECT_EQ(*from_array, *from_object);

  json short_array = array;
  // Drops the last element, a null wrapped key. The object form may omit it, but the array form
  // may not: 13 elements are refused even though the missing one is optional.
  short_array.erase(13);
  auto refused = decode_record_text(short_array.dump());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("invalid length 13, expected struct Record with 14 elements"),
            std::string::npos);

  json null_flag = array;
  // Index 2 is queued. As in the object form, a flag may be false but not null.
  null_flag[2] = nullptr;
  EXPECT_FALSE(decode_record_text(null_flag.dump()));

  json five_identity = array;
  // Index 7 is identity, and removing its element 5 leaves five, so the length check is shown to
  // apply to nested arrays too.
  five_identity[7].erase(5);
  refused = decode_record_text(five_identity.dump());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("expected struct SourceIdentity with 6 elements"), std::string::npos);
}

TEST(UploadJournalRecords, JournalLines) {
  const auto record = base_record().dump();
  struct Case {
    const char* name;
    std::string line;
    bool accepted;
  };
  // A change is an array of exactly two elements, the id and a record or null for a removal.
  // Spaces after the value are accepted, a second value is not. Unknown keys beside user_id and
  // changes are dropped, yet an unknown key inside a record refuses the whole line.
  const std::vector<Case> cases = {
      {"empty changes with trailing spaces", "{\"user_id\":\"u\",\"changes\":[]}   \n", true},
      {"a removal", "{\"user_id\":\"u\",\"changes\":[[\"a\",null]]}\n", true},
      {"extra key is dropped", "{\"x\":{\"y\":[1,2]},\"user_id\":\"u\",\"changes\":[]}\n", true},
      {"array form", "[\"u\",[]]\n", true},
      {"two objects", "{\"user_id\":\"u\",\"changes\":[]}{\"user_id\":\"u\",\"changes\":[]}\n", false},
      {"empty line", "\n", false},
      {"change of one element", "{\"user_id\":\"u\",\"changes\":[[\"a\"]]}\n", false},
      {"change of three elements", "{\"user_id\":\"u\",\"changes\":[[\"a\",null,null]]}\n", false},
      {"change as object", "{\"user_id\":\"u\",\"changes\":[{\"a\":null}]}\n", false},
      {"missing user", "{\"changes\":[]}\n", false},
      {"unknown record field",
       "{\"user_id\":\"u\",\"changes\":[[\"a\"," + spelled(record, "\"path\"", "\"x\":1,\"path\"") + "]]}\n", false},
  };
  for (const auto& c : cases) {
    auto line = decode_line(c.line);
    EXPECT_EQ(line.has_value(), c.accepted) << c.name << ": " << (line ? "" : line.error().message);
  }

  auto decoded = decode_record_text(record);
  ASSERT_TRUE(decoded);
  // The user id holds a newline on purpose. It must be written as an escape, because the journal
  // is split at raw newlines and one inside a string would tear the line in two.
  const Transaction line{"u\n", {Change{"a", *decoded}, Change{"b", std::nullopt}}};
  const auto text = encode_line(line);
  EXPECT_EQ(text.find('\n'), text.size() - 1);
  EXPECT_TRUE(text.starts_with(R"({"user_id":"u\n","changes":[["a",{"upload")")) << text;
  auto back = decode_line(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, line);
}

TEST(UploadJournalRecords, ScanIntentsAndQueuedInputsAreLenient) {
  auto intent = decode_scan_intent_text(R"({"id":"b","paths":["/x"],"archive":true,"extra":1})");
  ASSERT_TRUE(intent) << intent.error().message;
  EXPECT_EQ(encode_scan_intent(*intent), R"({"id":"b","paths":["/x"],"target":null,"archive":true})");

  // The target may be any JSON value and is written back as such. Its keys come out sorted, a
  // before z, because the text passed through a json tree first.
  intent = decode_scan_intent(json::parse(R"({"id":"b","paths":[],"target":{"z":1,"a":[true,2.5]},"archive":false})"));
  ASSERT_TRUE(intent);
  EXPECT_EQ(encode_scan_intent(*intent), R"({"id":"b","paths":[],"target":{"a":[true,2.5],"z":1},"archive":false})");
  EXPECT_FALSE(decode_scan_intent(json::parse(R"({"id":"b","paths":[1],"archive":false})")));
  // Lenient about unknown keys, but a repeated key is still refused because it would be unclear
  // which value counts.
  EXPECT_FALSE(decode_scan_intent_text(R"({"id":"b","id":"c","paths":[],"archive":false})"));

  auto input = decode_queued_upload(json::parse(R"({"path":"/p","name":"n","archive":false,"encrypted":true,"x":1})"));
  ASSERT_TRUE(input);
  EXPECT_EQ(*input, (QueuedUpload{"/p", "n", std::nullopt, false, true}));
  // The input list accepts the array form as well: path, name, folder id, archive, encrypted, in
  // that order.
  auto inputs = decode_queued_uploads(json::parse(R"([["/p","n","f",true,false]])"));
  ASSERT_TRUE(inputs);
  EXPECT_EQ(inputs->at(0), (QueuedUpload{"/p", "n", "f", true, false}));
  auto missing = decode_queued_upload(json::parse(R"({"path":"/p","name":"n","archive":false})"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("missing field `encrypted`"), std::string::npos);
  auto wrong = decode_queued_upload(json::parse("7"));
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().message.find("expected struct QueuedUpload"), std::string::npos);
}

TEST(UploadJournalRecords, ParsedArgumentsFollowTheSameRules) {
  json record = base_record();
  EXPECT_TRUE(decode_record(record));
  record["status"] = 1;
  EXPECT_FALSE(decode_record(record));
  record = base_record();
  // 1.0 is stored in the tree as a floating point number, so it is refused although its value is
  // whole.
  record["upload"]["partSize"] = 1.0;
  EXPECT_FALSE(decode_record(record));

  // json::array is spelled out at both levels. With plain braces the library would take a list of
  // pairs that begin with strings for an object.
  auto changes = decode_changes(json::array({json::array({"a", base_record()}), json::array({"b", nullptr})}));
  ASSERT_TRUE(changes) << changes.error().message;
  EXPECT_TRUE(changes->at(0).record);
  EXPECT_FALSE(changes->at(1).record);
  EXPECT_FALSE(decode_changes(json::array({json::array({"a"})})));

  auto intent = decode_version_intent(
      json::parse(R"({"fileId":"a","expectedCurrentVersionId":"b","requestId":"c","processingAllowed":false})"));
  ASSERT_TRUE(intent);
  EXPECT_FALSE(intent->source_version_id);
}

TEST(UploadJournalRecords, OlderJournalKeepsTheLastOfRepeatedIds) {
  const auto record = base_record().dump();
  const auto renamed = spelled(record, "\"name\":\"a.txt\"", "\"name\":\"b.txt\"");
  // The second "u" replaces the first one whole, so "r" is gone rather than merged, and the second
  // "s" replaces the first, leaving the name b.txt. "v" has no records but still counts as a user,
  // which gives two users. A repeated key inside a record would be refused instead.
  auto journal =
      decode_legacy(" {\"u\":{\"r\":" + record + "},\"u\":{\"s\":" + record + ",\"s\":" + renamed + "},\"v\":{}}\n");
  ASSERT_TRUE(journal) << journal.error().message;
  ASSERT_EQ(journal->size(), 2u);
  ASSERT_EQ(journal->at("u").size(), 1u);
  EXPECT_EQ(journal->at("u").at("s").name, "b.txt");
  EXPECT_FALSE(decode_legacy("{} x"));
  EXPECT_FALSE(decode_legacy("{\"u\":[]}"));
  EXPECT_FALSE(decode_legacy("{\"u\":{\"r\":" + spelled(record, "\"path\"", "\"status\":1,\"path\"") + "}}"));
}

// Records are measured without being written: the count must be the
// written size for every optional member, escape and number width.
TEST(UploadJournalRecords, CountedSizeIsTheWrittenSize) {
  auto base = decode_record_text(base_record().dump());
  ASSERT_TRUE(base);
  Record full = *base;
  full.owned_version_source = true;
  full.version_intent = VersionIntent{"f", "e", "r", "s", true};
  full.queued_id = "q";
  full.upload.content_id = "c";
  full.upload.part_size = 18446744073709551615u;
  full.upload.part_count = 0;
  full.folder_id = "d";
  // Part numbers of one, two and ten digits, the last being the 32-bit maximum, and an empty etag.
  // The queued record below adds 9, so both sides of the step from one digit to two are measured.
  full.parts = {Part{1, "\"etag\""}, Part{4294967295u, ""}, Part{10, "x"}};
  full.wrapped_key = "k";
  full.identity.assistant = true;
  full.identity.size = 0;
  full.name = std::string("q\"b\\s/\n\t\x01\x1f\x7f \xc5\xbc") + '\0' + "z";
  Record queued = *base;
  queued.queued = true;
  queued.version_intent = VersionIntent{"f", "e", "r", std::nullopt, false};
  queued.parts = {Part{9, "e"}};
  queued.source_identity.size = 1000000000;
  for (const Record& record : {*base, full, queued, Record{}}) {
    EXPECT_EQ(encoded_size(record), encode_record(record).size()) << encode_record(record);
  }
}

// A journal line is decoded straight from its text; the same text read as a
// tree first and decoded from that must agree on every damaged variant of
// it: refused by both, or accepted by both with the same changes.
TEST(UploadJournalRecords, LinesReadInPlaceAgreeWithLinesReadAsTrees) {
  // Has a number, a part and a letter of two UTF-8 bytes, so that random damage can hit each kind
  // of value, including the middle of a character.
  auto record = decode_record_text(with([](json& r) {
    r["upload"]["partSize"] = 5;
    r["parts"] = json::parse(R"([{"partNumber":1,"etag":"e"}])");
    r["wrappedKey"] = "k\u00e9";
  }));
  ASSERT_TRUE(record);
  const std::string line =
      encode_line(Transaction{"u", {Change{"a", *record}, Change{"b", std::nullopt}, Change{"c", *record}}});
  // The tree's way: the whole text parsed, then the parsed changes decoded.
  const auto by_tree = [](const std::string& text) -> std::optional<Transaction> {
    auto node = velun_lib::json_record::json_text::parse(text);
    if (!node) return std::nullopt;
    const json value = velun_lib::json_record::json_text::to_json(*node);
    // contains must be asked before the key is read: operator[] on a const json with a missing key
    // is undefined, and damaged text often lacks one.
    if (!value.is_object() || !value.contains("user_id") || !value["user_id"].is_string() ||
        !value.contains("changes")) {
      return std::nullopt;
    }
    auto changes = decode_changes(value["changes"]);
    if (!changes) return std::nullopt;
    return Transaction{value["user_id"].get<std::string>(), std::move(*changes)};
  };
  // Mostly characters that mean something in JSON, so that a swap often changes the structure. The
  // last byte opens a two-byte UTF-8 character and is invalid without its second byte.
  const std::string replacements = "{}[],:\"\\ 0-1.eatfnx\xc3";
  std::mt19937 random(20261217);  // fixed: the same variants on every run
  std::vector<std::string> variants = {line};
  for (std::size_t cut = 0; cut < line.size(); cut += 7) variants.push_back(line.substr(0, cut) + "\n");
  for (int i = 0; i < 3000; ++i) {
    std::string text = line;
    // The minus one keeps the final newline out of reach, so each of these variants still ends as
    // a complete line.
    text[random() % (text.size() - 1)] = replacements[random() % replacements.size()];
    variants.push_back(std::move(text));
  }
  std::size_t accepted = 0;
  for (const auto& text : variants) {
    const auto in_place = decode_line(text);
    const auto tree = by_tree(text);
    // Stops at the first disagreement and prints the damaged text, which is enough to repeat the
    // case alone.
    ASSERT_EQ(in_place.has_value(), tree.has_value()) << text << "\n" << (in_place ? "" : in_place.error().message);
    if (in_place) {
      EXPECT_EQ(*in_place, *tree) << text;
      ++accepted;
    }
  }
  // Both ways see valid variants too (a changed digit, an added space).
  EXPECT_GT(accepted, 1u);
}

}  // namespace
