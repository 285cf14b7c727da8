// The build settings of the packaged product: company name, product name,
// product version, the target folder's path spec, the image id and what the
// main entry is. The
// packer writes them into the image, into the same block that the launcher
// reads here, so that the launcher is built once and packed many times (see
// docs/internals.md, "Build settings").
#pragma once

#include <cstdint>

const wchar_t* build_company();
const wchar_t* build_product();
const wchar_t* build_version();
// The target folder's path spec, "{TEMP}\onefile_{PID}_{TIME}" unless the
// image was packed with another.
const wchar_t* build_target_spec();
// The image id (hex digits of a digest of the entry stream); empty in an
// image the packer did not write.
const wchar_t* build_image_id();
// True when the first entry is a program that the launcher starts; false
// when it is a DLL exporting run_code (an image the packer left alone).
bool build_main_is_program();
// True for a program whose private side-by-side assemblies Windows binds at
// its creation: it is created only once every file is written.
bool build_program_after_unpacking();
// How the attached block stores the entry stream: stream_layout_one_frame
// unless the packer cut it into frames (format/settings_block.h).
uint32_t build_stream_layout();
