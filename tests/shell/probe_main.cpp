// The window test probe: the real start-up and shell with the bridge test page, handler doubles
// (nothing touches the network) and a "probe" plugin through which the page reports.
//   qlm-shell-probe <scenario> <artefact-dir>     runs the page's scenario, prints its report
//   qlm-shell-probe context-fails                 the context thread fails: exit 101
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/capabilities.hpp"
#include "device/api_request.hpp"
#include "device/download_file.hpp"
#include "device/download_folder.hpp"
#include "device/upload_file.hpp"
#include "device/upload_folder.hpp"
#include "discovery/discovery.hpp"
#include "lib/startup.hpp"
#include "local/list_local_directory.hpp"
#include "local/system_roots.hpp"
#include "store/load_paired_devices.hpp"
#include "store/save_paired_devices.hpp"
#include "support/json_write.hpp"

namespace qlm::fixture {
const config::AssetTable& page_assets();
}

namespace {

using namespace qlm;

// How often the stand-ins ran (main thread): a refused call must never reach one.
int system_roots_calls = 0;
// Calls the probe keeps unanswered: the page's process ends while they are owed.
std::vector<Responder> held_calls;

Handlers probe_handlers() {
  Handlers h;
  h.replace<&get_system_roots>([] {
    ++system_roots_calls;
    return std::vector<std::string>{"/probe-root"};
  });
  h.replace<&discover_devices>(
      [](const DiscoverDevicesArgs&) { return std::vector<DiscoveredDevice>{}; });
  h.replace<&load_paired_devices>([](const AppHandle&) -> Result<std::vector<PairedDeviceConfig>> {
    return std::vector<PairedDeviceConfig>{};
  });
  h.replace<&save_paired_devices>(
      [](const AppHandle&, const SavePairedDevicesArgs&) -> Result<void> { return {}; });
  h.replace<&list_local_directory>(
      [](const ListLocalDirectoryArgs&) -> Result<std::vector<LocalFileEntry>> {
        return err("not in the probe");
      });
  h.replace<&qlm_api_request>(
      [](const ApiRequestArgs& a) -> Result<std::string> { return "pong:" + a.url; });
  // The burst: as many progress events as localPath says, from the task's worker thread.
  h.replace<&upload_file_to_android>(
      [](const AppHandle& app, const UploadFileArgs& a) -> Result<std::string> {
        if (a.local_path == "download-pattern") {
          // What a 1 GiB download sends: a percentage for each of its 65,536 chunks of 16 KiB,
          // then the closing 100.
          constexpr long kChunks = 65536;
          for (long k = 1; k <= kChunks; ++k)
            app.emit("transfer-progress", std::to_string(k * 100 / kChunks));
          app.emit("transfer-progress", "100");
          return std::string("uploaded");
        }
        long n = std::stol(a.local_path);
        for (long i = 0; i < n; ++i)
          app.emit("transfer-progress", std::to_string(i));
        return std::string("uploaded");
      });
  h.replace<&upload_folder_to_android>(
      [](const AppHandle&, const UploadFolderArgs&) -> Result<void> {
        return err("not in the probe");
      });
  h.replace<&download_file_from_android>(
      [](const AppHandle&, const DownloadFileArgs&) -> Result<void> {
        return err("not in the probe");
      });
  h.replace<&download_folder_from_android>(
      [](const AppHandle&, const DownloadFolderArgs&) -> Result<void> {
        return err("not in the probe");
      });
  return h;
}

shell::Plugin probe_plugin(std::string artefacts) {
  shell::Plugin p;
  p.name = "probe";
  p.handle = [artefacts](shell::PluginCall& c) {
    if (c.command == "report") {
      std::printf("PROBE-REPORT %s\n", to_compact_json(c.arguments).c_str());
      std::fflush(stdout);
      c.responder.respond(CommandAnswer::success("null"));
    } else if (c.command == "note") {
      // A step the test script acts on (a click, a key) while the page waits; the answer holds
      // the files the script offers the page's choosers, one absolute path a line.
      std::printf("PROBE-NOTE %s\n", to_compact_json(c.arguments).c_str());
      std::fflush(stdout);
      nlohmann::json files = nlohmann::json::array();
      const char* list = std::getenv("QLM_PROBE_FILES");
      for (std::string rest = list ? list : ""; !rest.empty();) {
        auto nl = rest.find('\n');
        if (nl != 0)
          files.push_back(rest.substr(0, nl));
        rest = nl == std::string::npos ? "" : rest.substr(nl + 1);
      }
      c.responder.respond(
          CommandAnswer::success(to_compact_json(nlohmann::json{{"files", files}})));
    } else if (c.command == "window_state") {
      auto [w, h] = c.window.size();
      nlohmann::json s = {{"maximized", c.window.is_maximized()},
                          {"minimized", c.window.is_minimized()},
                          {"visible", c.window.is_visible()},
                          {"width", w},
                          {"height", h}};
      c.responder.respond(CommandAnswer::success(to_compact_json(s)));
    } else if (c.command == "calls") {
      c.responder.respond(CommandAnswer::success(
          to_compact_json(nlohmann::json{{"get_system_roots", system_roots_calls}})));
    } else if (c.command == "chooser_filter") {
      // The open file dialog's filter, applied to each of the given names as the dialog lists
      // files: by name and by the media type guessed from it.
      nlohmann::json out = {{"open", false}};
      GList* windows = gtk_window_list_toplevels();
      for (GList* w = windows; w; w = w->next) {
        if (!GTK_IS_FILE_CHOOSER(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data)))
          continue;
        GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(w->data));
        out = {
            {"open", true}, {"filtered", filter != nullptr}, {"accepts", nlohmann::json::object()}};
        if (filter && gtk_file_filter_get_name(filter))
          out["name"] = gtk_file_filter_get_name(filter);
        for (const auto& name : c.arguments.value("names", std::vector<std::string>{})) {
          char* type = g_content_type_guess(name.c_str(), nullptr, 0, nullptr);
          char* mime = type ? g_content_type_get_mime_type(type) : nullptr;
          GtkFileFilterInfo info = {};
          info.contains =
              GtkFileFilterFlags(GTK_FILE_FILTER_DISPLAY_NAME | GTK_FILE_FILTER_MIME_TYPE);
          info.display_name = name.c_str();
          info.mime_type = mime;
          out["accepts"][name] = !filter || gtk_file_filter_filter(filter, &info);
          g_free(mime);
          g_free(type);
        }
        break;
      }
      g_list_free(windows);
      c.responder.respond(CommandAnswer::success(to_compact_json(out)));
    } else if (c.command == "depth") {
      // How deep the arguments arrived: the levels of objects and arrays, outermost included.
      int depth = 0;
      for (const nlohmann::json* v = &c.arguments; v->is_object() || v->is_array();) {
        ++depth;
        if (v->empty())
          break;
        v = v->is_object() ? &v->begin().value() : &v->front();
      }
      c.responder.respond(CommandAnswer::success(std::to_string(depth)));
    } else if (c.command == "hold") {
      held_calls.push_back(c.responder);
    } else if (c.command == "screenshot") {
      std::string name = c.arguments.value("name", std::string("window.png"));
      auto saved = c.window.save_screenshot(artefacts + "/" + name);
      c.responder.respond(saved ? CommandAnswer::success("null")
                                : CommandAnswer::failure(saved.error()));
    } else {
      return false;
    }
    return true;
  };
  return p;
}

} // namespace

