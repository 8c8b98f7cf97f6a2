/*
 * Reads a certificate's serial, issuer, subject and validity from DER. Next peels one
 * tag-length-value element off the front of a view and shrinks the view, and each parser walks the
 * content of nested elements the same way, so no read leaves its container. Names are rebuilt as
 * "attr=value" pairs joined by ", ", with known OIDs shortened and BMPString text turned into
 * UTF-8. Times are rewritten as RFC 3339 UTC. Any element with the wrong tag or shape makes
 * ReadCertificateFields fail with kInvalidArgument.
 */
#include "internal/bundle/x509_fields.h"

#include <cstdint>
#include <optional>

namespace glent::bundle {
namespace {

// A tag byte and a view of its content inside the caller's buffer; it owns nothing, so the buffer
// must outlive it.
struct Element {
  unsigned char tag = 0;
  std::string_view content;
};

// Takes one element off the front of `in`. Only low tag numbers and
// definite lengths of up to four bytes: DER certificates use nothing else.
std::optional<Element> Next(std::string_view& in) {
  if (in.size() < 2) return {};
  const auto tag = static_cast<unsigned char>(in[0]);
  // A tag number of 31 in the low five bits means a multi-byte tag, which this reader refuses.
  if ((tag & 0x1F) == 0x1F) return {};
  std::size_t length = static_cast<unsigned char>(in[1]);
  std::size_t header = 2;
  if (length & 0x80) {
    const std::size_t n = length & 0x7F;
    // In the long form, the low seven bits count the length bytes that follow; zero (indefinite
    // length) and more than four are refused.
    if (n == 0 || n > 4 || in.size() < 2 + n) return {};
    length = 0;
    for (std::size_t i = 0; i < n; ++i)
      length = (length << 8) | static_cast<unsigned char>(in[2 + i]);
    header += n;
  }
  // Compared against what is left after the header, which the checks above ensure fits, so the
  // subtraction cannot underflow.
  if (length > in.size() - header) return {};
  Element e{tag, in.substr(header, length)};
  in.remove_prefix(header + length);
  return e;
}

std::optional<std::string> Oid(std::string_view bytes) {
  if (bytes.empty()) return {};
  std::string out;
  std::uint64_t value = 0;
  bool first = true;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    // Refuses an arc before one more 7-bit shift could overflow 64 bits.
    if (value > (std::uint64_t{1} << 56)) return {};
    value = (value << 7) | (b & 0x7F);
    if (b & 0x80) {
      // A last byte with the continuation bit set would leave the arc unfinished.
      if (i + 1 == bytes.size()) return {};
      continue;
    }
    if (first) {
      // Values under 80 split into value/40 and the remainder; anything larger belongs to top arc
      // 2, as 85 does above.
      const std::uint64_t top = value < 80 ? value / 40 : 2;
      out.append(std::to_string(top));
      out += '.';
      out.append(std::to_string(value - 40 * top));
      first = false;
    } else {
      out += '.';
      out.append(std::to_string(value));
    }
    value = 0;
  }
  return out;
}

std::string AttributeName(const std::string& oid) {
  static const struct {
    const char* oid;
    const char* name;
  } kNames[] = {{"2.5.4.3", "CN"},
                {"2.5.4.6", "C"},
                {"2.5.4.7", "L"},
                {"2.5.4.8", "ST"},
                {"2.5.4.10", "O"},
                {"2.5.4.11", "OU"},
                {"2.5.4.5", "serialNumber"},
                {"1.2.840.113549.1.9.1", "emailAddress"},
                {"0.9.2342.19200300.100.1.25", "DC"}};
  for (const auto& n : kNames) {
    if (oid == n.oid) return n.name;
  }
  // Unknown attributes keep their dotted OID as the name.
  return oid;
}

// Encodes one code point as UTF-8. StringValue passes at most U+10FFFF, the largest value a
// surrogate pair can combine to.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A directory string's text; BMPString (UTF-16BE) converted, the others as
// they are (the redactor escapes what is not UTF-8).
std::string StringValue(const Element& e) {
  if (e.tag != 0x1E) return std::string(e.content);
  std::string out;
  for (std::size_t i = 0; i + 1 < e.content.size(); i += 2) {
    char32_t unit = (static_cast<unsigned char>(e.content[i]) << 8) |
                    static_cast<unsigned char>(e.content[i + 1]);
    // A high surrogate followed by a low one combines into one code point and consumes both units.
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < e.content.size()) {
      const char32_t low = (static_cast<unsigned char>(e.content[i + 2]) << 8) |
                           static_cast<unsigned char>(e.content[i + 3]);
      if (low >= 0xDC00 && low < 0xE000) {
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    // A surrogate left unpaired becomes U+FFFD; an odd last byte is dropped by the loop bound.
    if (unit >= 0xD800 && unit < 0xE000) unit = 0xFFFD;
    AppendUtf8(out, unit);
  }
  return out;
}

// A Name is a series of SETs (0x31), each holding SEQUENCEs (0x30) of an OID (0x06) and a value.
// Every attribute of every set is appended in order, so a multi-valued set also yields separate
// pairs.
std::optional<std::string> Name(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    std::optional<Element> set = Next(in);
    if (!set || set->tag != 0x31) return {};
    std::string_view attributes = set->content;
    while (!attributes.empty()) {
      std::optional<Element> pair = Next(attributes);
      if (!pair || pair->tag != 0x30) return {};
      std::string_view inner = pair->content;
      std::optional<Element> oid = Next(inner);
      std::optional<Element> value = Next(inner);
      if (!oid || oid->tag != 0x06 || !value) return {};
      std::optional<std::string> dotted = Oid(oid->content);
      if (!dotted) return {};
      if (!out.empty()) out += ", ";
      out += AttributeName(*dotted) + "=" + StringValue(*value);
    }
  }
  return out;
}

std::optional<std::string> Time(const Element& e) {
  const std::string_view t = e.content;
  std::string digits;
  // UTCTime (0x17) YYMMDDHHMMSSZ takes century 20 below 50 and 19 otherwise, so "491231235959Z"
  // becomes 2049-12-31T23:59:59Z. GeneralizedTime (0x18) must be YYYYMMDDHHMMSSZ. Fractions and
  // offsets fail the length checks.
  if (e.tag == 0x17 && t.size() == 13 && t.back() == 'Z') {
    digits.append(t.substr(0, 2) < "50" ? "20" : "19");
    digits.append(t.substr(0, 12));
  } else if (e.tag == 0x18 && t.size() == 15 && t.back() == 'Z') {
    digits.append(t.substr(0, 14));
  } else {
    return {};
  }
  for (const char c : digits) {
    if (c < '0' || c > '9') return {};
  }
  // YYYY-MM-DDTHH:MM:SSZ
  std::string out;
  // After the four year digits, the loop puts each separator before the next two digits, and Z
  // closes the text.
  const char* const separators = "--T::Z";
  out.append(digits, 0, 4);
  for (std::size_t i = 0; i < 5; ++i) {
    out += separators[i];
    out.append(digits, 4 + 2 * i, 2);
  }
  out += separators[5];
  return out;
}

}  // namespace

