#include "lib/dispatch.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "commands/paired_records.hpp"
#include "runtime/runtime.hpp"
#include "support/json_reader.hpp"
#include "support/json_write.hpp"

namespace qlm {

namespace {

enum class Command {
  GetSystemRoots,
  DiscoverDevices,
  LoadPairedDevices,
  SavePairedDevices,
  ListLocalDirectory,
  QlmApiRequest,
  UploadFileToAndroid,
  UploadFolderToAndroid,
  DownloadFileFromAndroid,
  DownloadFolderFromAndroid,
};

// The length decides which (at most two) names can match at all.
std::optional<Command> match_command(std::string_view name) {
  switch (name.size()) {
  case 15:
    if (name == "qlm_api_request")
      return Command::QlmApiRequest;
    break;
  case 16:
    if (name == "get_system_roots")
      return Command::GetSystemRoots;
    if (name == "discover_devices")
      return Command::DiscoverDevices;
    break;
  case 19:
    if (name == "save_paired_devices")
      return Command::SavePairedDevices;
    if (name == "load_paired_devices")
      return Command::LoadPairedDevices;
    break;
  case 20:
    if (name == "list_local_directory")
      return Command::ListLocalDirectory;
    break;
  case 22:
    if (name == "upload_file_to_android")
      return Command::UploadFileToAndroid;
    break;
  case 24:
    if (name == "upload_folder_to_android")
      return Command::UploadFolderToAndroid;
    break;
  case 26:
    if (name == "download_file_from_android")
      return Command::DownloadFileFromAndroid;
    break;
  case 28:
    if (name == "download_folder_from_android")
      return Command::DownloadFolderFromAndroid;
    break;
  default:
    break;
  }
  return std::nullopt;
}

// Reads one call's arguments by key and kind. Each read either gives the value or the complete
// argument error, so the caller stops at the first argument that fails.
class Arguments {
public:
  explicit Arguments(const CommandCall& call) : call_(call) {}

  Result<std::string> text(std::string_view key) const {
    auto v = find(key);
    if (!v)
      return err(*v.error_text);
    if (!v.value)
      return err(argument_error(key, missing(key)));
    if (!v.value->is_string())
      return err(argument_error(key, json::invalid_type(json::describe(*v.value), "a string")));
    return v.value->get<std::string>();
  }

  Result<std::optional<std::string>> optional_text(std::string_view key) const {
    auto v = find(key);
    if (!v)
      return err(*v.error_text);
    if (!v.value || v.value->is_null())
      return std::optional<std::string>();
    if (!v.value->is_string())
      return err(argument_error(key, json::invalid_type(json::describe(*v.value), "a string")));
    return std::optional<std::string>(v.value->get<std::string>());
  }

  Result<std::uint64_t> unsigned64(std::string_view key) const {
    auto v = find(key);
    if (!v)
      return err(*v.error_text);
    if (!v.value)
      return err(argument_error(key, missing(key)));
    const auto& j = *v.value;
    if (j.is_number_unsigned())
      return j.get<std::uint64_t>();
    if (j.is_number_integer()) {
      if (j.get<std::int64_t>() >= 0)
        return j.get<std::uint64_t>();
      return err(argument_error(key, json::invalid_value(json::describe(j), "u64")));
    }
    return err(argument_error(key, json::invalid_type(json::describe(j), "u64")));
  }

  Result<std::vector<PairedDeviceConfig>> devices(std::string_view key) const {
    auto v = find(key);
    if (!v)
      return err(*v.error_text);
    if (!v.value)
      return err(argument_error(key, missing(key)));
    auto list = read_paired_devices_value(*v.value);
    if (!list)
      return err(argument_error(key, list.error()));
    return list;
  }

private:
  struct Found {
    const nlohmann::json* value = nullptr;
    std::optional<std::string> error_text;
    explicit operator bool() const { return !error_text; }
  };

  Found find(std::string_view key) const {
    if (call_.bytes_payload)
      return {nullptr,
              argument_error(key, "command " + call_.name + " expected a value for key " +
                                      std::string(key) + " but the IPC call used a bytes payload")};
    // Anything but an object has no keys at all.
    if (!call_.arguments.is_object())
      return {};
    auto it = call_.arguments.find(std::string(key));
    if (it == call_.arguments.end())
      return {};
    return {&*it, std::nullopt};
  }

  std::string missing(std::string_view key) const {
    return "command " + call_.name + " missing required key " + std::string(key);
  }

  std::string argument_error(std::string_view key, const std::string& reason) const {
    return "invalid args `" + std::string(key) + "` for command `" + call_.name + "`: " + reason;
  }

