/*
 * Runs one libvlc playback inside the test's process and gathers what happened into a VlcRun.
 * PlayWithVlc creates an instance with dummy video and file audio output, then points the log
 * callback, the dialog callbacks (when asked for) and the player's events at one Watch. Those
 * callbacks fill the Watch's VlcRun under its mutex from VLC's threads. Meanwhile the caller waits
 * on the condition variable until an end or error event sets done, or until the deadline passes.
 */
#include "tests/vlc/vlc_run.h"

#include <vlc/vlc.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace qel_test {
namespace {

// Upper bound on one playback; a run that neither ends nor fails is stopped after this and comes
// back with finished() false.
constexpr auto kDeadline = std::chrono::seconds(60);

// Shared by the waiting thread and libvlc's callback threads; each field is touched only under
// lock.
struct Watch {
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
  VlcRun run;
  std::vector<std::string> answers;
};

void OnEvent(const libvlc_event_t* event, void* data) {
  auto& watch = *static_cast<Watch*>(data);
  std::lock_guard hold(watch.lock);
  // Length events never end the wait and only raise the recorded length: 0, then 5000, then 4980
  // leaves 5000.
  if (event->type == libvlc_MediaPlayerLengthChanged) {
    watch.run.length_ms = std::max<std::int64_t>(watch.run.length_ms, event->u.media_player_length_changed.new_length);
    return;
  }
  (event->type == libvlc_MediaPlayerEndReached ? watch.run.ended : watch.run.failed) = true;
  watch.done = true;
  watch.changed.notify_all();
}

void OnLog(void* data, int, const libvlc_log_t*, const char* format, va_list args) {
  char text[4096];
  // Messages longer than 4095 characters are cut short by vsnprintf.
  std::vsnprintf(text, sizeof text, format, args);
  auto& watch = *static_cast<Watch*>(data);
  std::lock_guard hold(watch.lock);
  watch.run.log.emplace_back(text);
}

void OnError(void* data, const char*, const char* text) {
  auto& watch = *static_cast<Watch*>(data);
  std::lock_guard hold(watch.lock);
  watch.run.error_dialogs.emplace_back(text);
}

void OnLogin(void* data, libvlc_dialog_id* id, const char*, const char*, const char*, bool) {
  auto& watch = *static_cast<Watch*>(data);
  std::unique_lock hold(watch.lock);
  // The n-th login dialog, counting from 0, gets answers[n]; past the last answer it is dismissed,
  // which acts as the cancel. With answers {wrong, right}, dialogs 0 and 1 post them, and a third
  // would be dismissed.
  const int asked = watch.run.login_dialogs++;
  if (asked >= static_cast<int>(watch.answers.size())) {
    // The lock is dropped before calling into libvlc, so this thread holds no Watch lock while
    // libvlc may log or raise events.
    hold.unlock();
    libvlc_dialog_dismiss(id);
    return;
  }
  // Copied so the answer outlives the unlocked section.
  const std::string answer = watch.answers[static_cast<std::size_t>(asked)];
  hold.unlock();
  libvlc_dialog_post_login(id, "", answer.c_str(), false);
}

void OnCancel(void*, libvlc_dialog_id* id) { libvlc_dialog_dismiss(id); }

libvlc_instance_t* NewInstance(const VlcPlay& play) {
  const std::string audio_file = "--audiofile-file=" + play.audio_file;
  // --verbose=2 gives the debug messages Logged searches; --ignore-config keeps the user's VLC
  // settings out of the run.
  const char* const args[] = {"--vout=dummy",    "--aout=afile",       audio_file.c_str(), "--verbose=2",
                              "--ignore-config", "--no-media-library", "--no-stats"};
  return libvlc_new(static_cast<int>(std::size(args)), args);
}

}  // namespace

bool VlcRun::Logged(const std::string& text) const {
  return std::any_of(log.begin(), log.end(), [&](const std::string& line) { return line.find(text) != line.npos; });
}

bool VlcRun::Shown(const std::string& text) const {
  return std::find(error_dialogs.begin(), error_dialogs.end(), text) != error_dialogs.end();
}

VlcRun PlayWithVlc(const VlcPlay& play) {
  Watch watch;
  watch.answers = play.login_answers;
  libvlc_instance_t* vlc = NewInstance(play);
  // A failed instance yields a default run: not ended, not failed, empty log.
  if (!vlc) return {};
  libvlc_log_set(vlc, OnLog, &watch);
  const libvlc_dialog_cbs dialogs = {OnError, OnLogin, nullptr, nullptr, OnCancel, nullptr};
  if (play.with_dialogs) libvlc_dialog_set_callbacks(vlc, &dialogs, &watch);
  libvlc_media_t* media = libvlc_media_new_location(vlc, play.mrl.c_str());
  for (const std::string& option : play.media_options) libvlc_media_add_option(media, option.c_str());
  libvlc_media_player_t* player = libvlc_media_player_new_from_media(media);
  // The player holds its own reference, so the media can be released here.
  libvlc_media_release(media);
  libvlc_event_manager_t* events = libvlc_media_player_event_manager(player);
  for (const libvlc_event_e type :
       {libvlc_MediaPlayerEndReached, libvlc_MediaPlayerEncounteredError, libvlc_MediaPlayerLengthChanged})
    libvlc_event_attach(events, type, OnEvent, &watch);
  libvlc_media_player_play(player);
  {
    std::unique_lock hold(watch.lock);
    // The predicate also covers an event that arrived before the wait began.
    watch.changed.wait_for(hold, kDeadline, [&] { return watch.done; });
  }
  libvlc_media_player_stop(player);
  libvlc_media_player_release(player);
  // The log callback is removed before the instance goes and before watch, which every callback
  // points at, leaves scope.
  libvlc_log_unset(vlc);
  libvlc_release(vlc);
  return std::move(watch.run);
}

}  // namespace qel_test
