// What the launcher makes is its user's alone, and what it finds made by
// someone else is never used: a run's folder and its files grant nobody else
// anything, a run's folder that is already there is refused, and named
// objects of a start made by another user neither block nor release it.
// (Reused folders of another owner or open to others are host tests: the
// owner and the mode are changed on Linux.) Wine has no elevation: what an
// elevated run makes and trusts is read back from what the launcher builds.
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <functional>
#include <string>
#include <vector>

#include "launcher/windows/process/user_only.h"
#include "tests/support/test_blocks.h"
#include "tests/win/support/harness.h"

using namespace quarne;
using namespace quarne::test;

namespace {

// ConvertSidToStringSidW allocates the text, so it is copied into a string and released with
// LocalFree. A SID that can't be converted gives "?", which shows up in a failed comparison
// instead of stopping the test.
std::string sid_text(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "?";
  std::string result = utf8(text);
  LocalFree(text);
  return result;
}

// Gives the SID of the user this test process runs as, as text, or "" if the token can't be read.
std::string current_user_sid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  // GetTokenInformation puts both the TOKEN_USER and the SID it points at into this buffer, so the
  // SID must be turned into text before the function returns. The alignment is for the pointer
  // inside TOKEN_USER.
  alignas(8) unsigned char buffer[256];
  DWORD size = 0;
  bool read = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
  CloseHandle(token);
  return read ? sid_text(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid) : "";
}

// Who owns path, and "SID:mask" for every right its DACL grants to anyone
// but that owner and the system.
struct file_security {
  std::string owner;
  std::vector<std::string> others;
};

// Reads owner and DACL in one call. Both pointers lead into the descriptor, so it is freed only
// after the last entry has been turned into text. A path that can't be read gets the owner
// "unreadable", which no SID equals, so the owner check fails visibly.
file_security security_of(const std::wstring& path) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  file_security result;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                            &owner, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    result.owner = "unreadable";
    return result;
  }
  result.owner = sid_text(owner);
  // An empty DACL grants nobody anything and adds no lines, but a missing one grants everyone full
  // access. The loop skips a missing one and it is reported after the loop.
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    GetAce(dacl, i, &entry);
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    // The SID lies inside the entry itself, beginning at SidStart, so its address is passed and
    // nothing is freed for it.
    std::string who = sid_text(&allowed->SidStart);
    // Deny entries and empty masks grant nothing, and S-1-5-18 is the system account. The mask is
    // written in decimal: read access 0x1200a9 for everyone appears as "S-1-1-0:1179817".
    if (allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && allowed->Mask != 0 && who != result.owner &&
        who != "S-1-5-18")
      result.others.push_back(who + ":" + std::to_string(allowed->Mask));
  }
  if (dacl == nullptr) result.others.push_back("no DACL: everyone");
  LocalFree(descriptor);
  return result;
}

// Security attributes from SDDL text, freed with the object.
struct sddl_attributes {
  // The members' initialisers run before this body, so after a failed conversion descriptor is
  // still null, which LocalFree accepts. Callers check converted before using attributes, since a
  // null descriptor there would mean default security.
  explicit sddl_attributes(const wchar_t* sddl) {
    converted = ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr);
    attributes = {sizeof attributes, descriptor, FALSE};
  }
  ~sddl_attributes() { LocalFree(descriptor); }
  bool converted = false;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  SECURITY_ATTRIBUTES attributes{};
};

class Security : public scratch_test {
 protected:
  void SetUp() override {
    scratch_test::SetUp();
    // Each test gets its own image, with a note one folder down so that the rights of a nested
    // folder and file can be checked too.
    image = dir + L"\\app.exe";
    write_image(image, block_of({{u"main.dll", read_file(fixture_path(L"probe_main.dll"))},
                                 {u"data\\note.txt", text_bytes("note")}},
                                {.level = 1}));
  }
  run_options options(std::vector<std::wstring> arguments) {
    run_options o;
    o.arguments = std::move(arguments);
    o.temp_dir = temp;
    return o;
  }
  // A run whose target folder's name is known before it starts: no parent
  // marker, a start marker of this value, the process id of the suspended
  // process.
  started_run start_known(std::vector<std::wstring> arguments, std::wstring& folder) {
    run_options o = options(std::move(arguments));
    // Suspended, the launcher has run none of its code yet, so a test can put a folder or a named
    // object in its way first. The caller must then call resume_run before finish_run.
    o.suspended = true;
    o.environment[L"QUARNE_ONEFILE_PARENT"] = std::nullopt;
    o.environment[L"QUARNE_ONEFILE_START"] = L"12345";
    started_run run = start_image(image, o);
    // Process 4321 would give temp\onefile_4321_12345.
    folder = temp + L"\\onefile_" + std::to_wstring(run.process.dwProcessId) + L"_12345";
    return run;
  }
  std::wstring image;
};

