#pragma once
// The key derivations under way and done, so that checks of files that
// share one take turns: at most one derivation of each at a time, the
// others of its files wait for it and then derive nothing. A derivation
// stays done while a filter that holds its master key is kept here.
#include <condition_variable>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "com/com_ref.h"
#include "contracts/filter_interfaces.h"

class Derivations {
 public:
  // Waits while another check derives `id`, saying so in `waited`; true
  // when the caller is to derive it and then call Done.
  bool Take(const std::string& id, bool& waited);
  // With the filter that holds the master key, or none when the check gave
  // no verdict, which leaves `id` for the next to take.
  void Done(const std::string& id, ComRef<IBaseFilter> holder);
  bool IsDone(const std::string& id);

 private:
  std::mutex lock_;
  std::condition_variable finished_;
  std::set<std::string> under_way_;
  std::list<std::pair<std::string, ComRef<IBaseFilter>>> done_;  // the oldest first
};
