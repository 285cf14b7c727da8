// The image id, {IMAGE_ID} in a target spec: hex digits of a digest of the
// entry stream, so that the same content gets the same id on any machine and
// other content another. It names folders apart; it is no signature.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace quarne {

// The digest of a stream handed over in pieces.
class image_id_digest {
 public:
  image_id_digest();
  ~image_id_digest();
  image_id_digest(const image_id_digest&) = delete;
  image_id_digest& operator=(const image_id_digest&) = delete;

  void add(std::span<const std::uint8_t> piece);
  // image_id_digits lower-case hex digits of what was added so far.
  std::string id() const;

 private:
  struct state;
  std::unique_ptr<state> state_;
};

}  // namespace quarne
