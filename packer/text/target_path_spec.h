// The target folder's path spec (`quarne-pack build --target`): the rules a
// spec must meet before it goes into the launcher's settings block, which
// expands it at every start.
#pragma once

#include <string>
#include <string_view>

#include "format/linux_image.h"
#include "format/path_placeholders.h"
#include "format/settings_block.h"
#include "packer/image_platform.h"

namespace quarne {

// The spec of the default, a fresh folder per run, and the one --cached
// stands for, a folder per build of the product in the user's local
// application data, reused by every start.
inline constexpr std::string_view fresh_target_spec = QUARNE_DEFAULT_TARGET_SPEC;
inline constexpr std::string_view cached_target_spec = QUARNE_CACHED_TARGET_SPEC;
// The same for a Linux image, whose paths have "/" between folders.
inline constexpr std::string_view linux_fresh_target_spec = QUARNE_DEFAULT_LINUX_TARGET_SPEC;
inline constexpr std::string_view linux_cached_target_spec = QUARNE_CACHED_LINUX_TARGET_SPEC;

// A placeholder as a spec writes it, "{NAME}".
std::string placeholder_text(path_placeholder which);
// Every placeholder so written, ", " between them, in the order of
// format/path_placeholders.h.
std::string braced_placeholder_list();

// True when spec names the same folder at every start: no {PID}, no {TIME}.
bool target_is_reused(std::u16string_view spec);

// True when spec is reused and starts with a drive or a share rather than a
// folder of the user ({TEMP}, {HOME}, {CACHE_DIR}): a place other users may
// share, where the launcher refuses a folder that is not the user's own.
bool target_is_shared_place(std::u16string_view spec);

// Throws setting_error (naming option) for a spec that cannot be a folder
// path: unknown or unclosed placeholders, characters a path cannot hold, a
// relative path, empty, "." or ".." components, a trailing backslash; for a
// spec with one of {PID} and {TIME} but not the other, whose names repeat
// when process ids are used again; and for a reused spec without
// {IMAGE_ID}, so that two different contents never share a folder. For a
// Linux image, "/" is between folders, a spec is absolute when it starts
// with "/" or one of those placeholders, and a "\" or a control character is
// refused.
void check_target_spec(const std::string& option, const std::string& spec,
                       image_platform platform = image_platform::windows);

}  // namespace quarne
