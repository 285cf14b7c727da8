#include "launcher/process/user_only.h"

#include "launcher/process/fatal_reports.h"
#include "launcher/runtime/runtime.h"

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
  BOOL(WINAPI* get_file_security)(const wchar_t*, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR, DWORD, DWORD*);
  BOOL(WINAPI* get_kernel_object_security)(HANDLE, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR, DWORD, DWORD*);
  BOOL(WINAPI* get_security_descriptor_owner)(PSECURITY_DESCRIPTOR, PSID*, BOOL*);
  BOOL(WINAPI* get_security_descriptor_dacl)(PSECURITY_DESCRIPTOR, BOOL*, ACL**, BOOL*);
  BOOL(WINAPI* get_ace)(ACL*, DWORD, void**);
  BOOL(WINAPI* equal_sid)(PSID, PSID);
  BOOL(WINAPI* is_well_known_sid)(PSID, WELL_KNOWN_SID_TYPE);
};

constexpr const char* call_names[] = {
    "OpenProcessToken",          "GetTokenInformation",          "InitializeAcl",
    "AddAccessAllowedAceEx",     "InitializeSecurityDescriptor", "SetSecurityDescriptorDacl",
    "SetSecurityDescriptorControl", "GetFileSecurityW",          "GetKernelObjectSecurity",
    "GetSecurityDescriptorOwner", "GetSecurityDescriptorDacl",   "GetAce",
    "EqualSid",                  "IsWellKnownSid"};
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
  CloseHandle(token);
  if (!read) return false;
  user_sid = reinterpret_cast<TOKEN_USER*>(token_user)->User.Sid;
  owner_sid = reinterpret_cast<TOKEN_OWNER*>(token_owner)->Owner;
  return true;
}

bool build_descriptor() {
  constexpr DWORD inherited = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  auto* list = reinterpret_cast<ACL*>(dacl);
  if (!calls.initialize_acl(list, sizeof dacl, ACL_REVISION) ||
      !calls.add_access_allowed_ace_ex(list, ACL_REVISION, inherited, full_control, user_sid))
    return false;
  if (container_sid != nullptr && !calls.add_access_allowed_ace_ex(list, ACL_REVISION, inherited, full_control, container_sid))
    return false;
  if (!calls.initialize_security_descriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !calls.set_security_descriptor_dacl(&descriptor, TRUE, list, FALSE) ||
      !calls.set_security_descriptor_control(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
    return false;
  attributes.nLength = sizeof attributes;
  attributes.lpSecurityDescriptor = &descriptor;
  attributes.bInheritHandle = FALSE;
  return true;
}

BOOL CALLBACK set_up(INIT_ONCE*, void*, void**) {
  bool found = find_calls(GetModuleHandleW(L"kernelbase.dll")) ||
               find_calls(LoadLibraryExW(L"advapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  if (!found || !read_token() || !build_descriptor())
    fatal_error_with_code("Error, couldn't read this process's user.", GetLastError());
  return TRUE;
}

void set_up_once() {
  static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
  InitOnceExecuteOnce(&once, set_up, nullptr, nullptr);
}

bool is_users_owner(PSID owner) {
  return owner != nullptr && (calls.equal_sid(owner, user_sid) || calls.equal_sid(owner, owner_sid));
}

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

// Who may change a folder of this user besides the user: the system and the
// administrators, who can take any file anyway, and the placeholder for a
// file's creator.
bool may_write(PSID sid) {
  return is_users_owner(sid) || (container_sid != nullptr && calls.equal_sid(sid, container_sid)) ||
         is_system_account(sid) || calls.is_well_known_sid(sid, WinCreatorOwnerSid);
}

// Rights that change a folder, what it holds or who may use it.
constexpr DWORD write_rights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD |
                               FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                               GENERIC_ALL | MAXIMUM_ALLOWED;

// True when an entry of the list grants a right to change to someone else.
// A missing list grants everything to everyone; an allowing entry of a kind
// whose trustee is not read here counts as open.
bool lets_others_write(ACL* list, BOOL present) {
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
    if ((allowed->Mask & write_rights) != 0 && !may_write(const_cast<DWORD*>(&allowed->SidStart))) return true;
  }
  return false;
}

}  // namespace

SECURITY_ATTRIBUTES* user_only_security() {
  set_up_once();
  return &attributes;
}

// Reads a folder's owner and DACL, by its path or on a handle, and judges them.
static folder_trust judge_folder(const wchar_t* path, HANDLE folder, bool system_owners_too) {
  set_up_once();
  constexpr SECURITY_INFORMATION wanted = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  alignas(8) unsigned char local[1024];
  void* buffer = local;
  DWORD needed = 0;
  auto read_into = [&](DWORD size) {
    return path != nullptr ? calls.get_file_security(path, wanted, buffer, size, &needed) != 0
                           : calls.get_kernel_object_security(folder, wanted, buffer, size, &needed) != 0;
  };
  bool read = read_into(sizeof local);
  if (!read && GetLastError() == ERROR_INSUFFICIENT_BUFFER && (buffer = rt_alloc(needed)) != nullptr)
    read = read_into(needed);
  folder_trust trust = folder_trust::foreign_owner;
  PSID owner = nullptr;
  BOOL defaulted = FALSE, present = FALSE;
  ACL* list = nullptr;
  if (read && calls.get_security_descriptor_owner(buffer, &owner, &defaulted) && owner != nullptr &&
      (is_users_owner(owner) || (system_owners_too && is_system_account(owner))))
    trust = calls.get_security_descriptor_dacl(buffer, &present, &list, &defaulted) && !lets_others_write(list, present)
                ? folder_trust::users_own
                : folder_trust::open_to_others;
  if (buffer != local) rt_free(buffer);
  return trust;
}

folder_trust trust_of_folder(const wchar_t* path) { return judge_folder(path, nullptr, false); }

folder_trust trust_of_folder_above(HANDLE folder) { return judge_folder(nullptr, folder, true); }

bool object_is_users(HANDLE object) {
  set_up_once();
  alignas(8) unsigned char buffer[256];
  DWORD needed = 0;
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  return calls.get_kernel_object_security(object, OWNER_SECURITY_INFORMATION, buffer, sizeof buffer, &needed) &&
         calls.get_security_descriptor_owner(buffer, &owner, &defaulted) && is_users_owner(owner);
}
