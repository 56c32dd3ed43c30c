#include "platform/secret_service.hpp"

#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include <libsecret/secret.h>

namespace qlm::platform {

namespace {

// Without a session bus GLib would try to autolaunch one (dbus-launch on an X display), which
// leaves a daemon behind and may pop up a keyring dialog; a desktop session always names its
// bus, so without one there is no Secret Service to ask.
bool session_bus_named() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
    return true;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    struct stat st;
    const std::string socket = std::string(runtime) + "/bus";
    return ::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
  }
  return false;
}

SecretSchema* make_schema(const std::string& application) {
  const std::string name = application + ".DeviceTokenKey";
  return secret_schema_new(name.c_str(), SECRET_SCHEMA_NONE, "application",
                           SECRET_SCHEMA_ATTRIBUTE_STRING, "purpose",
                           SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
}

// The call runs on its own thread; the caller waits at most `timeout` and then cancels it. The
// thread keeps everything it uses alive through the shared state, so abandoning it is safe.
template <class R> struct Pending {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  R result{};
  GCancellable* cancellable = g_cancellable_new();
  SecretSchema* schema = nullptr;
  std::string application, purpose, label, secret;
  ~Pending() {
    g_object_unref(cancellable);
    if (schema)
      secret_schema_unref(schema);
  }
};

template <class R, class Work>
R run_with_timeout(std::shared_ptr<Pending<R>> pending, std::chrono::milliseconds timeout,
                   R on_timeout, Work work) {
  try {
    std::thread([pending, work] {
      R r = work(*pending);
      std::lock_guard lock(pending->mutex);
      pending->result = std::move(r);
      pending->done = true;
      pending->done_cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return on_timeout;
  }
  std::unique_lock lock(pending->mutex);
  if (!pending->done_cv.wait_for(lock, timeout, [&] { return pending->done; })) {
    g_cancellable_cancel(pending->cancellable);
    return on_timeout;
  }
  return pending->result;
}

} // namespace

SecretLookup secret_service_lookup(const std::string& application, const std::string& purpose,
                                   std::chrono::milliseconds timeout) {
  if (!session_bus_named())
    return {};
  auto pending = std::make_shared<Pending<SecretLookup>>();
  pending->schema = make_schema(application);
  pending->application = application;
  pending->purpose = purpose;
  return run_with_timeout(pending, timeout, SecretLookup{}, [](Pending<SecretLookup>& p) {
    GError* error = nullptr;
    gchar* secret =
        secret_password_lookup_sync(p.schema, p.cancellable, &error, "application",
                                    p.application.c_str(), "purpose", p.purpose.c_str(), nullptr);
    SecretLookup r;
    if (error) {
      g_error_free(error);
      r.status = SecretStatus::unavailable;
    } else if (!secret) {
      r.status = SecretStatus::missing;
    } else {
      r.status = SecretStatus::found;
      r.secret = secret;
    }
    if (secret)
      secret_password_free(secret);
    return r;
  });
}

bool secret_service_store(const std::string& application, const std::string& purpose,
                          const std::string& label, const std::string& secret,
                          std::chrono::milliseconds timeout) {
  if (!session_bus_named())
    return false;
  auto pending = std::make_shared<Pending<bool>>();
  pending->schema = make_schema(application);
  pending->application = application;
  pending->purpose = purpose;
  pending->label = label;
  pending->secret = secret;
  return run_with_timeout(pending, timeout, false, [](Pending<bool>& p) {
    GError* error = nullptr;
    const gboolean stored = secret_password_store_sync(
        p.schema, SECRET_COLLECTION_DEFAULT, p.label.c_str(), p.secret.c_str(), p.cancellable,
        &error, "application", p.application.c_str(), "purpose", p.purpose.c_str(), nullptr);
    if (error)
      g_error_free(error);
    return stored == TRUE && !error;
  });
}

} // namespace qlm::platform
