#pragma once
// VLC as cvlc runs it with dummy outputs, through libvlc in the test's own
// process: one address played to its end or its error, its decoded audio
// written to a file, with what VLC logged at full verbosity and the dialogs
// it showed.
#include <cstdint>
#include <string>
#include <vector>

namespace qel_test {

struct VlcPlay {
  std::string mrl;
  std::string audio_file;                       // where the decoded audio goes
  std::vector<std::string> media_options = {};  // ":start-time=1"
  // With dialogs, the keys typed into each login dialog in turn, and past
  // them a cancel; without, VLC tells its errors in its log.
  bool with_dialogs = false;
  std::vector<std::string> login_answers = {};
};

struct VlcRun {
  bool ended = false;                                // at the end of the stream
  bool failed = false;                               // the player's error
  bool finished() const { return ended || failed; }  // else stopped at the deadline
  std::int64_t length_ms = 0;
  std::vector<std::string> log;
  std::vector<std::string> error_dialogs;
  int login_dialogs = 0;

  bool Logged(const std::string& text) const;
  bool Shown(const std::string& text) const;
};

// Plays `play` with the VLC module from the folder VLC_PLUGIN_PATH names.
VlcRun PlayWithVlc(const VlcPlay& play);

}  // namespace qel_test
