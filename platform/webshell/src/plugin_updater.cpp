/*
 * Lets a page look for an update, download it and install it as separate commands or in one go. A
 * check stores what it found as a shell resource and gives the page its id; the later commands
 * find the update again by that id. The slow work runs in spawned jobs, which hold a shell handle
 * and use its run to add resources or send progress. The downloaded bytes stay in the resource, so
 * an install can follow in a later call.
 */
#include <mutex>

#include "webshell/plugins.hpp"

namespace webshell {

namespace {

// The update a check found, held for the page until "plugin:resources|close".
class UpdateResource : public Resource {
 public:
  explicit UpdateResource(UpdateInfo i) : info(std::move(i)) {}
  // Constant after construction, so jobs read it without taking the mutex.
  const UpdateInfo info;
  std::mutex mutex;
  // Guarded by the mutex, and empty until a download has succeeded.
  std::optional<std::string> verified_bytes;
};

class UpdaterPlugin : public Plugin {
 public:
  explicit UpdaterPlugin(UpdaterOptions o) : options_(std::move(o)) {}
  std::string_view name() const override { return "updater"; }

  void invoke(Shell& shell, const Invocation& call, Reply reply) override {
    // Built anew for each call and before the command name is looked at, so faulty settings are
    // answered with their own error whatever was asked.
    auto updater = Updater::create(updater_settings(shell.context()), shell.context().package.version, options_);
    if (!updater) return reply(tl::unexpected(updater.error()));

    if (call.name == "check") {
      shell.spawn([shell_handle = shell.handle(), updater = std::move(*updater), reply = std::move(reply)] {
        auto found = updater.check();
        if (!found) return reply(tl::unexpected(found.error()));
        // The outer result tells whether the check worked, the inner value whether it found
        // anything; no update is answered with null, not an error.
        if (!*found) return reply(Json(nullptr));
        const UpdateInfo& info = **found;
        Json handle = Json::object();
        handle["available"] = true;
        handle["currentVersion"] = info.current_version.to_string();
        handle["version"] = info.version;
        handle["date"] = info.date.empty() ? Json(nullptr) : Json(info.date);
        handle["body"] = info.body.empty() ? Json(nullptr) : Json(info.body);
        handle["rawJson"] = info.raw;
        auto resource = std::make_shared<UpdateResource>(info);
        shell_handle.run([handle = std::move(handle), resource, reply](Shell& shell) mutable {
          // The id exists only once the resource is added, so the reply has to be sent from inside
          // this closure.
          handle["rid"] = shell.add_resource(resource);
          reply(handle);
        });
      });
      return;
    }

    uint64_t rid = call.args.value("rid", uint64_t(0));
    // An unknown id and the id of another kind of resource both end as null here. The job below
    // shares ownership, so the update stays alive even if the page closes it midway.
    auto update = std::dynamic_pointer_cast<UpdateResource>(shell.resource(rid));
    if (!update) return reply(crv::fail("resource id " + std::to_string(rid) + " is invalid"));
    bool do_download = call.name == "download" || call.name == "download_and_install";
    bool do_install = call.name == "install" || call.name == "download_and_install";
    if (!do_download && !do_install) return reply(crv::fail("command " + call.command + " not found"));
    std::optional<uint64_t> channel;
    if (auto c = call.args.find("onEvent"); c != call.args.end() && c->is_number_unsigned()) channel = c->get<uint64_t>();
    std::string window = call.origin.window;

    shell.spawn([shell_handle = shell.handle(), updater = std::move(*updater), update, channel, window, do_download, do_install,
                 reply = std::move(reply)] {
      // Held for the whole job, so a second download or install of the same update waits, and an
      // install never sees bytes that are being replaced.
      std::lock_guard lock(update->mutex);
      if (do_download) {
        bool started = false;
        // Dereferences channel, so callers must first make sure that one was given.
        auto send = [&](Json message) {
          shell_handle.run([window, channel, message = std::move(message)](Shell& shell) {
            shell.send_channel(window, *channel, message);
          });
        };
        auto progress = [&](std::size_t chunk, std::size_t total) {
          if (!channel) return;
          // "Started" goes out with the first chunk, when the total is known; a total of 0 is
          // reported as null.
          if (!started) {
            started = true;
            send(Json{{"event", "Started"}, {"data", {{"contentLength", total ? Json(total) : Json()}}}});
          }
          send(Json{{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}});
        };
        auto bytes = updater.download(update->info, progress);
        // A failed download leaves before the assignment, so bytes from an earlier one are kept.
        if (!bytes) return reply(tl::unexpected(bytes.error()));
        update->verified_bytes = std::move(*bytes);
        if (channel) send(Json{{"event", "Finished"}});
      }
      if (do_install) {
        // Reached with no bytes only by a plain "install"; "download_and_install" has just stored
        // them.
        if (!update->verified_bytes) return reply(crv::fail("the update has not been downloaded"));
        if (auto ok = updater.install(*update->verified_bytes); !ok) return reply(tl::unexpected(ok.error()));
      }
      reply(Json(nullptr));
    });
  }

 private:
  UpdaterOptions options_;
};

}  // namespace

std::unique_ptr<Plugin> make_updater_plugin(UpdaterOptions options) {
  return std::make_unique<UpdaterPlugin>(std::move(options));
}

}  // namespace webshell
