# The packer's sources, built for Linux (cmake/host.cmake) and for Windows
# (cmake/windows.cmake) alike; signing needs osslsigncode and is Linux only.
set(packer_sources
  packer/pe_image.cpp packer/resource_writer.cpp packer/resource_reader.cpp packer/entry_name.cpp
  packer/app_folder.cpp packer/pack_build.cpp packer/product_settings.cpp packer/icons.cpp packer/default_icon.cpp
  packer/version_resource.cpp packer/manifest.cpp packer/settings_patch.cpp packer/output_file.cpp
  packer/progress_bar.cpp packer/entry_reader.cpp packer/packed_image.cpp packer/image_listing.cpp
  packer/extract.cpp packer/verify.cpp)
list(TRANSFORM packer_sources PREPEND "${CMAKE_SOURCE_DIR}/")
