#include "launcher/windows/paths/folder_volume.h"

#include <windows.h>

// Room for the image's full path as the loader gives it.
constexpr DWORD image_path_capacity = 4097;

static bool volume_serial(HANDLE handle, DWORD* serial, DWORD* flags) {
  return GetVolumeInformationByHandleW(handle, nullptr, 0, serial, nullptr, flags, nullptr, 0) != FALSE;
}

static bool image_volume_serial(DWORD* serial) {
  wchar_t path[image_path_capacity];
  path[image_path_capacity - 1] = L'\0';  // stays zero unless the name filled the buffer and was cut
  if (GetModuleFileNameW(nullptr, path, image_path_capacity) == 0 || path[image_path_capacity - 1] != L'\0')
    return false;
  HANDLE image = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  if (image == INVALID_HANDLE_VALUE) return false;
  DWORD flags = 0;
  bool known = volume_serial(image, serial, &flags);
  CloseHandle(image);
  return known;
}

folder_volume volume_of_folder(void* folder) {
  DWORD serial = 0, flags = 0;
  if (!volume_serial(static_cast<HANDLE>(folder), &serial, &flags) || (flags & FILE_PERSISTENT_ACLS) != 0)
    return folder_volume::keeps_permissions;
  DWORD image_serial = 0;
  return image_volume_serial(&image_serial) && image_serial == serial ? folder_volume::image_volume
                                                                       : folder_volume::other_volume;
}
