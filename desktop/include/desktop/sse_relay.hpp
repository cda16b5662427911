#pragma once
// The agent event stream: server-sent events cut at empty lines, and the
// relay that re-emits a run's events to the interface as "agent:" events,
// samples the run's cancel channel and reports the run's outcome.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/cancel_channel.hpp"
#include "desktop/events.hpp"
#include "desktop/json.hpp"

namespace crv::desktop {

struct SseEvent {
  std::string name;
  Json data;
};

// Every event that `text` completes, in order. Never fails: blocks without a
// name or with data that is not JSON yield nothing.
std::vector<SseEvent> parse_sse_events(std::string_view text);

// The outcome of one relayed run.
struct DispatchResult {
  std::string task_id;
  std::string status = "failed";
  std::optional<std::string> deliverable_id;
  std::optional<std::uint32_t> total_rounds;
  std::optional<std::string> error;

  Json to_json() const;
};

// One read from a response body.
struct ChunkRead {
  enum class Kind { Chunk, Timeout, End, Error };
  Kind kind = Kind::End;
  std::string data;  // the chunk's bytes, or the cause of a read error
};

// A streamed response body. `next` waits for the next chunk no longer than
// until `deadline`; a chunk that arrives later is kept for the next call.
class ChunkSource {
 public:
  virtual ~ChunkSource() = default;
  virtual ChunkRead next(std::chrono::steady_clock::time_point deadline) = 0;
};

struct StreamResponse {
  int status = 0;
  std::unique_ptr<ChunkSource> body;
};

// Joins chunks into text. Bytes at a chunk's end that begin a character
// completed by the next chunk are carried over; a chunk that is not UTF-8
// for any other reason is dropped whole.
class Utf8Joiner {
 public:
  // The text to append, or nothing when the chunk is dropped.
  std::optional<std::string> push(std::string_view chunk);

 private:
  std::string carry_;
};

// Turns a stream's chunks into events: joins them as UTF-8 text and cuts
// whole blocks at empty lines; a block's tail waits for the next chunk.
class SseBlockReader {
 public:
  std::vector<SseEvent> push(std::string_view chunk);

 private:
  Utf8Joiner joiner_;
  std::string buffer_;
};

// The error both relays report for an answer that is not 2xx.
std::string backend_status_error(int status);

// How reading an event stream ended.
enum class StreamEnd { Finished, Cancelled, Failed };

// Reads `body` to its end, handing each complete event to `on_event`. The
// cancel channel is sampled before every read and at least every `poll`. A
// read error, or `deadline` passing, ends it as Failed with `error` holding
// the "Stream read error: " text.
StreamEnd read_sse_stream(ChunkSource& body, CancelReceiver& cancel, std::chrono::steady_clock::time_point deadline,
                          std::chrono::milliseconds poll, const std::function<void(SseEvent)>& on_event,
                          std::string& error);

// The backend's event name -> the interface's event name; nullptr for names
// that are not re-emitted ("done" and unknown names).
const char* agent_event_name(std::string_view backend_name);

// Reads the run to its end. Never fails: every problem ends in the outcome.
DispatchResult relay_sse_events(StreamResponse response, EventSink& events, const std::string& task_id,
                                const std::string& session_id, const std::string& agent_id, CancelReceiver cancel,
                                std::chrono::milliseconds poll = std::chrono::milliseconds(120));

}  // namespace crv::desktop
