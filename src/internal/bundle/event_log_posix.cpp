// The host's Event Log stand-in: JSON lines {"source","type","id","message"}
// in $GLENT_SYSROOT/Windows/System32/winevt/Logs/<log>.jsonl. Its lines
// carry no time, so "the last 7 days" cannot be told: the newest lines are
// kept, read from the file's last 8 MiB.
#include "internal/bundle/platform_facts.h"
#include "platform/path.h"

namespace glent::bundle {

using nlohmann::json;

namespace {
constexpr std::size_t kMaxTailBytes = std::size_t{8} << 20;
constexpr std::size_t kMaxMessageBytes = 4096;
}  // namespace

json ReadEvents(Collection& c, const EventQuery& query) {
  const std::string path =
      platform::JoinPath("C:\\Windows\\System32\\winevt\\Logs", query.log + ".jsonl");
  json out = {{"log", query.log},
              {"source", path},
              {"note",
               "the host stand-in's lines carry no time: the newest lines are kept, "
               "not the last 7 days"}};
  Result<Tail> tail = ReadTail(path, kMaxTailBytes);
  if (!tail) {
    if (tail.error().Is(ErrorKind::kNotFound)) {
      out["events"] = json::array();
      out["note"] = "no such log on the host";
      return out;
    }
    out["error"] = c.Text(tail.error().message());
    return out;
  }
  std::string_view text = tail->bytes;
  // A tail that starts inside a line drops that piece.
  if (tail->size > static_cast<std::int64_t>(text.size())) {
    const std::size_t newline = text.find('\n');
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
  }
  json events = json::array();
  std::size_t end = text.size();
  while (end > 0 && events.size() < query.max_events && !c.Late()) {
    std::size_t start = text.rfind('\n', end - 1);
    start = start == std::string_view::npos ? 0 : start + 1;
    const std::string_view line = text.substr(start, end - start);
    end = start == 0 ? 0 : start - 1;
    const json record = json::parse(line, nullptr, false);
    if (!record.is_object()) continue;
    EventRecord event;
    event.source = record.value("source", "");
    event.id = record.value("id", 0u);
    event.type = record.value("type", 0);
    event.message = record.value("message", "");
    if (!query.keep(event)) continue;
    // Masked before it is cut, so that a cut cannot leave part of a secret.
    std::string message = c.Text(event.message);
    if (message.size() > kMaxMessageBytes) message.resize(kMaxMessageBytes);
    events.push_back({{"source", c.Text(event.source)},
                      {"id", event.id},
                      {"type", event.type},
                      {"message", std::move(message)}});
  }
  if (c.Late()) out["stopped"] = "time limit";
  out["events"] = std::move(events);
  return out;
}

}  // namespace glent::bundle
