// `quarne-pack verify`: checks a packed image from end to end. The resources
// must be exactly the packer's set and the PE checksum must match; the whole
// attached data block must decode, its entry list must end cleanly at the
// frame's end (where libzstd checks the content checksum) and the trailing
// bytes must match; every name must be one the packer accepts; the main DLL
// must be a PE32+ x86-64 DLL exporting run_code; a signature, when present,
// must verify.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "packer/image/packed_image.h"

namespace quarne {

struct verify_options {
  std::optional<std::filesystem::path> ca;  // trusted certificates for the signature (PEM)
};

// The report's lines when every check passes. Throws input_error (or
// attached_error) with the first failure.
std::vector<std::string> verify_image(const packed_image& image, const verify_options& options);

}  // namespace quarne
