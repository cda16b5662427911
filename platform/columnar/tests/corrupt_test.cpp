// Broken files must fail with an error naming the fault, at open or at the batch,
// and never crash or read out of bounds (run under the sanitizers in the fuzz build).
#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "columnar/reader.hpp"
#include "fixture_files.hpp"

namespace {

using columnar_test::read_fixture;

// Open means the factory call itself must fail; Batch means the file must open and its first
// read_batch must fail.
enum class Stage { Open, Batch };

struct CorruptCase {
  const char* name;
  const char* base;  // a fixture written by an independent writer
  // Edits the fixture's bytes in place before they are read; an empty function marks a fixture
  // that is refused as it stands. The page edits depend on the exact layout of duck_tiny.parquet:
  // 0x7e put at byte 9 is zigzag for 63, the page size quoted in the expected error.
  std::function<void(std::string&)> bend;
  Stage stage;
  const char* error;  // a piece of the expected error text
};

// Copies in the host's byte order, which matches the files' words on a little-endian host. `at`
// needs no alignment, but at + 4 must not pass the end of `bytes`.
void put_u32(std::string& bytes, std::size_t at, std::uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }
std::uint32_t get_u32(const std::string& bytes, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

// duck_tiny.parquet begins "PAR1", then its only page header: 15 00 (DATA_PAGE), 15 3c
// (uncompressed 30 bytes), 15 3c (compressed 30 bytes), ...
const CorruptCase kCases[] = {
    {"empty parquet", "duck_tiny.parquet", [](std::string& b) { b.clear(); }, Stage::Open, "too small to be Parquet"},
    {"parquet cut short", "duck_tiny.parquet", [](std::string& b) { b.resize(b.size() - 10); }, Stage::Open,
     "bad magic at the end of the file"},
    {"parquet head magic", "duck_tiny.parquet", [](std::string& b) { b[0] = 'X'; }, Stage::Open,
     "bad magic at the start of the file"},
    {"parquet encrypted footer", "duck_tiny.parquet", [](std::string& b) { b.replace(b.size() - 4, 4, "PARE"); },
     Stage::Open, "encrypted footers are not supported"},
    {"parquet footer length past the file", "duck_tiny.parquet",
     [](std::string& b) { put_u32(b, b.size() - 8, 0x7fffffff); }, Stage::Open, "footer length 2147483647 exceeds the file"},
    {"parquet footer not thrift", "duck_tiny.parquet",
     [](std::string& b) {
       // A Parquet file ends with the metadata, its four-byte length and four bytes of magic, so
       // the length is at size - 8 and the metadata starts `len` bytes before that. Filled with
       // 0xff, its first field header has type 15, above kStruct.
       std::uint32_t len = get_u32(b, b.size() - 8);
       std::memset(b.data() + b.size() - 8 - len, 0xff, len);
     },
     Stage::Open, "corrupt file metadata: thrift: unknown field type 15"},
    {"parquet footer cut inside a value", "duck_tiny.parquet",
     [](std::string& b) {
       std::uint32_t len = get_u32(b, b.size() - 8);
       std::size_t start = b.size() - 8 - len;
       // Keep the first few bytes only, moved up against the length word.
       std::string head = b.substr(start, 6);
       b.erase(start, len);
       // After the erase, size - 8 is where the metadata began. The length is then rewritten to 6,
       // so the footer still fits the file and only its contents are cut.
       b.insert(b.size() - 8, head);
       put_u32(b, b.size() - 8, 6);
     },
     Stage::Open, "corrupt file metadata"},
    {"page header not thrift", "duck_tiny.parquet", [](std::string& b) { b[4] = '\xff'; }, Stage::Batch,
     "corrupt page header"},
    {"page overruns its chunk", "duck_tiny.parquet", [](std::string& b) { b[9] = 0x7e; }, Stage::Batch,
     "page of 63 bytes overruns its column chunk"},
    {"page shorter than its values", "duck_tiny.parquet", [](std::string& b) { b[7] = b[9] = 0x08; }, Stage::Batch,
     "row group 0: column 'a'"},
    {"zstd pages", "pw_zstd.parquet", [](std::string&) {}, Stage::Batch, "compression codec ZSTD is not supported"},
    {"empty arrow", "arrow_union_dense.arrow", [](std::string& b) { b.clear(); }, Stage::Open,
     "too small to be an Arrow IPC file"},
    {"arrow cut short", "arrow_union_dense.arrow", [](std::string& b) { b.resize(b.size() - 20); }, Stage::Open,
     "bad magic at the end of the file"},
    {"arrow head magic", "arrow_union_dense.arrow", [](std::string& b) { b[1] = 'X'; }, Stage::Open,
     "bad magic (not an Arrow IPC file)"},
    {"arrow stream", "arrow_stream.arrows", [](std::string&) {}, Stage::Open, "stream format is not supported"},
    {"arrow footer length past the file", "arrow_union_dense.arrow",
     [](std::string& b) { put_u32(b, b.size() - 10, 0x7ffffff0); }, Stage::Open, "footer length"},
    {"arrow footer root offset wild", "arrow_union_dense.arrow",
     [](std::string& b) {
       // An Arrow file ends with the footer, its four-byte length and the six bytes ARROW1, hence
       // size - 10. The footer is a FlatBuffer, whose first word is the offset of its root table;
       // the new value points far past the end.
       std::uint32_t len = get_u32(b, b.size() - 10);
       put_u32(b, b.size() - 10 - len, 0xfffffff0);
     },
     Stage::Open, "corrupt footer"},
    {"arrow record batch wiped", "arrow_union_dense.arrow",
     [](std::string& b) {
       // The first eight bytes and the footer stay, so the file opens and the damage shows only
       // when the batch is read. For 1000 bytes with a 300-byte footer, bytes 8 to 689 are zeroed.
       std::uint32_t len = get_u32(b, b.size() - 10);
       // Everything between the magic and the footer: schema message and batch.
       std::memset(b.data() + 8, 0, b.size() - 10 - len - 8);
     },
     Stage::Batch, "message metadata is truncated"},
};

// GoogleTest finds this by argument-dependent lookup and prints the case name; it has to stay in
// the namespace of CorruptCase.
void PrintTo(const CorruptCase& c, std::ostream* os) { *os << c.name; }

class Corrupt : public ::testing::TestWithParam<CorruptCase> {};

TEST_P(Corrupt, FailsWithItsErrorText) {
  const CorruptCase& c = GetParam();
  std::string bytes = read_fixture(c.base);
  ASSERT_FALSE(bytes.empty()) << "fixture " << c.base << " missing";
  c.bend(bytes);
  // The search also matches .arrows, which sends the stream fixture to the Arrow reader.
  const bool is_arrow = std::string(c.base).find(".arrow") != std::string::npos;
  auto reader = is_arrow ? columnar::arrow_ipc_from_buffer(bytes) : columnar::parquet_from_buffer(bytes);
  std::string error;
  if (c.stage == Stage::Open) {
    ASSERT_FALSE(reader) << "opened";
    error = reader.error().full();
  } else {
    ASSERT_TRUE(reader) << reader.error().full();
    ASSERT_GT((*reader)->num_batches(), 0u);
    // One column list serves every base file; a name the file lacks is left out of the batch, not
    // reported as an error.
    auto batch = (*reader)->read_batch(0, {"a", "object_key", "value"});
    ASSERT_FALSE(batch) << "batch decoded";
    error = batch.error().full();
  }
  EXPECT_NE(error.find(c.error), std::string::npos) << "error was: " << error;
}

// GoogleTest accepts only letters, digits and underscores here, so "empty parquet" runs as
// empty_parquet. Case names must stay distinct after the replacement.
INSTANTIATE_TEST_SUITE_P(Files, Corrupt, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name;
  for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
});

TEST(Corrupt, BatchIndexOutOfRangeIsAnError) {
  auto reader = columnar::parquet_from_buffer(read_fixture("duck_tiny.parquet"));
  ASSERT_TRUE(reader) << reader.error().full();
  auto batch = (*reader)->read_batch(7, {"a"});
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().full(), "parquet: batch 7 does not exist (the file has 1)");
}

// Every prefix of a real file is a truncated file: none may crash, and each either
// fails cleanly or (for the IPC reader, whose batches sit before the footer) reads.
TEST(Corrupt, EveryTruncationFailsCleanly) {
  for (const char* base : {"duck_tiny.parquet", "arrow_union_sparse.arrow"}) {
    const std::string whole = read_fixture(base);
    ASSERT_FALSE(whole.empty()) << base;
    const bool is_arrow = std::string(base).find(".arrow") != std::string::npos;
    // Tries each length below 64, then steps that grow by one for every 64 bytes: at 640 the step
    // is 11. The full length is left out.
    for (std::size_t len = 0; len < whole.size(); len += 1 + len / 64) {
      std::string cut = whole.substr(0, len);
      auto reader = is_arrow ? columnar::arrow_ipc_from_buffer(cut) : columnar::parquet_from_buffer(cut);
      EXPECT_FALSE(reader) << base << " cut to " << len << " bytes opened";
    }
  }
}

}  // namespace
