/*
 * Decodes strings whose lengths are stored apart from their bytes, and strings that also share a
 * prefix with the one before. Both start methods unpack an integer section through
 * read_all_deltas, whose consumed offset tells where the next section begins. The prefix decoder
 * runs a length decoder over its suffixes and rebuilds each value in last_. Call start before
 * read, and keep the page alive until the reads are done, since the stored bytes are viewed in
 * place.
 */
#include "decoder/delta_byte_array.hpp"

#include "decoder/delta_binary_packed.hpp"

namespace columnar::detail {

namespace {
crv::Result<std::vector<std::int64_t>> read_all_deltas(std::string_view data, std::size_t max_values,
                                                      std::size_t& consumed, std::string_view what) {
  DeltaBinaryPackedDecoder dec;
  auto st = dec.start(data);
  if (!st) return crv::wrap(std::string(what), st.error());
  // Checked before the vector is sized, so a corrupt count cannot ask for a huge allocation.
  if (dec.total_values() > max_values) {
    return crv::fail(std::string(what) + ": " + std::to_string(dec.total_values()) + " values in a page of " +
                     std::to_string(max_values));
  }
  std::vector<std::int64_t> values(static_cast<std::size_t>(dec.total_values()));
  st = dec.read(values.data(), values.size());
  if (!st) return crv::wrap(std::string(what), st.error());
  auto pos = dec.consumed_after_all();
  if (!pos) return crv::wrap(std::string(what), pos.error());
  consumed = *pos;
  return values;
}
}  // namespace

crv::Status DeltaLengthByteArrayDecoder::start(std::string_view data, std::size_t max_values) {
  std::size_t consumed = 0;
  auto lengths = read_all_deltas(data, max_values, consumed, "DELTA_LENGTH_BYTE_ARRAY lengths");
  if (!lengths) return tl::unexpected(lengths.error());
  lengths_ = std::move(*lengths);
  std::uint64_t total = 0;
  for (auto len : lengths_) {
    if (len < 0) return crv::fail("DELTA_LENGTH_BYTE_ARRAY has a negative length");
    total += static_cast<std::uint64_t>(len);
    // Testing after each add keeps the sum from wrapping: it is at most the page size before the
    // next length, itself below 2^63, is added.
    if (total > data.size()) return crv::fail("DELTA_LENGTH_BYTE_ARRAY values run past the page");
  }
  if (total > data.size() - consumed) return crv::fail("DELTA_LENGTH_BYTE_ARRAY values run past the page");
  data_ = data;
  data_pos_ = consumed;
  idx_ = 0;
  return {};
}

bool DeltaLengthByteArrayDecoder::next(std::string_view& value) {
  if (idx_ >= lengths_.size()) return false;
  auto len = static_cast<std::size_t>(lengths_[idx_++]);
  value = data_.substr(data_pos_, len);  // bounds were checked in start()
  data_pos_ += len;
  return true;
}

crv::Status DeltaLengthByteArrayDecoder::read(ByteArrayOut out, std::size_t count) {
  if (count > lengths_.size() - idx_) return crv::fail("DELTA_LENGTH_BYTE_ARRAY holds fewer values than the page");
  std::string_view v;
  for (std::size_t i = 0; i < count; ++i) {
    (void)next(v);
    out.bytes->append(v);
    // Ends are offsets into the whole output buffer, so they carry on from earlier content: 3
    // bytes present plus a 2-byte value gives 5.
    out.ends->push_back(static_cast<std::int64_t>(out.bytes->size()));
  }
  return {};
}

crv::Status DeltaByteArrayDecoder::start(std::string_view data, std::size_t max_values) {
  std::size_t consumed = 0;
  auto prefixes = read_all_deltas(data, max_values, consumed, "DELTA_BYTE_ARRAY prefix lengths");
  if (!prefixes) return tl::unexpected(prefixes.error());
  prefixes_ = std::move(*prefixes);
  auto st = suffixes_.start(data.substr(consumed), max_values);
  if (!st) return crv::wrap("DELTA_BYTE_ARRAY suffixes", st.error());
  // Equal counts let read ignore the result of suffixes_.next, as both indexes advance together.
  if (suffixes_.size() != prefixes_.size()) return crv::fail("DELTA_BYTE_ARRAY has unequal prefix and suffix counts");
  idx_ = 0;
  // An empty previous value means the first prefix has to be 0.
  last_.clear();
  return {};
}

crv::Status DeltaByteArrayDecoder::read(ByteArrayOut out, std::size_t count) {
  if (count > prefixes_.size() - idx_) return crv::fail("DELTA_BYTE_ARRAY holds fewer values than the page");
  std::string_view suffix;
  for (std::size_t i = 0; i < count; ++i) {
    std::int64_t prefix = prefixes_[idx_++];
    if (prefix < 0 || static_cast<std::uint64_t>(prefix) > last_.size()) {
      return crv::fail("DELTA_BYTE_ARRAY prefix is longer than the previous value");
    }
    (void)suffixes_.next(suffix);
    // With last_ holding "apple", prefix 3 and suffix "ly" give "apply". last_ is kept between
    // calls, so a page can be read in several pieces.
    last_.resize(static_cast<std::size_t>(prefix));
    last_.append(suffix);
    out.bytes->append(last_);
    out.ends->push_back(static_cast<std::int64_t>(out.bytes->size()));
  }
  return {};
}

}  // namespace columnar::detail
