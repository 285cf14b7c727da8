#include "launcher/windows/process/user_only.h"

#include "launcher/windows/process/fatal_reports.h"
#include "launcher/windows/runtime/runtime.h"

namespace {

// The security calls, looked up once.
struct security_calls {
  BOOL(WINAPI* open_process_token)(HANDLE, DWORD, HANDLE*);
  BOOL(WINAPI* get_token_information)(HANDLE, TOKEN_INFORMATION_CLASS, void*, DWORD, DWORD*);
  BOOL(WINAPI* initialize_acl)(ACL*, DWORD, DWORD);
  BOOL(WINAPI* add_access_allowed_ace_ex)(ACL*, DWORD, DWORD, DWORD, PSID);
  BOOL(WINAPI* initialize_security_descriptor)(PSECURITY_DESCRIPTOR, DWORD);
  BOOL(WINAPI* set_security_descriptor_dacl)(PSECURITY_DESCRIPTOR, BOOL, ACL*, BOOL);
  BOOL(WINAPI* set_security_descriptor_control)(PSECURITY_DESCRIPTOR, SECURITY_DESCRIPTOR_CONTROL,
                                                SECURITY_DESCRIPTOR_CONTROL);
  BOOL(WINAPI* get_kernel_object_security)(HANDLE, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR, DWORD, DWORD*);
  BOOL(WINAPI* get_security_descriptor_owner)(PSECURITY_DESCRIPTOR, PSID*, BOOL*);
  BOOL(WINAPI* get_security_descriptor_dacl)(PSECURITY_DESCRIPTOR, BOOL*, ACL**, BOOL*);
  BOOL(WINAPI* get_ace)(ACL*, DWORD, void**);
  BOOL(WINAPI* equal_sid)(PSID, PSID);
  BOOL(WINAPI* is_well_known_sid)(PSID, WELL_KNOWN_SID_TYPE);
  BOOL(WINAPI* create_well_known_sid)(WELL_KNOWN_SID_TYPE, PSID, PSID, DWORD*);
  BOOL(WINAPI* set_security_descriptor_owner)(PSECURITY_DESCRIPTOR, PSID, BOOL);
  BOOL(WINAPI* set_security_descriptor_sacl)(PSECURITY_DESCRIPTOR, BOOL, ACL*, BOOL);
  BOOL(WINAPI* add_mandatory_ace)(ACL*, DWORD, DWORD, DWORD, PSID);
};

constexpr const char* call_names[] = {
    "OpenProcessToken",          "GetTokenInformation",          "InitializeAcl",
    "AddAccessAllowedAceEx",     "InitializeSecurityDescriptor", "SetSecurityDescriptorDacl",
    "SetSecurityDescriptorControl", "GetKernelObjectSecurity",
    "GetSecurityDescriptorOwner", "GetSecurityDescriptorDacl",   "GetAce",
    "EqualSid",                  "IsWellKnownSid",               "CreateWellKnownSid",
    "SetSecurityDescriptorOwner", "SetSecurityDescriptorSacl",   "AddMandatoryAce"};
static_assert(sizeof(security_calls) == sizeof call_names, "one name per call");

security_calls calls;

bool find_calls(HMODULE module) {
  if (module == nullptr) return false;
  auto* slots = reinterpret_cast<void**>(&calls);
  for (size_t i = 0; i < sizeof call_names / sizeof call_names[0]; ++i) {
    slots[i] = reinterpret_cast<void*>(GetProcAddress(module, call_names[i]));
    if (slots[i] == nullptr) return false;
  }
  return true;
}

// The token's user, its default owner for new objects and its AppContainer
// (none outside one), each as the token gave it.
alignas(8) unsigned char token_user[256];
alignas(8) unsigned char token_owner[256];
alignas(8) unsigned char token_container[256];
PSID user_sid = nullptr;
PSID owner_sid = nullptr;
PSID container_sid = nullptr;

alignas(8) unsigned char dacl[512];
SECURITY_DESCRIPTOR descriptor;
SECURITY_ATTRIBUTES attributes;

// An elevated run: its token is elevated and what it makes is owned by the
// Administrators group. It shares its user with every unelevated process of
// that user, so what it makes is the system's and the administrators' alone,
// and labelled High: no process below High integrity may write to it.
bool elevated = false;
alignas(8) unsigned char system_sid[SECURITY_MAX_SID_SIZE];
alignas(8) unsigned char administrators_sid[SECURITY_MAX_SID_SIZE];
alignas(8) unsigned char high_label_sid[SECURITY_MAX_SID_SIZE];
alignas(8) unsigned char elevated_dacl[256];
alignas(8) unsigned char elevated_sacl[128];
SECURITY_DESCRIPTOR elevated_descriptor;
SECURITY_ATTRIBUTES elevated_attributes;

// Full control over a file, a folder, a mutex or an event (the specific
// rights of each lie within the low nine bits).
constexpr DWORD full_control = FILE_ALL_ACCESS;

bool read_token() {
  HANDLE token = nullptr;
  if (!calls.open_process_token(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  bool read = calls.get_token_information(token, TokenUser, token_user, sizeof token_user, &size) &&
              calls.get_token_information(token, TokenOwner, token_owner, sizeof token_owner, &size);
  // Fails outside an AppContainer on systems that do not know the class.
  if (read && calls.get_token_information(token, TokenAppContainerSid, token_container, sizeof token_container, &size))
    container_sid = reinterpret_cast<TOKEN_APPCONTAINER_INFORMATION*>(token_container)->TokenAppContainer;
  TOKEN_ELEVATION elevation = {};
  bool elevated_token = read && calls.get_token_information(token, TokenElevation, &elevation, sizeof elevation, &size) &&
                        elevation.TokenIsElevated != 0;
  CloseHandle(token);
  if (!read) return false;
  user_sid = reinterpret_cast<TOKEN_USER*>(token_user)->User.Sid;
  owner_sid = reinterpret_cast<TOKEN_OWNER*>(token_owner)->Owner;
  elevated = elevated_token && calls.is_well_known_sid(owner_sid, WinBuiltinAdministratorsSid);
  return true;
}

// Gives an initialised descriptor its DACL, protected from inheritance, and
// points the attributes at it.
bool finish_descriptor(SECURITY_DESCRIPTOR& built, ACL* list, SECURITY_ATTRIBUTES& pointing) {
  if (!calls.set_security_descriptor_dacl(&built, TRUE, list, FALSE) ||
      !calls.set_security_descriptor_control(&built, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
    return false;
  pointing.nLength = sizeof pointing;
  pointing.lpSecurityDescriptor = &built;
  pointing.bInheritHandle = FALSE;
  return true;
}

bool well_known(WELL_KNOWN_SID_TYPE type, unsigned char (&sid)[SECURITY_MAX_SID_SIZE]) {
  DWORD size = sizeof sid;
  return calls.create_well_known_sid(type, nullptr, sid, &size);
}

// Owner Administrators; full control for SYSTEM and Administrators alone,
// inherited by what is made below; a High label that keeps lower processes
// from writing, inherited too.
bool build_elevated_descriptor() {
  constexpr DWORD inherited = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  auto* list = reinterpret_cast<ACL*>(elevated_dacl);
  auto* label = reinterpret_cast<ACL*>(elevated_sacl);
  if (!well_known(WinLocalSystemSid, system_sid) || !well_known(WinBuiltinAdministratorsSid, administrators_sid) ||
      !well_known(WinHighLabelSid, high_label_sid))
    return false;
  if (!calls.initialize_acl(list, sizeof elevated_dacl, ACL_REVISION) ||
      !calls.add_access_allowed_ace_ex(list, ACL_REVISION, inherited, full_control, system_sid) ||
      !calls.add_access_allowed_ace_ex(list, ACL_REVISION, inherited, full_control, administrators_sid) ||
      !calls.initialize_acl(label, sizeof elevated_sacl, ACL_REVISION) ||
      !calls.add_mandatory_ace(label, ACL_REVISION, inherited, SYSTEM_MANDATORY_LABEL_NO_WRITE_UP, high_label_sid))
    return false;
  return calls.initialize_security_descriptor(&elevated_descriptor, SECURITY_DESCRIPTOR_REVISION) &&
         calls.set_security_descriptor_owner(&elevated_descriptor, administrators_sid, FALSE) &&
         calls.set_security_descriptor_sacl(&elevated_descriptor, TRUE, label, FALSE) &&
         finish_descriptor(elevated_descriptor, list, elevated_attributes);
}

bool build_descriptor() {
  constexpr DWORD inherited = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  auto* list = reinterpret_cast<ACL*>(dacl);
  if (!calls.initialize_acl(list, sizeof dacl, ACL_REVISION) ||
      !calls.add_access_allowed_ace_ex(list, ACL_REVISION, inherited, full_control, user_sid))
    return false;
  if (container_sid != nullptr && !calls.add_access_allowed_ace_ex(list, ACL_REVISION, inherited, full_control, container_sid))
    return false;
  return calls.initialize_security_descriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
         finish_descriptor(descriptor, list, attributes);
}

BOOL CALLBACK set_up(INIT_ONCE*, void*, void**) {
  bool found = find_calls(GetModuleHandleW(L"kernelbase.dll")) ||
               find_calls(LoadLibraryExW(L"advapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  if (!found || !read_token() || !build_descriptor() || !build_elevated_descriptor())
    fatal_error_with_code("Error, couldn't read this process's user.", GetLastError());
  return TRUE;
}

void set_up_once() {
  static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
  InitOnceExecuteOnce(&once, set_up, nullptr, nullptr);
}

// Who owns what this run makes: the user, or, in an elevated run, the
// Administrators group and SYSTEM only (the user's unelevated processes
// could make anything else).
bool owner_of_runs_objects(PSID owner, bool elevated_run) {
  if (owner == nullptr) return false;
  if (elevated_run)
    return calls.is_well_known_sid(owner, WinBuiltinAdministratorsSid) || calls.is_well_known_sid(owner, WinLocalSystemSid);
  return calls.equal_sid(owner, user_sid) || calls.equal_sid(owner, owner_sid);
}

bool is_users_owner(PSID owner) { return owner_of_runs_objects(owner, elevated); }

// NT SERVICE\TrustedInstaller, which owns the system's own folders.
struct six_part_sid {
  BYTE revision, count;
  SID_IDENTIFIER_AUTHORITY authority;
  DWORD parts[6];
};
six_part_sid trusted_installer = {SID_REVISION, 6, {SECURITY_NT_AUTHORITY},
                                  {80, 956008885, 3418522649, 1831038044, 1853292631, 2271478464}};

// The system's own accounts, which may own a folder above a reused one.
bool is_system_account(PSID sid) {
  return calls.is_well_known_sid(sid, WinLocalSystemSid) || calls.is_well_known_sid(sid, WinBuiltinAdministratorsSid) ||
         calls.equal_sid(sid, &trusted_installer);
}

// Who may change a folder of the run besides its owner: the system and the
// administrators, who can take any file anyway, and the placeholder for a
// file's creator; above a reused folder, the user too (an elevated run's
// own folder is not the user's to change).
bool may_write(PSID sid, bool elevated_run, bool above) {
  return owner_of_runs_objects(sid, elevated_run) || (container_sid != nullptr && calls.equal_sid(sid, container_sid)) ||
         is_system_account(sid) || calls.is_well_known_sid(sid, WinCreatorOwnerSid) ||
         (above && calls.equal_sid(sid, user_sid));
}

// Rights that change a folder, what it holds or who may use it.
constexpr DWORD write_rights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD |
                               FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                               GENERIC_ALL | MAXIMUM_ALLOWED;

// True when an entry of the list grants a right to change to someone else.
// A missing list grants everything to everyone; an allowing entry of a kind
// whose trustee is not read here counts as open.
bool lets_others_write(ACL* list, BOOL present, bool elevated_run, bool above) {
  if (!present || list == nullptr) return true;
  for (DWORD i = 0; i < list->AceCount; ++i) {
    void* entry = nullptr;
    if (!calls.get_ace(list, i, &entry)) return true;
    const auto* header = static_cast<ACE_HEADER*>(entry);
    bool allows = header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_ALLOWED_CALLBACK_ACE_TYPE;
    if (!allows) {
      if (header->AceType == ACCESS_ALLOWED_OBJECT_ACE_TYPE || header->AceType == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE)
        return true;
      continue;  // denying and audit entries grant nothing
    }
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if ((allowed->Mask & write_rights) != 0 && !may_write(const_cast<DWORD*>(&allowed->SidStart), elevated_run, above))
      return true;
  }
  return false;
}

}  // namespace

SECURITY_ATTRIBUTES* user_only_security() {
  set_up_once();
  return elevated ? &elevated_attributes : &attributes;
}

SECURITY_ATTRIBUTES* elevated_run_security() {
  set_up_once();
  return &elevated_attributes;
}

bool run_is_elevated() {
  set_up_once();
  return elevated;
}

folder_trust trust_of_folder_security(void* descriptor, bool elevated_run, bool above) {
  set_up_once();
  PSID owner = nullptr;
  BOOL defaulted = FALSE, present = FALSE;
  ACL* list = nullptr;
  if (!calls.get_security_descriptor_owner(descriptor, &owner, &defaulted) || owner == nullptr) return folder_trust::foreign_owner;
  bool owned = owner_of_runs_objects(owner, elevated_run) ||
               (above && (is_system_account(owner) || calls.equal_sid(owner, user_sid)));
  if (!owned) return folder_trust::foreign_owner;
  return calls.get_security_descriptor_dacl(descriptor, &present, &list, &defaulted) &&
                 !lets_others_write(list, present, elevated_run, above)
             ? folder_trust::users_own
             : folder_trust::open_to_others;
}

// Reads a folder's owner and DACL on its handle and judges them.
static folder_trust judge_folder(HANDLE folder, bool above) {
  set_up_once();
  constexpr SECURITY_INFORMATION wanted = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  alignas(8) unsigned char local[1024];
  void* buffer = local;
  DWORD needed = 0;
  auto read_into = [&](DWORD size) { return calls.get_kernel_object_security(folder, wanted, buffer, size, &needed) != 0; };
  bool read = read_into(sizeof local);
  if (!read && GetLastError() == ERROR_INSUFFICIENT_BUFFER && (buffer = rt_alloc(needed)) != nullptr)
    read = read_into(needed);
  folder_trust trust = read ? trust_of_folder_security(buffer, elevated, above) : folder_trust::foreign_owner;
  if (buffer != local) rt_free(buffer);
  return trust;
}

folder_trust trust_of_folder(HANDLE folder) { return judge_folder(folder, false); }

folder_trust trust_of_folder_above(HANDLE folder) { return judge_folder(folder, true); }

bool object_is_users(HANDLE object) {
  set_up_once();
  alignas(8) unsigned char buffer[256];
  DWORD needed = 0;
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  return calls.get_kernel_object_security(object, OWNER_SECURITY_INFORMATION, buffer, sizeof buffer, &needed) &&
         calls.get_security_descriptor_owner(buffer, &owner, &defaulted) && is_users_owner(owner);
}
