#include "launcher/windows/process/target_dir.h"

wchar_t target_dir[target_dir_capacity];
