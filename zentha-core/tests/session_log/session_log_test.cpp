/*
 * Runs the session log functions against real directories under /tmp and compares both the results
 * and the bytes left on disk. A test makes a fresh root, creates or plants records below
 * sessions/<task>/, then reads them back through the library or straight from the file. Plain
 * helpers read and write raw files, so a broken record or a stray entry can be set up without
 * going through the code under test. The tree tests plant whole records with chosen parents and
 * depths and compare a compact text form of the walk.
 */
#include "zentha/session_log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

namespace fs = std::filesystem;
namespace sl = zentha::session_log;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Owns a fresh directory for one test. Kept as a local, it is removed even when an ASSERT leaves
// the test early.
class TempRoot {
 public:
  TempRoot() {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/session-log-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempRoot() {
    // The error_code overload reports failure without throwing, which matters inside a destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Reads in binary so that comparisons see the exact bytes. A file that cannot be opened gives an
// empty string, not an error.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Creates the parent directories first, so a test can plant a file anywhere below its root. The
// stream closes on return, so the text is on disk for the next call.
void spit(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

long long now_secs() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(SessionLog, CreateWritesExactBytesAndDirectories) {
  TempRoot root;
  // The clock is read on both sides of the call because the id ends in the creation second. The
  // two readings bound it even if a second ticks over in between.
  long long before = now_secs();
  auto id = sl::create_session(root.path(), "t1", "a1", 0, std::nullopt, {}, 8);
  long long after = now_secs();
  ASSERT_TRUE(id) << id.error().full();
  std::smatch m;
  std::regex id_re("ses-t1-(\\d+)");
  ASSERT_TRUE(std::regex_match(*id, m, id_re)) << *id;
  long long secs = std::stoll(m[1]);
  EXPECT_GE(secs, before);
  EXPECT_LE(secs, after);
  EXPECT_TRUE(fs::is_directory(root.path() / "sessions/t1/rounds"));

  std::string text = slurp(root.path() / "sessions/t1/session.json");
  // The start time cannot be known in advance, so it is lifted out of the file and put into the
  // expected text. The rest is compared byte for byte, including the missing newline after the
  // last brace.
  std::regex started("\"started_at\": \"(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ)\"");
  ASSERT_TRUE(std::regex_search(text, m, started)) << text;
  std::string expected = "{\n"
                         "  \"session_id\": \"" + *id + "\",\n"
                         "  \"task_id\": \"t1\",\n"
                         "  \"agent_id\": \"a1\",\n"
                         "  \"status\": \"running\",\n"
                         "  \"started_at\": \"" + m[1].str() + "\",\n"
                         "  \"completed_at\": null,\n"
                         "  \"delegation_depth\": 0,\n"
                         "  \"parent_session_id\": null,\n"
                         "  \"visited_agent_ids\": [],\n"
                         "  \"max_rounds\": 8\n"
                         "}";
  EXPECT_EQ(text, expected);
}

// A filled list is written one element per line, while an empty one stays as [] on its own line.
// The quote in the second id must be escaped, and 4294967295 is the largest value a 32-bit
// unsigned field can hold.
TEST(SessionLog, NonEmptyListAndParentLayout) {
  sl::SessionMeta m{"ses-c-1", "c", "writer", "done", "2024-05-01T10:00:00Z", "2024-05-01T10:00:09Z", 2,
                    "ses-p-1", {"a", "b\"q"}, 4294967295u};
  EXPECT_EQ(sl::to_file_text(m),
            "{\n"
            "  \"session_id\": \"ses-c-1\",\n"
            "  \"task_id\": \"c\",\n"
            "  \"agent_id\": \"writer\",\n"
            "  \"status\": \"done\",\n"
            "  \"started_at\": \"2024-05-01T10:00:00Z\",\n"
            "  \"completed_at\": \"2024-05-01T10:00:09Z\",\n"
            "  \"delegation_depth\": 2,\n"
            "  \"parent_session_id\": \"ses-p-1\",\n"
            "  \"visited_agent_ids\": [\n"
            "    \"a\",\n"
            "    \"b\\\"q\"\n"
            "  ],\n"
            "  \"max_rounds\": 4294967295\n"
            "}");
  // Reading the text back checks that the escaped quote and the largest round count survive a
  // round trip.
  auto back = sl::parse_session_meta(sl::to_file_text(m));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->visited_agent_ids, m.visited_agent_ids);
  EXPECT_EQ(back->completed_at, m.completed_at);
  EXPECT_EQ(back->max_rounds, m.max_rounds);
}

TEST(SessionLog, RecreateReplacesRecordAndKeepsRounds) {
  TempRoot root;
  ASSERT_TRUE(sl::create_session(root.path(), "t1", "a1", 0, std::nullopt, {}, 8));
  ASSERT_TRUE(sl::update_session_status(root.path(), "t1", "completed", "2024-05-01T10:00:00Z"));
  // Planted between the two creates: the second one must replace session.json without emptying the
  // rounds directory.
  spit(root.path() / "sessions/t1/rounds/001.json", "{\"r\":1}");
  ASSERT_TRUE(sl::create_session(root.path(), "t1", "a2", 1, std::string("p"), {"x"}, 3));
  auto m = sl::read_session(root.path(), "t1");
  ASSERT_TRUE(m);
  // The old record was completed with a time, so running and no time show that nothing of its
  // state carries over.
  EXPECT_EQ(m->status, "running");
  EXPECT_EQ(m->completed_at, std::nullopt);
  EXPECT_EQ(m->agent_id, "a2");
  EXPECT_TRUE(fs::exists(root.path() / "sessions/t1/rounds/001.json"));
}

// Passing no time means keep what is stored, not clear it. With nothing stored the field stays
// null, and a given time is written.
TEST(SessionLog, UpdateKeepsOrSetsCompletionTime) {
  TempRoot root;
  ASSERT_TRUE(sl::create_session(root.path(), "t1", "a1", 0, std::nullopt, {}, 8));
  ASSERT_TRUE(sl::update_session_status(root.path(), "t1", "failed", std::nullopt));
  auto m = sl::read_session(root.path(), "t1");
  EXPECT_EQ(m->status, "failed");
  EXPECT_EQ(m->completed_at, std::nullopt);
  ASSERT_TRUE(sl::update_session_status(root.path(), "t1", "completed", "2024-05-01T10:00:00Z"));
  // No time is given here, so the one stored by the completed update must still be there after the
  // status changes.
  ASSERT_TRUE(sl::update_session_status(root.path(), "t1", "cancelled", std::nullopt));
  m = sl::read_session(root.path(), "t1");
  EXPECT_EQ(m->status, "cancelled");
  EXPECT_EQ(m->completed_at, "2024-05-01T10:00:00Z");
  std::string text = slurp(root.path() / "sessions/t1/session.json");
  EXPECT_NE(text.back(), '\n');
}

TEST(SessionLog, MissingRecordNamesTheFile) {
  TempRoot root;
  auto r = sl::update_session_status(root.path(), "nope", "failed", std::nullopt);
  ASSERT_FALSE(r);
  fs::path file = root.path() / "sessions/nope/session.json";
  EXPECT_EQ(r.error().full(), "Failed to read " + file.string() + ": No such file or directory (os error 2)");
  // A failed update must not leave an empty session directory behind, since list_sessions would
  // then report it.
  EXPECT_FALSE(fs::exists(root.path() / "sessions/nope"));
}

TEST(SessionLog, ExtraKeyReadsAndIsDroppedOnUpdate) {
  TempRoot root;
  ASSERT_TRUE(sl::create_session(root.path(), "t1", "a1", 0, std::nullopt, {}, 8));
  fs::path file = root.path() / "sessions/t1/session.json";
  std::string text = slurp(file);
  // Position 1 is just after the opening brace, so the new key becomes the first member. Its value
  // repeats a key of its own, which must not stop the read either.
  text.insert(1, "\n  \"extra\": {\"k\": 1, \"k\": 2},");
  spit(file, text);
  ASSERT_TRUE(sl::read_session(root.path(), "t1"));
  ASSERT_TRUE(sl::update_session_status(root.path(), "t1", "completed", std::nullopt));
  // The update writes the record back from its known fields, so a key it does not know is lost.
  EXPECT_EQ(slurp(file).find("extra"), std::string::npos);
}

// One row of the reader table. The error is a fragment to look for in the message, not the whole
// message.
struct ReadCase {
  const char* name;
  std::string text;
  const char* error;  // nullptr: reads
};

// An object left open after its first five fields, ending in a comma. A row that uses it has to
// add at least one more member and the closing brace.
const std::string kHead =
    R"({"session_id":"s","task_id":"t","agent_id":"a","status":"running","started_at":"x",)";

TEST(SessionLog, RecordReaderTable) {
  // A record may be an object or an array that gives the ten fields by position, where nine or
  // eleven elements fail. Depth must fit in 32 unsigned bits, so 4294967296 is one too many.
  // Repeating a known key is an error, but repeating an unknown one is not.
  const ReadCase cases[] = {
      {"complete", kHead + R"("delegation_depth":0,"visited_agent_ids":[],"max_rounds":8})", nullptr},
      {"nulls for optionals",
       kHead + R"("completed_at":null,"parent_session_id":null,"delegation_depth":0,"visited_agent_ids":[],"max_rounds":8})",
       nullptr},
      {"no max_rounds", kHead + R"("delegation_depth":0,"visited_agent_ids":[]})", "missing field `max_rounds`"},
      {"first missing in field order", R"({"max_rounds":1})", "missing field `session_id`"},
      {"negative depth", kHead + R"("delegation_depth":-1,"visited_agent_ids":[],"max_rounds":8})",
       "invalid value: integer `-1`, expected u32"},
      {"depth too large", kHead + R"("delegation_depth":4294967296,"visited_agent_ids":[],"max_rounds":8})",
       "invalid value: integer `4294967296`, expected u32"},
      {"fractional rounds", kHead + R"("delegation_depth":0,"visited_agent_ids":[],"max_rounds":1.5})",
       "invalid type: floating point `1.5`, expected u32"},
      {"text depth", kHead + R"("delegation_depth":"0","visited_agent_ids":[],"max_rounds":8})",
       "invalid type: string \"0\", expected u32"},
      {"repeated key", kHead + R"("delegation_depth":0,"visited_agent_ids":[],"max_rounds":8,"status":"x"})",
       "duplicate field `status`"},
      {"repeated unknown key", kHead + R"("delegation_depth":0,"visited_agent_ids":[],"max_rounds":8,"z":1,"z":2})",
       nullptr},
      {"array of ten", R"(["s","t","a","running","x",null,0,null,["v"],8])", nullptr},
      {"array of nine", R"(["s","t","a","running","x",null,0,null,["v"]])",
       "invalid length 9, expected struct SessionMeta with 10 elements"},
      {"array of eleven", R"(["s","t","a","running","x",null,0,null,["v"],8,1])",
       "invalid length 11, expected fewer elements in array"},
      {"not a record", "5", "invalid type: integer `5`, expected struct SessionMeta"},
      {"trailing text", kHead + R"("delegation_depth":0,"visited_agent_ids":[],"max_rounds":8} x)", "parse error"},
  };
  for (const auto& c : cases) {
    auto r = sl::parse_session_meta(c.text);
    if (!c.error) {
      // The streamed message is evaluated only when the check fails, so error() is not called on a
      // result that holds a value.
      EXPECT_TRUE(r) << c.name << ": " << r.error().full();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_THAT(r.error().full(), HasSubstr(c.error)) << c.name;
    }
  }
}

TEST(SessionLog, ParseFailureIsWrapped) {
  TempRoot root;
  spit(root.path() / "sessions/t1/session.json", kHead + R"("delegation_depth":0,"visited_agent_ids":[]})");
  auto r = sl::read_session(root.path(), "t1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full(), "Failed to parse session.json: missing field `max_rounds`");
}

// Names sort as bytes, not as numbers: 010.json comes before 10.json because 0 is less than 1, and
// 10.json comes before 2.json. The suffix match is case-sensitive, so A.JSON is left out.
TEST(SessionLog, RoundsAreJsonFilesInByteOrder) {
  TempRoot root;
  fs::path rounds = root.path() / "sessions/t1/rounds";
  for (const char* n : {"002.json", "010.json", "001.json", "notes.txt", "A.JSON", "10.json", "2.json"})
    spit(rounds / n, "{\"n\":\"" + std::string(n) + "\"}");
  // Listing goes by name alone, so a directory with the right suffix is included. It is removed
  // again before the rounds are read as files.
  fs::create_directories(rounds / "dir.json");
  auto names = sl::list_rounds(root.path(), "t1");
  ASSERT_TRUE(names);
  EXPECT_THAT(*names, ElementsAre("001.json", "002.json", "010.json", "10.json", "2.json", "dir.json"));

  fs::remove(rounds / "dir.json");
  auto values = sl::read_rounds(root.path(), "t1");
  ASSERT_TRUE(values) << values.error().full();
  // Seven files were written, and notes.txt and A.JSON do not count.
  ASSERT_EQ(values->size(), 5u);
  EXPECT_EQ((*values)[0]["n"], "001.json");
}

TEST(SessionLog, RoundErrors) {
  TempRoot root;
  // A task without a rounds directory has no rounds, which is an empty list and not an error.
  EXPECT_THAT(*sl::list_rounds(root.path(), "none"), ElementsAre());
  spit(root.path() / "sessions/t1/rounds/001.json", "{}");
  // One bad file fails the whole read, even though 001.json before it parses. The message names
  // the file at fault.
  spit(root.path() / "sessions/t1/rounds/002.json", "{not json");
  auto r = sl::read_rounds(root.path(), "t1");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().full(), StartsWith("Failed to parse 002.json: "));

  // Here the rounds path exists but is a file, which must be reported and not taken for an empty
  // list.
  spit(root.path() / "sessions/t2/rounds", "a file");
  auto l = sl::list_rounds(root.path(), "t2");
  ASSERT_FALSE(l);
  EXPECT_THAT(l.error().full(), StartsWith("Failed to read rounds dir: Not a directory"));
}

TEST(SessionLog, ListSessionsTakesDirectoriesAndLinks) {
  TempRoot root;
  EXPECT_THAT(*sl::list_sessions(root.path()), ElementsAre());
  // Neither a nor b holds a session.json, yet both are listed. b is made first, so the expected
  // order shows that the result is sorted.
  fs::create_directories(root.path() / "sessions/b/pipeline");
  fs::create_directories(root.path() / "sessions/a");
  fs::create_directories(root.path() / "elsewhere");
  fs::create_directory_symlink(root.path() / "elsewhere", root.path() / "sessions/c");
  spit(root.path() / "sessions/file", "x");
  EXPECT_THAT(*sl::list_sessions(root.path()), ElementsAre("a", "b", "c"));
}

// Writes a record for a tree test.
void put(const fs::path& root, const std::string& dir, const std::string& task, const std::string& sid,
         std::optional<std::string> parent, std::uint32_t depth) {
  // The directory name and the task id in the record are separate arguments, and only the first
  // decides where the file goes.
  sl::SessionMeta m{sid, task, "ag", "running", "2024-05-01T10:00:00Z", std::nullopt, depth, parent, {}, 8};
  spit(root / "sessions" / dir / "session.json", sl::to_file_text(m));
}

// Turns each node into task<parent>depth, with a dash for no parent, so B<A>1 is task B under A at
// depth 1.
std::vector<std::string> flat(const std::vector<sl::SessionTreeNode>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.push_back(n.task_id + "<" + n.parent_task_id.value_or("-") + ">" + std::to_string(n.depth));
  return out;
}

// Parents are stored as session ids, but the nodes name them by task id. Depths below the root
// come from the records, while the root is reported as 0 although A stores 5.
TEST(SessionLog, TreeIsBreadthFirstWithStoredDepths) {
  TempRoot root;
  put(root.path(), "A", "A", "sA", std::nullopt, 5);
  put(root.path(), "B", "B", "sB", "sA", 1);
  put(root.path(), "C", "C", "sC", "sA", 1);
  put(root.path(), "D", "D", "sD", "sB", 2);
  // No record has the session id gone, so E is in no other tree and appears only when asked for
  // directly.
  put(root.path(), "E", "E", "sE", "gone", 3);
  fs::create_directories(root.path() / "sessions/P/pipeline");
  EXPECT_THAT(flat(*sl::session_tree(root.path(), "A")), ElementsAre("A<->0", "B<A>1", "C<A>1", "D<B>2"));
  // The walk goes down only: D becomes a root without a parent, although its record names sB.
  EXPECT_THAT(flat(*sl::session_tree(root.path(), "D")), ElementsAre("D<->0"));
  EXPECT_THAT(flat(*sl::session_tree(root.path(), "E")), ElementsAre("E<->0"));
  EXPECT_THAT(flat(*sl::session_tree(root.path(), "P")), ElementsAre());
  EXPECT_THAT(flat(*sl::session_tree(root.path(), "Z")), ElementsAre());
}

TEST(SessionLog, TreeWalkEndsOnCycles) {
  TempRoot root;
  put(root.path(), "S", "S", "sS", "sS", 0);  // names itself as parent
  put(root.path(), "X", "X", "sX", "sY", 1);
  put(root.path(), "Y", "Y", "sY", "sX", 1);
  EXPECT_THAT(flat(*sl::session_tree(root.path(), "S")), ElementsAre("S<->0"));
  // X and Y name each other as parent. The walk from X reaches Y and must not add X a second time.
  EXPECT_THAT(flat(*sl::session_tree(root.path(), "X")), ElementsAre("X<->0", "Y<X>1"));
}

TEST(SessionLog, TaskIdMustBeOnePlainComponent) {
  TempRoot root;
  const char* bad[] = {"", ".", "..", "../x", "a/b", "/abs", "a\\b", "a..b", "a\nb", "tab\there", "del\x7f"};
  for (const char* id : bad) {
    auto r = sl::create_session(root.path(), id, "a", 0, std::nullopt, {}, 8);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().full(), "Invalid task_id") << id;
    EXPECT_FALSE(sl::read_session(root.path(), id));
    EXPECT_FALSE(sl::update_session_status(root.path(), id, "x", std::nullopt));
    // A valid task without rounds would succeed with an empty list, so a failure here can only
    // come from the id check.
    EXPECT_FALSE(sl::list_rounds(root.path(), id));
  }
  // The length is given because a plain C string would end at the zero byte and leave the valid id
  // a.
  std::string with_nul("a\0b", 3);
  EXPECT_FALSE(sl::create_session(root.path(), with_nul, "a", 0, std::nullopt, {}, 8));
  EXPECT_FALSE(fs::exists(root.path() / "sessions"));
  // Single dots, a leading dot and non-ASCII letters are accepted. Only the double dot, separators
  // and control characters are refused above.
  for (const char* id : {"t1", "task-1.2", "ünï", "a.b", ".hidden"})
    EXPECT_TRUE(sl::create_session(root.path(), id, "a", 0, std::nullopt, {}, 8)) << id;
}

TEST(SessionLog, CreateFailsWhenTheDirectoryCannotBeMade) {
  TempRoot root;
  // A regular file in place of the directory makes creation fail for any user, including root,
  // which permission bits would not.
  spit(root.path() / "sessions", "not a directory");
  auto r = sl::create_session(root.path(), "t1", "a", 0, std::nullopt, {}, 8);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().full(), StartsWith("Failed to create session dir: "));
}

}  // namespace
