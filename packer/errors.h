// The packer's error types. Each what() is a whole message for the user:
// which input and why.
#pragma once

#include <stdexcept>

namespace quarne {

// Bad input: a folder, file, image or value that cannot be used.
struct input_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A build setting that cannot be used; what() names the option and says why.
struct setting_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The attached data block cannot be read as the launcher reads it; what()
// says where and why.
struct attached_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace quarne

namespace quarne::pe {

// The image is not one the packer can read or change; what() says why.
struct format_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace quarne::pe

namespace quarne::elf {

// The file is no ELF program or Linux image the packer can use; what() says why.
struct format_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace quarne::elf
