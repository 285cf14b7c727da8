// The list of the entries --bundle-deps brought into a Windows image, laid
// out as format/brought_in_list.h says: written by build, read back by list
// and verify.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "packer/byte_order.h"

namespace quarne {

// The resource data naming these entries.
bytes brought_in_resource(const std::vector<std::u16string>& names);

// The names a resource's data lists. Throws input_error saying what is wrong
// with data not laid out as the list.
std::vector<std::u16string> brought_in_names(std::span<const std::uint8_t> data);

}  // namespace quarne
