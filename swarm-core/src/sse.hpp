#pragma once
// The pipeline's own reader of the agent event stream: blocks end at "\n\n",
// "event: " names an event, "data: " carries one line of JSON.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "swarm/state.hpp"

namespace crv::swarm::sse {

std::vector<std::pair<std::string, Json>> parse(std::string_view text);

// Collects stream text and hands out complete blocks. Bytes that end inside
// a multi-byte character wait for the rest of it instead of being lost.
class BlockBuffer {
 public:
  // Appends one chunk; false when the chunk (with what waited before it) is
  // not valid UTF-8, in which case the chunk is dropped.
  bool append(std::string_view chunk);
  // Takes the text up to and including the first "\n\n", if any.
  bool next_block(std::string& block);

 private:
  std::string text_;
  std::string pending_;  // an unfinished character from the previous chunk
};

}  // namespace crv::swarm::sse
