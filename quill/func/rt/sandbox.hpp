// The sandbox of a render's Lua state (internal to the engine; runtime.cpp is its user).
//
// A template is code from a folder the operator picks, and the public not-found page renders on every unknown
// path, so its Lua state must cost one failed page at worst:
//  - the base, table and string libraries, less what reaches the disk, the console or the virtual machine:
//    no `dofile`, `loadfile` or `string.dump`; `load` takes text chunks only; `print` writes to the log at
//    debug level;
//  - a memory cap (the allocator below, over the arena of arena.hpp);
//  - a wall-clock deadline, checked by an instruction hook, on entry to every library function (and, in
//    runtime.cpp, to every registered helper and to ctx's `__add`), and by every library loop that runs in C
//    without Lua instructions for a count a template chooses: pattern matching (pattern.cpp, which
//    backtracks polynomially), `table.insert`, `table.remove`, `table.move` (table.cpp) and `table.sort`;
//    `string.rep` of an empty text returns at once. The entry check is there because one call can spend
//    long in C (a large chunk to `load`, a long `string.packsize` format, a `table.concat` whose `__index` is
//    a library function, a helper that waits on a worker) while the hook counts it as one instruction: a
//    loop of such calls would run a thousand of them past the deadline. Once the deadline has passed, every
//    further instruction raises again, so a `pcall` cannot catch the error for good, and no message handler
//    of `xpcall` runs (the time-limit error is raised inside the hook, where Lua turns hooks off);
//  - the watch over the deadline (`DeadlineWatch`) while template code runs: a timer of the thread signals
//    it at the deadline, and the signal sets the hook and marks the deadline passed, which the entry checks
//    read instead of the clock. So a render that keeps its time pays nothing per instruction: Lua runs every
//    instruction through its hook check whenever a hook is set. A watch that starts past the deadline (which
//    counts from the runtime's creation) sets the hook itself. Where the thread has no timer, the hook is
//    set for the whole watch and reads the clock every thousand instructions instead;
//  - no finalizers: a `__gc` metamethod runs with hooks off, where no deadline can stop it (also inside
//    lua_close), so a metatable with a `__gc` field is refused.
// Everything here runs on the thread that owns the state.
#pragma once

#include "quill/func/rt/arena.hpp"
#include "quill/func/rt/limits.hpp"

#include <lua.hpp>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tarn::quill::detail {

struct Sandbox {
  RenderLimits limits;
  std::size_t memory_limit = 0;  // bytes, 0 = none (the runtime's set_memory_limit)
  std::size_t memory_used = 0;
  std::chrono::steady_clock::time_point deadline;
  bool timed_out = false;   // the deadline passed while Lua or a bounded loop ran
  std::uint32_t steps = 0;  // steps of bounded C loops since the last clock reading
  // While a timer watches the deadline, its signal sets `deadline_passed`, and the checks read that flag
  // instead of the clock.
  bool timer_watches = false;
  volatile std::sig_atomic_t deadline_passed = 0;

  explicit Sandbox(const RenderLimits& l)
      : limits(l), memory_limit(l.memory_bytes), deadline(std::chrono::steady_clock::now() + l.time) {}

  RenderArena arena;  // the state's memory; outlives the state, which the runtime closes first

  // The lua_Alloc of the state: the arena's blocks under the cap.
  static void* allocate(void* ud, void* ptr, std::size_t osize, std::size_t nsize);

  // "the render ran past its time limit of N ms"
  std::string time_limit_message() const;
};

// A new Lua state on `sandbox`'s allocator; nullptr when out of memory. No hook is set: template code runs
// under a `DeadlineWatch`.
lua_State* new_sandboxed_state(Sandbox& sandbox);

// Watches the deadline of `L` while it lives, on the thread that makes it (see the header comment). Watches
// on one thread nest; each must end on the thread that made it, before its state closes.
class DeadlineWatch {
 public:
  DeadlineWatch(lua_State* L, Sandbox& sandbox);
  ~DeadlineWatch();
  DeadlineWatch(const DeadlineWatch&) = delete;
  DeadlineWatch& operator=(const DeadlineWatch&) = delete;

  lua_State* state() const { return L_; }
  Sandbox& sandbox() const { return sandbox_; }

 private:
  lua_State* L_;
  Sandbox& sandbox_;
  DeadlineWatch* outer_;    // the watch this one interrupts on the thread, resumed when this one ends
  bool was_timer_watched_;  // the sandbox's `timer_watches` before this watch
};

// The sandbox of a state made by new_sandboxed_state.
Sandbox& sandbox_of(lua_State* L);

// Opens the base, table and string libraries as globals and puts the sandbox's forms in place. Raises Lua
// errors (out of memory): call it inside a protected call.
void open_sandboxed_libraries(lua_State* L);

// Raises the time-limit error (a run-time error naming the position of the function `level` levels up)
// and makes every further instruction raise it again.
[[noreturn]] void raise_time_limit(lua_State* L, int level);

// Raises the time-limit error (naming the caller's position) once the deadline has passed.
void check_deadline(lua_State* L);

// Counts the steps of a loop in C and reads the clock every few thousand of them; raises the time-limit error
// once the deadline has passed.
class StepBudget {
 public:
  explicit StepBudget(Sandbox& sandbox) : sandbox_(&sandbox) {}
  void step(lua_State* L) {
    if (++sandbox_->steps >= kStepsPerCheck) check(L);
  }

 private:
  static constexpr std::uint32_t kStepsPerCheck = 4096;
  void check(lua_State* L);
  Sandbox* sandbox_;
};

// Raises a run-time error when the table at `index` (a metatable about to be set) has a `__gc` field.
void refuse_finalizer(lua_State* L, int index);

// The bounded pattern functions (pattern.cpp), with the behaviour of the string library's.
int string_find(lua_State* L);
int string_match(lua_State* L);
int string_gmatch(lua_State* L);
int string_gsub(lua_State* L);

// The bounded table loops (table.cpp), with the behaviour of the table library's.
int table_insert(lua_State* L);
int table_remove(lua_State* L);
int table_move(lua_State* L);

}  // namespace tarn::quill::detail
