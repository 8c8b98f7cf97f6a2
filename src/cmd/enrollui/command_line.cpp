#include "cmd/enrollui/command_line.h"

#include <docopt/docopt.h>

#include <cctype>
#include <exception>
#include <map>
#include <utility>

namespace glent::enrollui {
namespace {

// docopt.cpp takes an empty argument for a missing one ("--skip" followed
// by "" would be "--skip requires an argument"), while an empty value given
// as the next argument is as good as "--skip=". No argument can hold a NUL
// (neither an argv string nor a Windows command line can), so empty
// arguments travel through the parser as a lone NUL and come back empty.
const std::string& EmptyArgumentStandIn() {
  static const std::string stand_in(1, '\0');
  return stand_in;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The one-line reason for an argument that is malformed in itself, in the
// words users of this command know; nullopt for a command line that is
// merely not what the usage allows (docopt.cpp's "Unexpected argument: ..."
// and "Arguments did not match expected patterns"), which shows only the
// usage section.
std::optional<std::string> Reason(std::string_view message) {
  static constexpr std::string_view kRequires = " requires an argument";
  if (EndsWith(message, kRequires)) {
    return std::string(message.substr(0, message.size() - kRequires.size())) + " requires argument";
  }
  if (EndsWith(message, " must not have an argument")) return std::string(message);
  // "'--s' is not a unique prefix: --skip, --sx"
  static constexpr std::string_view kNotUnique = "' is not a unique prefix: ";
  if (const std::size_t at = message.find(kNotUnique);
      StartsWith(message, "'") && at != std::string_view::npos) {
    return std::string(message.substr(1, at - 1)) +
           " is not a unique prefix: " + std::string(message.substr(at + kNotUnique.size())) + "?";
  }
  if (message.find(" is specified ambiguously ") != std::string_view::npos) {
    return std::string(message);
  }
  return std::nullopt;
}

std::string LineBreakAfter(std::string_view text) {
  std::string out(text);
  out.push_back('\n');
  return out;
}

}  // namespace

std::string UsageSection(std::string_view usage) {
  std::size_t start = 0;
  while (start <= usage.size()) {
    std::size_t end = usage.find('\n', start);
    if (end == std::string_view::npos) end = usage.size();
    std::string lower(usage.substr(start, end - start));
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("usage:") != std::string::npos) {
      // The section goes on while the next line is indented.
      std::size_t last = end;
      while (last + 1 < usage.size() && (usage[last + 1] == ' ' || usage[last + 1] == '\t')) {
        const std::size_t next = usage.find('\n', last + 1);
        last = next == std::string_view::npos ? usage.size() : next;
      }
      std::string_view section = usage.substr(start, last - start);
      while (!section.empty() && std::isspace(static_cast<unsigned char>(section.front()))) {
        section.remove_prefix(1);
      }
      while (!section.empty() && std::isspace(static_cast<unsigned char>(section.back()))) {
        section.remove_suffix(1);
      }
      return std::string(section);
    }
    start = end + 1;
  }
  return std::string();
}

std::optional<ParsedArgs> ReadLoneSkip(const std::vector<std::string>& args) {
  static constexpr std::string_view kSkipIs = "--skip=";
  if (args.size() != 1) return std::nullopt;
  const std::string_view arg = args.front();
  // An empty value is left to docopt.cpp: that run opens a window anyway,
  // and an empty argument travels through it differently. A NUL (which no
  // real command line holds) would meet that stand-in for empty arguments.
  if (!StartsWith(arg, kSkipIs) || arg.size() == kSkipIs.size() ||
      arg.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  return ParsedArgs{.skip = std::string(arg.substr(kSkipIs.size()))};
}

Result<std::variant<ParsedArgs, ParseExit>> ParseArgs(std::string_view usage,
                                                      std::string_view version,
                                                      const std::vector<std::string>& args) {
  if (usage == kUsage) {
    if (std::optional<ParsedArgs> skip = ReadLoneSkip(args)) return *std::move(skip);
  }
  return ParseArgsWithDocopt(usage, version, args);
}

Result<std::variant<ParsedArgs, ParseExit>> ParseArgsWithDocopt(
    std::string_view usage, std::string_view version, const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  argv.reserve(args.size());
  for (const std::string& arg : args) argv.push_back(arg.empty() ? EmptyArgumentStandIn() : arg);

  // docopt.cpp reports everything by throwing; nothing of it leaves here.
  try {
    const std::map<std::string, docopt::value> parsed =
        docopt::docopt_parse(std::string(usage), argv, /*help=*/true, /*version=*/true);
    ParsedArgs out;
    if (const auto it = parsed.find("--skip"); it != parsed.end() && it->second.isString()) {
      const std::string& value = it->second.asString();
      out.skip = value == EmptyArgumentStandIn() ? std::string() : value;
    }
    return out;
  } catch (const docopt::DocoptExitHelp&) {
    return ParseExit{.status = 0, .out = LineBreakAfter(usage), .err = {}};
  } catch (const docopt::DocoptExitVersion&) {
    return ParseExit{.status = 0, .out = LineBreakAfter(version), .err = {}};
  } catch (const docopt::DocoptArgumentError& e) {
    std::string err;
    if (std::optional<std::string> reason = Reason(e.what())) err = LineBreakAfter(*reason);
    err.append(LineBreakAfter(UsageSection(usage)));
    return ParseExit{.status = 1, .out = {}, .err = std::move(err)};
  } catch (const docopt::DocoptLanguageError& e) {
    return Fail(e.what());
  } catch (const std::exception& e) {
    return Fail(e.what());
  } catch (...) {
    return Fail("unknown exception while reading the command line");
  }
}

}  // namespace glent::enrollui
