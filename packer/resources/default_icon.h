// The icon a packed image carries when no --icon is given: a teal rounded
// square with a white "Q", drawn here at 256 pixels.
#pragma once

#include "packer/resources/icons.h"

namespace quarne {

rgba_image default_icon_image();

}  // namespace quarne
