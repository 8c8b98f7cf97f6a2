// "503 Service Unavailable": a status code with its standard reason phrase.
#ifndef GLENT_INTERNAL_CLI_STATUS_TEXT_H_
#define GLENT_INTERNAL_CLI_STATUS_TEXT_H_

#include <string>

namespace glent::cli {

// The code and the reason phrase of the HTTP registry; the code alone for a
// code the registry does not name.
std::string StatusText(int code);

}  // namespace glent::cli

#endif  // GLENT_INTERNAL_CLI_STATUS_TEXT_H_
