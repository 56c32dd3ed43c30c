/*
 * Fills every slot of a Handlers with the address of the free function of the same name. Calls
 * made through the record therefore reach the real modules, and each call builds a new record.
 */
#include "lib/handlers.hpp"

namespace qlm {

Handlers real_handlers() {
  Handlers h;
  h.get_system_roots = &get_system_roots;
  h.discover_devices = &discover_devices;
  h.load_paired_devices = &load_paired_devices;
  h.save_paired_devices = &save_paired_devices;
  h.list_local_directory = &list_local_directory;
  h.qlm_api_request = &qlm_api_request;
  h.upload_file_to_android = &upload_file_to_android;
  h.upload_folder_to_android = &upload_folder_to_android;
  h.download_file_from_android = &download_file_from_android;
  h.download_folder_from_android = &download_folder_from_android;
  return h;
}

} // namespace qlm
