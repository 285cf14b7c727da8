// The fake system has one user and no security descriptors: every object
// is that user's own, every folder too unless the machine says they are
// foreign, and new ones need no attributes.
#include "launcher/windows/process/user_only.h"

#include "fake_system.h"

SECURITY_ATTRIBUTES* user_only_security() { return nullptr; }
folder_trust trust_of_folder(HANDLE) { return fake::folders_foreign() ? folder_trust::foreign_owner : folder_trust::users_own; }
bool object_is_users(HANDLE) { return true; }
folder_trust trust_of_folder_above(HANDLE) { return fake::folders_foreign() ? folder_trust::foreign_owner : folder_trust::users_own; }
folder_trust trust_of_folder_security(void*, bool, bool) { return folder_trust::users_own; }
bool run_is_elevated() { return false; }
SECURITY_ATTRIBUTES* elevated_run_security() { return nullptr; }
