// The part of osquery's extension interface that the agent calls, and that
// the extension-manager stand-in serves. Fields 3 and 4 are not osquery's:
// the stand-in sends them (when asked to) so that tests see the client skip
// fields it does not know, of several kinds and nested.
namespace cpp glent.standin

struct ExtensionStatus {
  1: i32 code,
  2: string message,
  3: i64 uuid,
  4: optional double load,
}

struct ExtensionResponse {
  1: optional ExtensionStatus status,
  2: list<map<string, string>> response,
  3: optional map<string, list<i64>> extra,
  4: optional list<ExtensionStatus> history,
}

service ExtensionManager {
  ExtensionResponse query(1: string sql),
}