int main(int argc, char** argv) {
  std::string scenario = argc > 1 ? argv[1] : "";
  std::string artefacts = argc > 2 ? argv[2] : ".";
  startup::Plan plan;
  plan.handlers = probe_handlers();
  if (scenario == "context-fails") {
    plan.make_context = []() -> config::AppContext {
      throw std::runtime_error("the probe refuses to make a context");
    };
  } else {
    plan.make_context = [scenario] {
      auto ctx = config::build_app_context(fixture::page_assets());
      ctx.windows.front().url = "index.html#" + scenario;
      for (const char* cmd :
           {"plugin:probe|report", "plugin:probe|window_state", "plugin:probe|screenshot",
            "plugin:probe|note", "plugin:probe|calls", "plugin:probe|hold", "plugin:probe|depth",
            "plugin:probe|chooser_filter"})
        ctx.authority.commands[cmd].push_back(
            {config::CallOrigin::Local, {config::kMainWindowLabel}, {}});
      // The shipped policy keeps data: frames out; the frames scenario lets one in to show
      // that the shell refuses it without the policy's help.
      if (scenario == "frames")
        ctx.csp.push_back({"frame-src", {"'self'", "data:"}});
      return ctx;
    };
    plan.extra_plugins.push_back(probe_plugin(artefacts));
  }
  startup::run(std::move(plan));
}
