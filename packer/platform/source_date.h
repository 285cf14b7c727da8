// SOURCE_DATE_EPOCH, the build time a reproducible build sets: the signing
// time of a signed image, and the latest file time a Linux image keeps.
#pragma once

#include <cstdint>
#include <optional>

namespace quarne {

// Its value in seconds since 1970 when it is set; throws input_error when it
// is set but is no number of seconds.
std::optional<std::int64_t> source_date_epoch();

}  // namespace quarne
