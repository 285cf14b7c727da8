/*
 * Feeds the pieces into one running XXH3 state and prints its 128-bit digest as hex, high half
 * first. Where the pieces are cut does not change the id, only their bytes and order do.
 */
#include "packer/stream/image_id.h"

#include <cstdio>
#include <stdexcept>

// xxHash (Debian's libxxhash-dev), compiled in: XXH3's 128-bit digest.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "format/settings_block.h"

namespace quarne {

static_assert(image_id_digits == 32, "the id is the whole 128-bit digest in hex");

struct image_id_digest::state {
  XXH3_state_t xxh;
};

image_id_digest::image_id_digest() : state_(std::make_unique<state>()) {
  if (XXH3_128bits_reset(&state_->xxh) != XXH_OK) throw std::runtime_error("the image id's digest cannot start");
}

image_id_digest::~image_id_digest() = default;

void image_id_digest::add(std::span<const std::uint8_t> piece) {
  if (XXH3_128bits_update(&state_->xxh, piece.data(), piece.size()) != XXH_OK)
    throw std::runtime_error("the image id's digest failed");
}

// Reading the digest leaves the state as it is, so add() may go on afterwards. Each half is padded
// to 16 digits, and the last of the 33 chars is the closing zero.
std::string image_id_digest::id() const {
  const XXH128_hash_t digest = XXH3_128bits_digest(&state_->xxh);
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(digest.high64),
                static_cast<unsigned long long>(digest.low64));
  return text;
}

}  // namespace quarne