Result<CertificateFields> ReadCertificateFields(std::string_view der) {
  const auto bad = [](const char* what) {
    return Fail(std::string("not a certificate: ") + what, ErrorKind::kInvalidArgument);
  };
  std::optional<Element> certificate = Next(der);
  // Bytes left over after the outer sequence mean the input is not a certificate.
  if (!certificate || certificate->tag != 0x30 || !der.empty()) return bad("no outer sequence");
  std::string_view outer = certificate->content;
  std::optional<Element> tbs = Next(outer);
  if (!tbs || tbs->tag != 0x30) return bad("no to-be-signed part");
  std::string_view in = tbs->content;
  std::optional<Element> e = Next(in);
  // The optional explicit version [0] is skipped when present.
  if (e && e->tag == 0xA0) e = Next(in);  // the version
  if (!e || e->tag != 0x02) return bad("no serial number");
  CertificateFields out;
  static constexpr char kHex[] = "0123456789abcdef";
  // Every content byte, a leading zero included, becomes two lowercase hex digits.
  for (const char c : e->content) {
    out.serial += kHex[static_cast<unsigned char>(c) >> 4];
    out.serial += kHex[static_cast<unsigned char>(c) & 15];
  }
  std::optional<Element> algorithm = Next(in);
  std::optional<Element> issuer = Next(in);
  std::optional<Element> validity = Next(in);
  std::optional<Element> subject = Next(in);
  // The signature algorithm is checked for its tag only; the rest of the to-be-signed part and the
  // outer signature are not read.
  if (!algorithm || algorithm->tag != 0x30 || !issuer || issuer->tag != 0x30 || !validity ||
      validity->tag != 0x30 || !subject || subject->tag != 0x30) {
    return bad("missing a field");
  }
  std::optional<std::string> issuer_text = Name(issuer->content);
  std::optional<std::string> subject_text = Name(subject->content);
  if (!issuer_text || !subject_text) return bad("a malformed name");
  std::string_view times = validity->content;
  std::optional<Element> from = Next(times);
  std::optional<Element> to = Next(times);
  if (!from || !to) return bad("a malformed validity");
  std::optional<std::string> from_text = Time(*from);
  std::optional<std::string> to_text = Time(*to);
  if (!from_text || !to_text) return bad("a malformed time");
  out.issuer = std::move(*issuer_text);
  out.subject = std::move(*subject_text);
  out.not_before = std::move(*from_text);
  out.not_after = std::move(*to_text);
  return out;
}

}  // namespace glent::bundle