TEST_F(Security, ARunsFolderAndItsFilesAreTheUsersAloneWhileItRuns) {
  named_event running, release;
  // The probe signals running once it is up and then waits for release, which keeps the target
  // folder in place while its security is read.
  started_run run = start_image(image, options({L"--signal", running.name(), L"--wait", release.name()}));
  ASSERT_TRUE(running.wait());
  std::vector<std::wstring> targets = target_dirs_in(temp);
  ASSERT_EQ(targets.size(), 1u);
  const std::string user = current_user_sid();
  for (const std::wstring& path : {targets[0], targets[0] + L"\\data", targets[0] + L"\\data\\note.txt"}) {
    SCOPED_TRACE(utf8(path));
    file_security found = security_of(path);
    EXPECT_EQ(found.owner, user);
    EXPECT_EQ(found.others, std::vector<std::string>{}) << "nobody else is granted anything";
  }
  // This has to come before finish_run, because the probe is still waiting for it.
  release.set();
  run_result r = finish_run(run);
  EXPECT_EQ(r.exit_code, 0u) << r.err;
}

TEST_F(Security, ARunsFolderThatIsAlreadyThereIsRefusedAndNothingIsWrittenOrRun) {
  // Each plant takes the target folder's path and puts something there while the launcher is still
  // suspended.
  const struct {
    const char* what;
    std::function<void(const std::wstring&)> plant;
  } plants[] = {
      {"a folder holding a DLL",
       [](const std::wstring& path) {
         CreateDirectoryW(path.c_str(), nullptr);
         write_file(path + L"\\main.dll", text_bytes("planted"));
       }},
      {"a file", [](const std::wstring& path) { write_file(path, text_bytes("planted")); }},
  };
  for (const auto& p : plants) {
    SCOPED_TRACE(p.what);
    std::wstring folder;
    started_run run = start_known({L"--exit", L"3"}, folder);
    p.plant(folder);
    // Listed after planting and before resuming, so that any later difference is the launcher's
    // doing.
    std::vector<std::wstring> planted = list_tree(temp);
    resume_run(run);
    run_result r = finish_run(run);
    // The probe was asked to exit with 3, so 2 together with empty output shows that it did not
    // run.
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.err, "Error, target folder '" + utf8(folder) + "' exists already; a fresh one is needed.\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(list_tree(temp), planted) << "nothing written beside or into it";
    // The planted bytes are in main.dll when the plant is a folder, and at the path itself when it
    // is a file.
    EXPECT_EQ(read_file(is_directory(folder) ? folder + L"\\main.dll" : folder), text_bytes("planted"));
    remove_tree(folder);
    DeleteFileW(folder.c_str());
  }
  // The same start marker with no folder there runs as usual.
  std::wstring folder;
  // This is the control: it shows the refusals above came from what was planted, not from the
  // fixed marker 12345.
  started_run run = start_known({L"--exit", L"3"}, folder);
  resume_run(run);
  EXPECT_EQ(finish_run(run).exit_code, 3u);
}

TEST_F(Security, AGoAheadEventOfTheRunsNameMadeBySomeoneElseNeitherBlocksNorReleasesTheChild) {
  std::wstring folder;
  started_run run = start_known({L"--read", L"data\\note.txt", L"--exit", L"5"}, folder);
  // Another owner's, open to everyone, never set.
  sddl_attributes foreign(L"O:AND:P(A;;GA;;;WD)");
  ASSERT_TRUE(foreign.converted);
  // The name is built from the same process id and start marker as the folder, for example
  // Local\QuarneOnefile-go-4321-12345.
  std::wstring name = L"Local\\QuarneOnefile-go-" + std::to_wstring(run.process.dwProcessId) + L"-12345";
  // Manual-reset and unset. It is made before the launcher resumes, so the name is already taken,
  // and the handle stays open until the run ends because a named object goes away with its last
  // handle.
  HANDLE planted = CreateEventW(&foreign.attributes, TRUE, FALSE, name.c_str());
  ASSERT_NE(planted, nullptr);
  resume_run(run);
  run_result r = finish_run(run);
  CloseHandle(planted);
  EXPECT_EQ(r.exit_code, 5u) << r.err;
  // The note's text shows that the child went ahead only once its files were unpacked.
  EXPECT_EQ(r.out, "note");
}

TEST_F(Security, ATurnLockOfTheImageMadeByAnotherUserIsReportedNotWaitedFor) {
  // An id no other test program packs: the lock held here is machine-wide.
  const wchar_t id[] = L"5ec0000000000000000000000000f0e1";
  write_image_settings(image, L"{TEMP}\\app\\{IMAGE_ID}", id);
  const struct {
    const char* what;
    const wchar_t* sddl;
  } locks[] = {
      {"nobody may open it", L"D:P"},
      {"another owner, open to all", L"O:AND:P(A;;GA;;;WD)"},
  };
  for (const auto& lock : locks) {
    SCOPED_TRACE(lock.what);
    sddl_attributes foreign(lock.sddl);
    ASSERT_TRUE(foreign.converted);
    HANDLE held = CreateMutexW(&foreign.attributes, TRUE, (std::wstring(L"Local\\QuarneOnefile-") + id).c_str());
    if (held == nullptr) {
      ADD_FAILURE() << "this system does not make such a mutex: error " << GetLastError();
      continue;
    }
    run_result r = run_image(image, options({L"--exit", L"3"}));
    CloseHandle(held);
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.out, "Error, another user holds this application's start lock.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(exists(temp + L"\\app")) << "nothing is written";
  }
  EXPECT_EQ(run_image(image, options({L"--exit", L"3"})).exit_code, 3u) << "once it is gone, the start goes on";
}

