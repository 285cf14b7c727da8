// Authenticode signing of a packed image with Debian's osslsigncode: SHA-256,
// no time stamp (no network is used). The signing time recorded in the
// signature is SOURCE_DATE_EPOCH when that is set, so that signed builds
// can be reproduced too.
//
// The key's passphrase never appears in any process's arguments: it comes
// from a file (--pass-file) or the environment variable QUARNE_SIGN_PASSWORD,
// and osslsigncode reads it from a pipe that only it holds open
// (-readpass /dev/fd/N). It is never written to disk or printed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quarne {

inline constexpr const char* passphrase_variable = "QUARNE_SIGN_PASSWORD";

struct signing_request {
  std::filesystem::path certificate;  // PEM: the signer's certificate, then any intermediate ones
  std::filesystem::path key;          // PEM: the signer's private key
  std::optional<std::string> passphrase;
};

// The passphrase from pass_file (its first line, without the line end) or,
// without one, from QUARNE_SIGN_PASSWORD; nullopt when neither is given.
// Throws input_error for a file that cannot be read or an empty passphrase.
std::optional<std::string> read_passphrase(const std::optional<std::filesystem::path>& pass_file);

// What can be checked before any work: both files can be read, and an
// encrypted key comes with a passphrase. Throws input_error.
void check_signing_request(const signing_request& request);

// Signs the image at in into out, a new file. Throws input_error when
// osslsigncode fails (with what it printed), std::runtime_error when it
// cannot be started.
void sign_file(const std::filesystem::path& in, const std::filesystem::path& out, const signing_request& request);

// `quarne-pack sign`: signs image into output (the image itself when output
// is empty), through a staging folder beside it. Refuses an image that is not
// PE32+ x86-64 or is signed already.
void sign_image(const std::filesystem::path& image, const std::filesystem::path& output,
                const signing_request& request);

// `quarne-pack verify`: checks the image's Authenticode signature with
// osslsigncode, against the certificates in ca (PEM) or, without it, the
// system's. Throws input_error with what osslsigncode printed when it fails.
void verify_signature(const std::filesystem::path& image, const std::optional<std::filesystem::path>& ca);

}  // namespace quarne
