// The escaping of outside text for display on any bytes. Properties: what
// comes out is valid UTF-8 of printable code points only (PrintableLines:
// and line feeds), escaping it again changes nothing, and text that prints
// as it is comes out unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/printable.h"
#include "base/utf8.h"

namespace {

// True when `text` is valid UTF-8 of printable code points, line feeds
// allowed when `lines`.
bool AllPrintable(std::string_view text, bool lines) {
  while (!text.empty()) {
    const glent::utf8::CodePoint cp = glent::utf8::DecodeFirst(text);
    if (cp.length == 0) return false;
    if (!glent::IsPrintableCodePoint(cp.value) && !(lines && cp.value == U'\n')) return false;
    text.remove_prefix(cp.length);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string shown = glent::Printable(text);
  const std::string lines = glent::PrintableLines(text);
  if (!AllPrintable(shown, false) || !AllPrintable(lines, true)) __builtin_trap();
  if (glent::Printable(shown) != shown || glent::PrintableLines(lines) != lines) __builtin_trap();
  if (AllPrintable(text, false) && shown != text) __builtin_trap();
  if (AllPrintable(text, true) && lines != text) __builtin_trap();
  return 0;
}
