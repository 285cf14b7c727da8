// Which launcher an image is made of, and so which system it runs on: the
// main entry decides (packer/commands/build.h).
#pragma once

namespace quarne {

enum class image_platform { windows, linux };

}  // namespace quarne
