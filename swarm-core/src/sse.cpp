/*
 * Turns raw stream chunks into named JSON events. BlockBuffer::append() takes the bytes as they
 * arrive, next_block() cuts off one complete block per call, and parse() reads the events of such
 * a block.
 */
#include "sse.hpp"

#include "utf8.hpp"

namespace crv::swarm::sse {

std::vector<std::pair<std::string, Json>> parse(std::string_view text) {
  std::vector<std::pair<std::string, Json>> out;
  std::string name, data;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = nl == std::string_view::npos ? text.substr(pos) : text.substr(pos, nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > 6 && line.starts_with("event: ")) {
      name = std::string(line.substr(7));
    } else if (line.size() > 6 && line.starts_with("data: ")) {
      // Replaces an earlier data line of the same event, so the last one counts.
      data = std::string(line.substr(6));
    } else if (line == "data: ") {
      data.clear();
    } else if (line.empty() && !name.empty()) {
      // The blank line completes a named event. Data that is not valid JSON is discarded without
      // an exception, and the event is left out.
      Json value = Json::parse(data, nullptr, false);
      if (!value.is_discarded()) out.emplace_back(name, std::move(value));
      name.clear();
      data.clear();
    }
  }
  return out;
}

bool BlockBuffer::append(std::string_view chunk) {
  std::string bytes = pending_ + std::string(chunk);
  // The character 0xC3 0xA9 may be split between chunks: 0xC3 then waits in pending_ and is joined
  // with 0xA9 here.
  std::size_t tail = utf8::incomplete_tail(bytes);
  std::string_view whole(bytes.data(), bytes.size() - tail);
  if (!utf8::valid(whole)) {
    pending_.clear();
    return false;
  }
  text_.append(whole);
  pending_ = bytes.substr(bytes.size() - tail);
  return true;
}

bool BlockBuffer::next_block(std::string& block) {
  std::size_t at = text_.find("\n\n");
  if (at == std::string::npos) return false;
  // The blank line stays in the block because parse() needs it to finish the event.
  block = text_.substr(0, at + 2);
  text_.erase(0, at + 2);
  return true;
}

}  // namespace crv::swarm::sse
