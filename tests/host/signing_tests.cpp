// Signing packed images (`quarne-pack sign`, `build --sign-cert`) with a
// certificate this test makes with openssl, verified with osslsigncode.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "packer/pe/image.h"
#include "tests/host/host_support.h"
#include "tests/support/test_blocks.h"

namespace fs = std::filesystem;
using namespace quarne;

namespace {

// Encrypts the signer's key. The tests also search messages and recorded arguments for this exact
// text, so it must stay something that could not turn up there by chance.
const std::string passphrase = "correct horse battery staple";

// Throws with the program's error output unless it exits with 0, so that setup stops at the first
// step that fails. The message reads argv[1], so argv needs at least two elements.
test::run_result must_run(const std::vector<std::string>& argv) {
  const test::run_result run = test::run_program(argv);
  if (run.exit_code != 0) throw std::runtime_error(argv[0] + " " + argv[1] + " failed: " + run.err);
  return run;
}

std::string text_of(const bytes& b) { return std::string(b.begin(), b.end()); }

// Tests share the files behind file() and write their own output to scratch. A test must not
// change a shared file, since the tests after it would see the change.
class Signing : public ::testing::Test {
 protected:
  // A CA, a code signing certificate it issued with an encrypted key, and an
  // unsigned packed image; made once for every test here.
  static inline std::unique_ptr<test::scratch_folder> shared;
  // Dereferences shared, so it may be called only between SetUpTestSuite and TearDownTestSuite.
  static fs::path file(const std::string& name) { return *shared / name; }

  // The order matters: pass.txt must exist before openssl encrypts the signer's key with it, the
  // CA before it can issue the certificate, and app/main.dll before the build.
  static void SetUpTestSuite() {
    shared = std::make_unique<test::scratch_folder>();
    // The newline is not part of the passphrase: a later test expects osslsigncode to receive the
    // text without it.
    test::write_file(file("pass.txt"), test::text_bytes(passphrase + "\n"));
    test::write_file(file("wrong.txt"), test::text_bytes("wrong horse"));
    // Not an empty file but one whose first line is empty, which the refusal test expects to be
    // named as the reason.
    test::write_file(file("empty.txt"), test::text_bytes("\n"));
    test::write_file(file("signer.cnf"), test::text_bytes("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                                         "extendedKeyUsage=codeSigning\n"));
    const std::string openssl = QUARNE_OPENSSL;
    // With -nodes the CA's key is left unencrypted, so issuing the signer's certificate below
    // needs no passphrase.
    must_run({openssl, "req", "-x509", "-newkey", "rsa:2048", "-sha256", "-days", "2", "-nodes", "-keyout",
              file("ca.key"), "-out", file("ca.pem"), "-subj", "/CN=Quarne Test CA", "-addext",
              "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"});
    // Without -nodes the new key is written encrypted, under the first line of pass.txt.
    must_run({openssl, "req", "-newkey", "rsa:2048", "-keyout", file("signer.key"), "-passout",
              "file:" + file("pass.txt").string(), "-out", file("signer.csr"), "-subj", "/CN=Quarne Test Signer"});
    must_run({openssl, "x509", "-req", "-in", file("signer.csr"), "-CA", file("ca.pem"), "-CAkey", file("ca.key"),
              "-CAcreateserial", "-days", "2", "-sha256", "-extfile", file("signer.cnf"), "-out", file("signer.pem")});
    test::write_file(file("app/main.dll"), test::unloadable_main_dll());
    // Built without any --sign option, so the image is unsigned and can be the input of the sign
    // tests.
    must_run({QUARNE_PACK, "build", file("app"), "--main", "main.dll", "-o", file("packed.exe"), "--level", "1"});
  }
  static void TearDownTestSuite() { shared.reset(); }

  // GoogleTest makes a new fixture object for each test, so each starts with a folder of its own
  // and can compare the folder's whole list of names.
  test::scratch_folder scratch;

  test::run_result pack(std::vector<std::string> arguments, const std::vector<std::string>& environment = {}) {
    arguments.insert(arguments.begin(), QUARNE_PACK);
    return test::run_program(arguments, environment);
  }

  // Gives the passphrase by file and does not check the result; callers look at exit_code
  // themselves.
  test::run_result sign(const fs::path& in, const fs::path& out) {
    return pack({"sign", in, "--cert", file("signer.pem"), "--key", file("signer.key"), "--pass-file",
                 file("pass.txt"), "-o", out});
  }

  // Asks osslsigncode itself, so the answer does not rest on quarne-pack's own verify command. The
  // test CA has to be named, as no system store knows it.
  bool verifies(const fs::path& image) {
    return test::run_program({QUARNE_OSSLSIGNCODE, "verify", "-CAfile", file("ca.pem"), "-in", image}).exit_code == 0;
  }
};

}  // namespace

TEST_F(Signing, SignedImageVerifiesKeepsItsResourcesAndRuns) {
  const fs::path signed_image = scratch / "signed.exe";
  const test::run_result run = sign(file("packed.exe"), signed_image);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out + run.err, "");
  EXPECT_TRUE(verifies(signed_image));
  // The signed image is the only file left: no temporary file stays beside it.
  EXPECT_EQ(test::folder_names(scratch.path()), std::vector<std::string>{"signed.exe"});

