// A seam: a point in a task's steps where a test runs code of its own (holds the task there, or runs a
// rival step meanwhile) and so forces an order of events that would otherwise be left to the machine's
// speed. Nothing is installed outside tests; a call then costs one uncontended lock.
//
// Thread contract: any thread may call a seam while another installs or removes its hook. A call takes a
// shared reference to the hook under the lock and runs it outside the lock, on the calling thread: a hook
// removed meanwhile stays whole until the calls already in it have returned, and no call begins in it after
// its removal. A hook called from several threads must itself be safe for them, and whatever it refers to
// by reference must outlive the calls it may still be in when it is removed.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace tarn {

template <class... Args>
class Seam {
 public:
  using Hook = std::function<void(Args...)>;

  // The hook installed for the life of this object, and removed on any exit from the scope that holds it
  // (a failed assertion's early return too), so that no later call reaches a hook whose test has ended.
  class [[nodiscard]] Installed {
   public:
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;
    ~Installed() { seam_.replace(nullptr); }

   private:
    friend class Seam;
    Installed(Seam& seam, Hook hook) : seam_(seam) { seam_.replace(std::make_shared<const Hook>(std::move(hook))); }
    Seam& seam_;
  };

  Installed install(Hook hook) { return Installed(*this, std::move(hook)); }

  // Runs the installed hook, if there is one.
  void operator()(Args... args) const {
    std::shared_ptr<const Hook> hook;
    {
      std::lock_guard guard(lock_);
      hook = hook_;
    }
    if (hook) (*hook)(args...);
  }

 private:
  void replace(std::shared_ptr<const Hook> hook) {
    {
      std::lock_guard guard(lock_);
      hook_.swap(hook);
    }
    // The hook replaced is freed here, unless a call is still in it: outside the lock, since the
    // destructors of what it holds may call the seam.
  }

  mutable std::mutex lock_;
  std::shared_ptr<const Hook> hook_;
};

}  // namespace tarn
