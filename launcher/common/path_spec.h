// Expansion of path specs: wide templates in which placeholders between
// braces ({TEMP}, {PID}, {TIME}, ...) stand for values known at run time.
#pragma once

#include <cstddef>

#include "format/path_placeholders.h"
#include "format/settings_block.h"

// The default path spec of the target directory.
inline constexpr const wchar_t* default_target_spec = L"" QUARNE_DEFAULT_TARGET_SPEC;

// True when spec names the same folder at every start: it holds neither
// {PID} nor {TIME}, so the folder is reused instead of made afresh.
bool spec_is_reused(const wchar_t* spec);

// Expands spec into out (capacity counts the terminator). True when the whole
// expansion fits; false otherwise, with a terminated partial result in out.
// Prints nothing.
bool expand_path_spec(wchar_t* out, const wchar_t* spec, size_t capacity);

// The spec that is one placeholder alone, "{NAME}": what to expand for that
// value, and what a report names when it cannot be had.
inline constexpr size_t placeholder_spec_capacity = 16;  // "{PROGRAM_BASE}" and the terminator
void placeholder_spec(wchar_t (&spec)[placeholder_spec_capacity], path_placeholder which);

// The placeholder whose value made the last expansion fail (it has none, or
// it does not fit); false when the last one did not fail on a placeholder.
bool last_failed_placeholder(path_placeholder& which);

// Drops the folder separators that end out, down to its character at first
// (so a folder value of "/" stays "/"): folder values lose them.
void remove_trailing_separators(wchar_t* out, size_t first);