  const auto before = test::pe_listing(file("packed.exe")), after = test::pe_listing(signed_image);
  // Whole lines are compared, with the RVA and size of each resource, so signing may neither
  // change nor move them.
  EXPECT_EQ(test::lines_of(after, "resource"), test::lines_of(before, "resource"));
  const auto checksum = test::lines_of(after, "checksum").at(0);
  // Signing changes the file, so the two checksum values in this line agree only if the checksum
  // was brought up to date afterwards.
  EXPECT_EQ(checksum[1], checksum[2]);
  const test::run_result verify = pack({"verify", signed_image, "--ca", file("ca.pem")});
  EXPECT_EQ(verify.exit_code, 0) << verify.err;
  EXPECT_NE(verify.out.find("  signature: verifies\n"), std::string::npos) << verify.out;

  // Comes after the checks that need no Wine, so those still run, and can still fail, on a machine
  // without a Windows build.
  if (std::string(QUARNE_WINE_RUN).empty()) GTEST_SKIP() << "no Windows build tree (QUARNE_WIN_BUILD) to run Wine from";
  const test::run_result wine = test::run_under_wine(signed_image);
  // The packed main.dll cannot be loaded. This exit code and the message below therefore show that
  // the signed image started and got as far as loading it.
  EXPECT_EQ(wine.exit_code, 2);
  EXPECT_NE(wine.err.find("Error, load DLL."), std::string::npos) << wine.err.substr(0, 2000);
}

TEST_F(Signing, SourceDateEpochMakesTheSignedImageReproducible) {
  const std::vector<std::string> epoch = {"SOURCE_DATE_EPOCH=1700000000"};
  const std::vector<std::string> arguments = {"sign", file("packed.exe"), "--cert", file("signer.pem"), "--key",
                                              file("signer.key"), "--pass-file", file("pass.txt"), "-o"};
  // The output path goes last because the shared arguments end with "-o".
  auto sign_to = [&](const fs::path& out, const std::vector<std::string>& environment) {
    std::vector<std::string> all = arguments;
    all.push_back(out.string());
    return pack(all, environment);
  };
  ASSERT_EQ(sign_to(scratch / "first.exe", epoch).exit_code, 0);
  ASSERT_EQ(sign_to(scratch / "second.exe", epoch).exit_code, 0);
  EXPECT_TRUE(test::read_file(scratch / "first.exe") == test::read_file(scratch / "second.exe"));
  EXPECT_TRUE(verifies(scratch / "first.exe"));
  // A value that is not a number must stop the signing. Falling back to the current time would
  // quietly give an image that cannot be reproduced.
  const test::run_result bad = sign_to(scratch / "third.exe", {"SOURCE_DATE_EPOCH=yesterday"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("SOURCE_DATE_EPOCH must be a number of seconds since 1970, not 'yesterday'"),
            std::string::npos) << bad.err;
  EXPECT_FALSE(fs::exists(scratch / "third.exe"));
}

TEST_F(Signing, QuarnePackVerifyRefusesASignatureThatNoLongerMatches) {
  const fs::path signed_image = scratch / "signed.exe";
  ASSERT_EQ(sign(file("packed.exe"), signed_image).exit_code, 0);
  // A byte of the DOS stub's text, which nothing but the signature covers; the PE checksum made right again.
  bytes image = test::read_file(signed_image);
  // XOR with 1 changes the byte whatever its value. Offset 0x60 (96) lies past the 64-byte DOS
  // header, so the pointer to the PE header stays intact and the image can still be parsed.
  image[0x60] ^= 0x01;
  const std::size_t checksum_at = pe::read_layout(image).field_offset(pe::opt_checksum);
  // Computed after the flip, so that a stale checksum cannot be the reason for the refusal. The
  // function is given the field's position because a PE checksum leaves its own field out.
  write_le32(image, checksum_at, pe::checksum(image, checksum_at));
  test::write_file(scratch / "changed.exe", image);
  const test::run_result run = pack({"verify", (scratch / "changed.exe").string(), "--ca", file("ca.pem")});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("quarne-pack verify: the signature does not verify (osslsigncode exit code 1)"),
            std::string::npos) << run.err;
  // Without --ca the system's certificates do not know the signer.
  EXPECT_EQ(pack({"verify", signed_image.string()}).exit_code, 1);
}

TEST_F(Signing, OneByteChangedInTheAttachedDataFailsVerification) {
  const fs::path signed_image = scratch / "signed.exe";
  ASSERT_EQ(sign(file("packed.exe"), signed_image).exit_code, 0);
  // The file offset of RT_RCDATA 27's data, from its RVA and the section holding it.
  const auto listing = test::pe_listing(signed_image);
  // Stays 0 when no resource or section matches, which the assertion after the loops catches.
  std::uint64_t offset = 0;
  for (const auto& r : test::lines_of(listing, "resource"))
    if (r[1] == "10" && r[2] == "27") {
      const std::uint64_t rva = std::stoull(r[5]), size = std::stoull(r[6]);
      // Turns the RVA into a file offset and goes to the middle of the data. For example, with a
      // section at RVA 4096 stored at file offset 1024, data at RVA 5000 of size 200 gives 5000 -
      // 4096 + 1024 + 100 = 2028.
      for (const auto& s : test::lines_of(listing, "section"))
        if (rva >= std::stoull(s[2]) && rva < std::stoull(s[2]) + std::stoull(s[3]))
          offset = rva - std::stoull(s[2]) + std::stoull(s[4]) + size / 2;
    }
  ASSERT_NE(offset, 0u);
  bytes image = test::read_file(signed_image);
  // The untouched image has to verify first, or the failure below would prove nothing about the
  // changed byte.
  ASSERT_TRUE(verifies(signed_image));
  image[offset] ^= 0x01;
  test::write_file(scratch / "changed.exe", image);
  EXPECT_FALSE(verifies(scratch / "changed.exe"));
}

TEST_F(Signing, BuildSignsLastAndSignReplacesTheImageWithThePassphraseFromTheEnvironment) {
  const std::vector<std::string> environment = {"QUARNE_SIGN_PASSWORD=" + passphrase};
  const fs::path built = scratch / "built.exe";
  // No --sign-pass-file is given, so the passphrase can come only from the environment.
  test::run_result run = pack({"build", file("app"), "--main", "main.dll", "-o", built, "--level", "1", "--version",
                               "3.1.4.1", "--sign-cert", file("signer.pem"), "--sign-key", file("signer.key")},
                              environment);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(verifies(built));
  const auto listing = test::pe_listing(built);
  const auto checksum = test::lines_of(listing, "checksum").at(0);
  // Had the build changed the image after signing it, for instance to add the version, the
  // signature or this checksum would no longer match.
  EXPECT_EQ(checksum[1], checksum[2]);
  EXPECT_EQ(test::lines_of(listing, "version_string").at(3), (std::vector<std::string>{"version_string", "ProductVersion", "3.1.4.1"}));

  const fs::path in_place = scratch / "in-place.exe";
  // A copy, because sign without -o replaces its input and the shared image must stay unsigned for
  // the other tests.
  fs::copy_file(file("packed.exe"), in_place);
  run = pack({"sign", in_place, "--cert", file("signer.pem"), "--key", file("signer.key")}, environment);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(verifies(in_place));
  EXPECT_EQ(test::folder_names(scratch.path()), (std::vector<std::string>{"built.exe", "in-place.exe"}));
}

TEST_F(Signing, ThePassphraseReachesOsslsigncodeOnlyThroughThePipe) {
  // An osslsigncode that records its arguments and what its -readpass file holds.
  const fs::path bin = scratch / "bin", record = scratch / "record";
  fs::create_directories(record);
  // Writes one argument per line to args, then copies the file named after -readpass to pass. It
  // exits with 3, a code the test can recognise in quarne-pack's message.
  test::write_file(bin / "osslsigncode", test::text_bytes(
      "#!/bin/sh\n"
      "printf '%s\\n' \"$@\" > \"$RECORD/args\"\n"
      "while [ $# -gt 0 ]; do [ \"$1\" = -readpass ] && cat \"$2\" > \"$RECORD/pass\"; shift; done\n"
      "exit 3\n"));
  fs::permissions(bin / "osslsigncode", fs::perms::owner_all);
  // The script's folder comes first so that it is found before a real osslsigncode. The rest of
  // PATH is kept because the script needs cat.
  const std::vector<std::string> environment = {"PATH=" + bin.string() + ":" + std::getenv("PATH"),
                                                "RECORD=" + record.string()};
  struct source {
    std::string what;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
  };
  // The variable is set to nothing in the first case, so a value in the environment of whoever
  // runs the tests cannot stand in for the file.
  const std::vector<source> sources = {
      {"--pass-file", {"--pass-file", file("pass.txt")}, {"QUARNE_SIGN_PASSWORD="}},
      {"QUARNE_SIGN_PASSWORD", {}, {"QUARNE_SIGN_PASSWORD=" + passphrase}},
  };
  for (const source& s : sources) {
    SCOPED_TRACE(s.what);
    // Emptied for each source, so that records of the previous run cannot satisfy the checks.
    fs::remove_all(record);
    fs::create_directories(record);
    std::vector<std::string> arguments = {"sign", file("packed.exe"), "--cert", file("signer.pem"), "--key",
                                          file("signer.key"), "-o", scratch / "out.exe"};
    arguments.insert(arguments.end(), s.arguments.begin(), s.arguments.end());
    std::vector<std::string> env = environment;
    env.insert(env.end(), s.environment.begin(), s.environment.end());
    const test::run_result run = pack(arguments, env);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("osslsigncode could not sign the image (exit code 3)"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(passphrase), std::string::npos);
    const std::string args = text_of(test::read_file(record / "args"));
    EXPECT_EQ(args.find(passphrase), std::string::npos) << args;
    EXPECT_NE(args.find("-h\nsha256\n"), std::string::npos) << args;
    // The added newline lets the search match the first argument too: "-t" at the very start
    // becomes "\n-t".
    EXPECT_EQ(("\n" + args).find("\n-t"), std::string::npos) << args;  // no time-stamping server (-t or -ts)
    // Equality, not a search: a trailing newline from pass.txt would make the passphrase wrong.
    EXPECT_EQ(text_of(test::read_file(record / "pass")), passphrase);
    EXPECT_FALSE(fs::exists(scratch / "out.exe"));
  }
}

TEST_F(Signing, RefusesLeavingNoOutput) {
  test::write_file(scratch / "inputs" / "text.exe", test::text_bytes("not an image"));
  // Input for the "signed already" case, made here because the shared folder holds only an
  // unsigned image.
  ASSERT_EQ(sign(file("packed.exe"), scratch / "inputs" / "signed.exe").exit_code, 0);
  struct refusal {
    std::string what;
    std::vector<std::string> arguments;  // FILES/ and INPUTS/ stand for the folders; OUT for the output
    int exit_code;
    std::string message;
  };
  const std::vector<std::string> cert = {"--cert", "FILES/signer.pem", "--key", "FILES/signer.key"};
  // Puts the extra options between the key and -o, so a case states only what sets it apart.
  auto sign_with = [&](const std::string& image, std::vector<std::string> more) {
    std::vector<std::string> arguments = {"sign", image};
    arguments.insert(arguments.end(), cert.begin(), cert.end());
    arguments.insert(arguments.end(), more.begin(), more.end());
    arguments.insert(arguments.end(), {"-o", "OUT"});
    return arguments;
  };
  const std::vector<std::string> build = {"build", "FILES/app", "--main", "main.dll", "-o", "OUT", "--level", "1"};
  auto build_with = [&](std::vector<std::string> more) {
    std::vector<std::string> arguments = build;
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
  };
  // Exit code 2 is for a command line that is incomplete or contradicts itself, 1 for a
  // well-formed one whose files or passphrase do not serve.
  const std::vector<refusal> cases = {
      {"wrong passphrase", sign_with("FILES/packed.exe", {"--pass-file", "FILES/wrong.txt"}), 1,
       "osslsigncode could not sign the image"},
      {"wrong passphrase in build",
       build_with({"--sign-cert", "FILES/signer.pem", "--sign-key", "FILES/signer.key", "--sign-pass-file", "FILES/wrong.txt"}),
       1, "osslsigncode could not sign the image"},
      {"encrypted key, no passphrase", sign_with("FILES/packed.exe", {}), 1,
       "signer.key is encrypted; give its passphrase in a file (--pass-file) or in QUARNE_SIGN_PASSWORD"},
      {"empty passphrase file", sign_with("FILES/packed.exe", {"--pass-file", "FILES/empty.txt"}), 1,
       "empty.txt: the first line is empty"},
      {"certificate missing",
       {"sign", "FILES/packed.exe", "--cert", "FILES/none.pem", "--key", "FILES/signer.key", "-o", "OUT"}, 1,
       "none.pem: cannot be opened"},
      {"no certificate in the file",
       {"sign", "FILES/packed.exe", "--cert", "FILES/signer.key", "--key", "FILES/signer.key", "-o", "OUT"}, 1,
       "signer.key: no PEM certificate in it"},
      {"signed already", sign_with("INPUTS/signed.exe", {"--pass-file", "FILES/pass.txt"}), 1, "is signed already"},
      {"not an image", sign_with("INPUTS/text.exe", {"--pass-file", "FILES/pass.txt"}), 1, "not a PE image"},
      {"no key", {"sign", "FILES/packed.exe", "--cert", "FILES/signer.pem", "-o", "OUT"}, 2, "missing --key KEY.pem"},
      {"no image", {"sign", "--cert", "FILES/signer.pem", "--key", "FILES/signer.key", "-o", "OUT"}, 2,
       "missing IMAGE"},
      {"key without certificate", build_with({"--sign-key", "FILES/signer.key"}), 2, "--sign-key without --sign-cert"},
      {"passphrase file alone", build_with({"--sign-pass-file", "FILES/pass.txt"}), 2,
       "--sign-pass-file without --sign-cert and --sign-key"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const refusal& c = cases[i];
    SCOPED_TRACE(c.what);
    // One folder per case, so anything found in it was left by that case.
    const fs::path out_dir = scratch / ("out" + std::to_string(i));
    fs::create_directories(out_dir);
    std::vector<std::string> arguments;
    // "FILES/signer.pem" loses its first 6 characters and becomes file("signer.pem");
    // "INPUTS/text.exe" loses 7 and is looked up in scratch. Other arguments, such as "--key",
    // pass unchanged.
    for (const std::string& a : c.arguments) {
      if (a.rfind("FILES/", 0) == 0) arguments.push_back(file(a.substr(6)));
      else if (a.rfind("INPUTS/", 0) == 0) arguments.push_back(scratch / "inputs" / a.substr(7));
      else if (a == "OUT") arguments.push_back(out_dir / "app.exe");
      else arguments.push_back(a);
    }
    // An empty variable counts as no passphrase, which the case with an encrypted key and no
    // passphrase relies on.
    const test::run_result run = pack(arguments, {"QUARNE_SIGN_PASSWORD="});
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err.substr(0, 2000);
    // The text of wrong.txt: even a passphrase that does not fit must not be printed.
    EXPECT_EQ(run.err.find("wrong horse"), std::string::npos);
    EXPECT_EQ(run.out, "");
    // Also catches temporary files. The names are read only when the check fails, so front() is
    // not called on an empty list.
    EXPECT_TRUE(fs::is_empty(out_dir)) << test::folder_names(out_dir).front();
  }
}
