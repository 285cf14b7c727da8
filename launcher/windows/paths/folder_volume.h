// The volume a folder lies on, as far as trusting it goes. A volume that
// keeps no permissions (FAT, exFAT: a portable application on a USB stick)
// records no owner and no DACL, so a folder there can never pass the owner
// check; but whoever can change such a folder can change the image itself
// when the image lies on the same volume, and nothing is lost by trusting it.
#pragma once

enum class folder_volume {
  keeps_permissions,    // the owner and DACL checks apply (also when the volume cannot be asked)
  image_volume,         // keeps none, and holds the running image too
  other_volume,         // keeps none, and the image lies elsewhere (or cannot be asked)
};

// Read on the folder's open handle; the image's volume on a handle of the
// image's file, compared by volume serial number.
folder_volume volume_of_folder(void* folder);