  const CommandCall& call_;
};

#define QLM_ARG(var, read)                                                                         \
  auto var = (read);                                                                               \
  if (!var)                                                                                        \
  return CommandAnswer::failure(var.error())

template <class T> CommandAnswer list_answer(const std::vector<T>& items) {
  Json out = Json::array();
  for (const auto& item : items)
    out.push_back(to_json(item));
  return CommandAnswer::success(to_compact_json(out));
}

CommandAnswer list_answer(const std::vector<std::string>& items) {
  Json out = Json::array();
  for (const auto& item : items)
    out.push_back(item);
  return CommandAnswer::success(to_compact_json(out));
}

template <class T> CommandAnswer list_answer(const Result<std::vector<T>>& r) {
  if (!r)
    return CommandAnswer::failure(r.error());
  return list_answer(*r);
}

CommandAnswer text_answer(const Result<std::string>& r) {
  if (!r)
    return CommandAnswer::failure(r.error());
  return CommandAnswer::success(to_compact_json(Json(*r)));
}

CommandAnswer null_answer(const Result<void>& r) {
  if (!r)
    return CommandAnswer::failure(r.error());
  return CommandAnswer::success("null");
}

const AppHandle& app_of(const CommandCall& call) {
  // A call without a window still gets a handle: events go nowhere, and the data folder
  // cannot be named. Never destroyed: a task may still use it while the process exits.
  static const auto* detached =
      new AppHandle{[](const std::string&, const std::string&) {},
                    [] { return Result<std::string>(err("unknown path")); }};
  return call.app ? *call.app : *detached;
}

// ---- The ten commands: arguments in reading order, then the handler ---------------------------

CommandAnswer run_get_system_roots(const CommandCall&, const Handlers& h) {
  return list_answer(h.get_system_roots());
}

CommandAnswer run_discover_devices(const CommandCall& call, const Handlers& h) {
  QLM_ARG(timeout_ms, Arguments(call).unsigned64("timeoutMs"));
  return list_answer(h.discover_devices(*timeout_ms));
}

CommandAnswer run_load_paired_devices(const CommandCall& call, const Handlers& h) {
  return list_answer(h.load_paired_devices(app_of(call)));
}

CommandAnswer run_save_paired_devices(const CommandCall& call, const Handlers& h) {
  QLM_ARG(devices, Arguments(call).devices("devices"));
  return null_answer(h.save_paired_devices(app_of(call), *devices));
}

CommandAnswer run_list_local_directory(const CommandCall& call, const Handlers& h) {
  QLM_ARG(path, Arguments(call).text("pathStr"));
  return list_answer(h.list_local_directory(*path));
}

CommandAnswer run_qlm_api_request(const CommandCall& call, const Handlers& h) {
  Arguments a(call);
  QLM_ARG(method, a.text("method"));
  QLM_ARG(url, a.text("url"));
  QLM_ARG(token, a.optional_text("token"));
  QLM_ARG(body, a.optional_text("bodyJson"));
  QLM_ARG(fingerprint, a.optional_text("certFingerprint"));
  ApiRequestArgs args{std::move(*method), std::move(*url), std::move(*token), std::move(*body),
                      std::move(*fingerprint)};
  return text_answer(h.qlm_api_request(args));
}

CommandAnswer run_upload_file(const CommandCall& call, const Handlers& h) {
  Arguments a(call);
  QLM_ARG(local_path, a.text("localPath"));
  QLM_ARG(remote_url, a.text("remoteUrl"));
  QLM_ARG(token, a.text("token"));
  QLM_ARG(remote_folder, a.text("remoteFolder"));
  QLM_ARG(fingerprint, a.optional_text("certFingerprint"));
  UploadFileArgs args{std::move(*local_path), std::move(*remote_url), std::move(*token),
                      std::move(*remote_folder), std::move(*fingerprint)};
  return text_answer(h.upload_file_to_android(app_of(call), args));
}

CommandAnswer run_upload_folder(const CommandCall& call, const Handlers& h) {
  Arguments a(call);
  QLM_ARG(local_path, a.text("localPath"));
  QLM_ARG(remote_ip, a.text("remoteIp"));
  QLM_ARG(token, a.text("token"));
  QLM_ARG(parent, a.text("remoteParentFolder"));
  QLM_ARG(fingerprint, a.optional_text("certFingerprint"));
  UploadFolderArgs args{std::move(*local_path), std::move(*remote_ip), std::move(*token),
                        std::move(*parent), std::move(*fingerprint)};
  return null_answer(h.upload_folder_to_android(app_of(call), args));
}

CommandAnswer run_download_file(const CommandCall& call, const Handlers& h) {
  Arguments a(call);
  QLM_ARG(remote_url, a.text("remoteUrl"));
  QLM_ARG(token, a.text("token"));
  QLM_ARG(local_path, a.text("localPath"));
  QLM_ARG(fingerprint, a.optional_text("certFingerprint"));
  DownloadFileArgs args{std::move(*remote_url), std::move(*token), std::move(*local_path),
                        std::move(*fingerprint)};
  return null_answer(h.download_file_from_android(app_of(call), args));
}

CommandAnswer run_download_folder(const CommandCall& call, const Handlers& h) {
  Arguments a(call);
  QLM_ARG(remote_path, a.text("remotePath"));
  QLM_ARG(local_parent, a.text("localParentPath"));
  QLM_ARG(token, a.text("token"));
  QLM_ARG(remote_ip, a.text("remoteIp"));
  QLM_ARG(fingerprint, a.optional_text("certFingerprint"));
  DownloadFolderArgs args{std::move(*remote_path), std::move(*local_parent), std::move(*token),
                          std::move(*remote_ip), std::move(*fingerprint)};
  return null_answer(h.download_folder_from_android(app_of(call), args));
}

#undef QLM_ARG

using Runner = CommandAnswer (*)(const CommandCall&, const Handlers&);

Runner runner_of(Command c) {
  switch (c) {
  case Command::GetSystemRoots:
    return &run_get_system_roots;
  case Command::DiscoverDevices:
    return &run_discover_devices;
  case Command::LoadPairedDevices:
    return &run_load_paired_devices;
  case Command::SavePairedDevices:
    return &run_save_paired_devices;
  case Command::ListLocalDirectory:
    return &run_list_local_directory;
  case Command::QlmApiRequest:
    return &run_qlm_api_request;
  case Command::UploadFileToAndroid:
    return &run_upload_file;
  case Command::UploadFolderToAndroid:
    return &run_upload_folder;
  case Command::DownloadFileFromAndroid:
    return &run_download_file;
  case Command::DownloadFolderFromAndroid:
    return &run_download_folder;
  }
  return nullptr;
}

bool is_asynchronous(Command c) {
  switch (c) {
  case Command::QlmApiRequest:
  case Command::UploadFileToAndroid:
  case Command::UploadFolderToAndroid:
  case Command::DownloadFileFromAndroid:
  case Command::DownloadFolderFromAndroid:
    return true;
  default:
    return false;
  }
}

// The one handler an asynchronous task needs, copied so that the task owns everything it uses.
Handlers handler_for(Command c, const Handlers& all) {
  Handlers only;
  switch (c) {
  case Command::QlmApiRequest:
    only.qlm_api_request = all.qlm_api_request;
    break;
  case Command::UploadFileToAndroid:
    only.upload_file_to_android = all.upload_file_to_android;
    break;
  case Command::UploadFolderToAndroid:
    only.upload_folder_to_android = all.upload_folder_to_android;
    break;
  case Command::DownloadFileFromAndroid:
    only.download_file_from_android = all.download_file_from_android;
    break;
  case Command::DownloadFolderFromAndroid:
    only.download_folder_from_android = all.download_folder_from_android;
    break;
  default:
    break;
  }
  return only;
}

// Runs a command so that it always yields an answer: a handler that throws is answered with the
// failed-task text instead of leaving the page waiting for ever.
CommandAnswer answer_of(Runner run, const CommandCall& call, const Handlers& handlers) {
  try {
    return run(call, handlers);
  } catch (...) {
    return CommandAnswer::failure(runtime::failed_task_text(call.name, std::current_exception()));
  }
}

} // namespace

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

bool dispatch_command(CommandCall call, const Handlers& handlers) {
  auto command = match_command(call.name);
  if (!command)
    return false;
  Runner run = runner_of(*command);
  if (!is_asynchronous(*command)) {
    call.responder.respond(answer_of(run, call, handlers));
    return true;
  }
  // The task takes the whole call; its arguments are read only when it runs.
  Responder responder = call.responder;
  std::string name = call.name;
  try {
    runtime::spawn(name, [call = std::move(call), only = handler_for(*command, handlers), run] {
      call.responder.respond(answer_of(run, call, only));
    });
  } catch (...) {
    responder.respond(
        CommandAnswer::failure(runtime::failed_task_text(name, std::current_exception())));
  }
  return true;
}

} // namespace qlm
