#include "packer/platform/source_date.h"

#include <cstdlib>
#include <string>

#include "packer/errors.h"

namespace quarne {

std::optional<std::int64_t> source_date_epoch() {
  const char* value = std::getenv("SOURCE_DATE_EPOCH");
  if (value == nullptr || *value == '\0') return std::nullopt;
  const std::string text = value;
  if (text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos)
    throw input_error("SOURCE_DATE_EPOCH must be a number of seconds since 1970, not '" + text + "'");
  return std::stoll(text);
}

}  // namespace quarne