TEST(ElevatedRun, WhatItMakesIsTheAdministratorsAloneLabelledHigh) {
  // Owner Administrators; SYSTEM and Administrators alone, inherited; a High
  // label that keeps every lower process from writing, inherited.
  PSECURITY_DESCRIPTOR descriptor = elevated_run_security()->lpSecurityDescriptor;
  wchar_t* sddl = nullptr;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
      descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &sddl, nullptr));
  std::string text = utf8(sddl);
  LocalFree(sddl);
  // P keeps the parent folder's entries from being inherited, and OICI passes these two on to
  // files and subfolders.
  EXPECT_EQ(text, "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
  EXPECT_FALSE(elevated_run_security()->bInheritHandle);
  // The label, read entry by entry (Wine's text form leaves labels out).
  BOOL present = FALSE, defaulted = FALSE;
  ACL* sacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorSacl(descriptor, &present, &sacl, &defaulted));
  ASSERT_TRUE(present && sacl != nullptr);
  ASSERT_EQ(sacl->AceCount, 1u);
  void* entry = nullptr;
  ASSERT_TRUE(GetAce(sacl, 0, &entry));
  const auto* label = static_cast<SYSTEM_MANDATORY_LABEL_ACE*>(entry);
  EXPECT_EQ(label->Header.AceType, SYSTEM_MANDATORY_LABEL_ACE_TYPE);
  // Comparing the whole flags value also rules out an inherit-only entry, which would label the
  // contents but not the folder itself.
  EXPECT_EQ(label->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
  EXPECT_EQ(label->Mask, static_cast<DWORD>(SYSTEM_MANDATORY_LABEL_NO_WRITE_UP));
  // 12288 is 0x3000, the high integrity level.
  EXPECT_EQ(sid_text(const_cast<DWORD*>(&label->SidStart)), "S-1-16-12288") << "High";
}

TEST(ElevatedRun, ReusedFoldersAndTheFoldersAboveThemAreTrustedByOwnerAndWriters) {
  const std::wstring user = widen(current_user_sid());
  // The SID of the TrustedInstaller service, which owns many of the system's folders.
  const std::wstring installer = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
  const std::wstring admins_alone = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  // The text ends inside the DACL, so cases below can add an entry simply by appending it.
  const std::wstring users_alone = L"O:" + user + L"D:P(A;OICI;FA;;;" + user + L")";
  constexpr auto own = folder_trust::users_own, foreign = folder_trust::foreign_owner, open = folder_trust::open_to_others;
  const struct {
    const char* what;
    std::wstring sddl;
    // True when the folder is judged as one above a reused folder. There, system owners are
    // accepted for a normal run too, while an unrelated owner is still foreign.
    bool above;
    // The expected verdicts for the two kinds of run. A folder owned by Administrators is foreign
    // to a normal run and own to an elevated one, but open to the elevated one if the user may
    // write to it. Read access for everyone (0x1200a9) changes nothing; write access (0x1301ff)
    // makes the user's folder open.
    folder_trust normal, elevated;
  } cases[] = {
      {"made by an elevated run", admins_alone, false, foreign, own},
      {"made by SYSTEM, closed", L"O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false, foreign, own},
      {"made by a normal run", users_alone, false, own, foreign},
      {"an administrators' folder the user may write", L"O:BAD:P(A;;FA;;;BA)(A;;FA;;;" + user + L")", false, foreign, open},
      {"another owner", L"O:AND:P(A;;FA;;;AN)", false, foreign, foreign},
      {"the user's, everyone may write", users_alone + L"(A;;0x1301ff;;;WD)", false, open, foreign},
      {"the user's, everyone may read", users_alone + L"(A;;0x1200a9;;;WD)", false, own, foreign},
      {"above: the user's temp folder", L"O:" + user + L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + user + L")",
       true, own, own},
      {"above: a system folder", L"O:" + installer + L"D:P(A;;FA;;;" + installer + L")(A;;FA;;;SY)(A;;0x1200a9;;;BU)",
       true, own, own},
      {"above: users may add folders", L"O:SYD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x100006;;;BU)", true, open, open},
      {"above: another owner", L"O:AND:P(A;;FA;;;AN)", true, foreign, foreign},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sddl_attributes folder(c.sddl.c_str());
    ASSERT_TRUE(folder.converted) << utf8(c.sddl);
    // The descriptor is judged directly and elevation is just an argument, so neither a real
    // folder nor an elevated process is needed.
    EXPECT_EQ(trust_of_folder_security(folder.descriptor, false, c.above), c.normal) << "a normal run";
    EXPECT_EQ(trust_of_folder_security(folder.descriptor, true, c.above), c.elevated) << "an elevated run";
  }
}

}  // namespace
