// The one place where text from outside the bundle's own code is made safe
// to put in a support bundle: the secrets it knows (the node key, AGENT_KEY,
// OWNER_EMAIL) masked in every form a program may have written them in,
// the credentials and query values of addresses masked as the HTTP
// client's error texts mask them, and terminal control bytes escaped.
#ifndef GLENT_INTERNAL_BUNDLE_REDACTOR_H_
#define GLENT_INTERNAL_BUNDLE_REDACTOR_H_

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace glent::bundle {

// What a redaction changed, by name: a secret's name ("node key",
// "AGENT_KEY", "OWNER_EMAIL"), "address" for an address whose user
// information or query values were masked, "control bytes" for escaped
// bytes. The manifest lists it per member.
using Masked = std::set<std::string>;

class Redactor {
 public:
  // Adds a secret under `name`. Empty values are ignored. Each secret is
  // searched for, letter case ignored, as it is and in these forms:
  // percent-escaped (every byte but the unreserved ones, in query form with
  // '+' for a space, and with the sub-delimiters left as they are),
  // JSON-escaped (with and without "\/" and \u escapes of non-ASCII, and
  // twice over, as a JSON text inside a JSON string holds it), UTF-16 in
  // either byte order, and base64 and base64url at each of the three
  // alignments a stream can put it in (the part of the encoding that its
  // neighbours cannot change).
  void AddSecret(std::string_view name, std::string_view value);

  // `text` with every form of every secret replaced by "<masked NAME>" and
  // every http or https address passed through the HTTP client's address
  // redaction. Adds what it masked to `masked` when given. For whole
  // members: the result is still valid JSON when `text` was.
  std::string Mask(std::string_view text, Masked* masked = nullptr) const;

  // Mask, then terminal control bytes escaped (EscapeControls). For one
  // text from outside: an event's message, a log tail, an error text, a
  // server's value, a file name.
  std::string Text(std::string_view text, Masked* masked = nullptr) const;

  // How many search forms the secrets gave (for tests).
  std::size_t pattern_count() const { return patterns_.size(); }

 private:
  struct Pattern {
    std::string lowered;  // ASCII letters in lower case
    std::string replacement;
    std::string name;
  };
  void AddPattern(std::string form, const std::string& name);
  std::vector<Pattern> patterns_;
  // For each lowered first byte, the patterns that start with it, longest
  // first, so that a longer form wins over a shorter one at one position.
  std::vector<std::size_t> by_first_[256];
};

// Outside text as Printable (base/printable.h) shows it, with line feeds
// kept and a Windows line end taken as a line end: control and other
// non-printing characters escaped, so that nothing from outside can move a
// reader's cursor, retitle a window or hide a line. Sets `changed` when it
// escaped anything.
std::string EscapeControls(std::string_view text, bool* changed = nullptr);

}  // namespace glent::bundle

#endif  // GLENT_INTERNAL_BUNDLE_REDACTOR_H_
