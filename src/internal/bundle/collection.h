// What an item's collector works with: the redactor for every text it takes
// from outside, the record of what was masked, and its deadline.
#ifndef GLENT_INTERNAL_BUNDLE_COLLECTION_H_
#define GLENT_INTERNAL_BUNDLE_COLLECTION_H_

#include <chrono>
#include <string>
#include <string_view>

#include "internal/bundle/redactor.h"

namespace glent::bundle {

class Collection {
 public:
  Collection(const Redactor& redactor, std::chrono::steady_clock::duration limit)
      : redactor_(redactor), deadline_(std::chrono::steady_clock::now() + limit) {}

  // `outside` masked and with its control bytes escaped (Redactor::Text).
  std::string Text(std::string_view outside) { return redactor_.Text(outside, &masked_); }
  // True once the item's time is up: collectors that loop stop there and
  // say so in their member ("stopped": "time limit").
  bool Late() const { return std::chrono::steady_clock::now() >= deadline_; }

  const Redactor& redactor() const { return redactor_; }
  Masked& masked() { return masked_; }

 private:
  const Redactor& redactor_;
  std::chrono::steady_clock::time_point deadline_;
  Masked masked_;
};

}  // namespace glent::bundle

#endif  // GLENT_INTERNAL_BUNDLE_COLLECTION_H_
