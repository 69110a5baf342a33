#include "quill/func/rt/sandbox.hpp"

#include "util/log/log.hpp"

#include <fmt/format.h>

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace tarn::quill::detail {

namespace {

constexpr std::string_view kLogTarget = "quill::func::rt::sandbox";

// Lua instructions between two readings of the clock, where no timer watches (a reading costs about as much
// as a few instructions).
constexpr int kHookInstructions = 1000;

bool past_deadline(const Sandbox& sandbox) {
  if (sandbox.deadline_passed != 0) return true;
  return !sandbox.timer_watches && std::chrono::steady_clock::now() >= sandbox.deadline;
}

void count_hook(lua_State* L, lua_Debug*) {
  if (past_deadline(sandbox_of(L))) raise_time_limit(L, 0);
}

// From here on the checks read the flag, and the next instruction of `L` raises the time-limit error.
void mark_deadline_passed(lua_State* L, Sandbox& sandbox) {
  sandbox.deadline_passed = 1;
  lua_sethook(L, count_hook, LUA_MASKCOUNT, 1);
}

// The innermost watch of the thread. The timer's signal handler reads it, so it is a plain pointer without
// dynamic initialisation (static TLS, which a handler may read).
constinit thread_local DeadlineWatch* current_watch = nullptr;

// Runs on the watching thread, between any two of its instructions: Lua's own hook setter is made to be
// called so (lua.c stops a script on SIGINT the same way).
void on_deadline_signal(int) {
  DeadlineWatch* watch = current_watch;
  if (watch == nullptr) return;  // the watch ended as the timer fired
  // A signal of an outer watch's deadline can come as an inner watch starts; the inner one's end arms the
  // timer for the outer deadline again. (The monotonic clock's reading is safe in a handler.)
  if (std::chrono::steady_clock::now() < watch->sandbox().deadline) return;
  mark_deadline_passed(watch->state(), watch->sandbox());
}

// glibc keeps the first real-time signals for itself; SIGRTMIN is the first one left to programs.
int deadline_signal() { return SIGRTMIN; }

bool install_deadline_handler() {
  struct sigaction action {};
  action.sa_handler = on_deadline_signal;
  action.sa_flags = SA_RESTART;  // a blocking call the signal meets goes on; the next instruction stops
  sigemptyset(&action.sa_mask);
  return sigaction(deadline_signal(), &action, nullptr) == 0;
}

// The thread's timer, made on the thread's first watch and deleted when the thread ends. `ready` is false
// where none can be had (the process's limit of timers or pending signals), and the watch falls back to the
// count hook.
class ThreadTimer {
 public:
  ThreadTimer() {
    static const bool handler_installed = install_deadline_handler();
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = deadline_signal();
    event._sigev_un._tid = ::gettid();
    ready_ = handler_installed && ::timer_create(CLOCK_MONOTONIC, &event, &id_) == 0;
  }
  ~ThreadTimer() {
    if (ready_) ::timer_delete(id_);
  }
  ThreadTimer(const ThreadTimer&) = delete;
  ThreadTimer& operator=(const ThreadTimer&) = delete;

  // Fires once at `at` (at once when `at` has passed): steady_clock is CLOCK_MONOTONIC.
  bool arm(std::chrono::steady_clock::time_point at) {
    if (!ready_) return false;
    auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    itimerspec spec{};
    spec.it_value.tv_sec = static_cast<time_t>(since / 1'000'000'000);
    spec.it_value.tv_nsec = static_cast<long>(since % 1'000'000'000);
    if (spec.it_value.tv_sec <= 0 && spec.it_value.tv_nsec <= 0) spec.it_value.tv_nsec = 1;  // zero disarms
    return ::timer_settime(id_, TIMER_ABSTIME, &spec, nullptr) == 0;
  }
  void disarm() {
    itimerspec off{};
    if (ready_) ::timer_settime(id_, 0, &off, nullptr);
  }

 private:
  timer_t id_{};
  bool ready_ = false;
};

ThreadTimer& thread_timer() {
  thread_local ThreadTimer timer;
  return timer;
}

// The library function a sandboxed form stands in front of (upvalue 1), called in the same frame so that
// its argument errors name the function as the template called it; the deadline is checked first.
int call_original(lua_State* L) {
  check_deadline(L);
  return lua_tocfunction(L, lua_upvalueindex(1))(L);
}

// `load`, for text chunks only: a binary chunk is bytecode, which the virtual machine runs unchecked (a
// patched constant index reads outside the constant table). The mode argument is forced to "t"; an absent
// environment argument stays absent (an explicit nil would mean "no _ENV").
int load_text_only(lua_State* L) {
  if (lua_gettop(L) == 0) return call_original(L);  // fails: nothing to load
  if (lua_gettop(L) < 3) lua_settop(L, 3);
  lua_pushliteral(L, "t");
  lua_replace(L, 3);
  return call_original(L);
}

// `print`: its arguments, converted as print converts them and separated by tabs, as one debug line of the
// log (never on the console, which belongs to the stop loop).
int print_to_log(lua_State* L) {
  int n = lua_gettop(L);
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  for (int i = 1; i <= n; ++i) {
    if (i > 1) luaL_addchar(&b, '\t');
    luaL_tolstring(L, i, nullptr);
    luaL_addvalue(&b);
  }
  luaL_pushresult(&b);
  std::size_t len = 0;
  const char* text = lua_tolstring(L, -1, &len);
  try {
    TARN_DEBUG(kLogTarget, "{}", std::string_view(text, len));
  } catch (...) {
    // A line that cannot be logged (out of memory) does not fail the page.
  }
  return 0;
}

// `setmetatable`, refusing a metatable with a `__gc` field (see the header).
int setmetatable_without_finalizer(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  if (lua_type(L, 2) == LUA_TTABLE) refuse_finalizer(L, 2);
  return call_original(L);
}

// The message handler `xpcall` gets in place of the template's (upvalue 1). A handler runs where the error
// was raised, before the stack unwinds; for the time-limit error that is inside the instruction hook, where
// Lua turns hooks off, so the template's handler could loop unchecked. Once the deadline has passed the
// error object is passed on unchanged, without the template's handler.
int guarded_message_handler(lua_State* L) {
  if (sandbox_of(L).timed_out) {
    lua_settop(L, 1);
    return 1;
  }
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, 1);
  return 1;
}

int xpcall_guarded(lua_State* L) {
  if (lua_type(L, 2) == LUA_TFUNCTION) {  // anything else is left to the library, which rejects it
    lua_pushvalue(L, 2);
    lua_pushcclosure(L, guarded_message_handler, 1);
    lua_replace(L, 2);
  }
  return call_original(L);
}

// `string.rep` of an empty text (and separator): the library's copy loop would spin n times for nothing.
int rep_bounded(lua_State* L) {
  std::size_t len = 0, sep_len = 0;
  luaL_checklstring(L, 1, &len);
  luaL_checkinteger(L, 2);
  luaL_optlstring(L, 3, "", &sep_len);
  if (len + sep_len == 0) {
    lua_pushliteral(L, "");
    return 1;
  }
  return call_original(L);
}

// The comparator `table.sort` calls in place of the template's (upvalue 1, or nil for "<"): the sort's loops
// run in C and call it for every comparison, so it is where the deadline is checked.
int bounded_compare(lua_State* L) {
  StepBudget(sandbox_of(L)).step(L);
  if (lua_isnil(L, lua_upvalueindex(1))) {
    lua_pushboolean(L, lua_compare(L, 1, 2, LUA_OPLT));
    return 1;
  }
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, 1);
  return 1;
}

int sort_bounded(lua_State* L) {
  int comparator = lua_type(L, 2);
  // Any other comparator is left to the library, which rejects it.
  if (comparator == LUA_TNONE || comparator == LUA_TNIL || comparator == LUA_TFUNCTION) {
    lua_settop(L, 2);
    lua_pushvalue(L, 2);
    lua_pushcclosure(L, bounded_compare, 1);
    lua_replace(L, 2);
  }
  return call_original(L);
}

// Replaces field `name` of the table on top with `fn`, given the original function as its upvalue.
void wrap_field(lua_State* L, const char* name, lua_CFunction fn) {
  lua_getfield(L, -1, name);
  lua_pushcclosure(L, fn, 1);
  lua_setfield(L, -2, name);
}

// Puts every C function of the table on top that has no upvalues (the library's own, and the bounded forms
// above) behind `call_original`; the sandboxed forms that are closures already call it.
void check_deadline_on_entry(lua_State* L) {
  lua_pushnil(L);
  while (lua_next(L, -2) != 0) {
    bool light = lua_iscfunction(L, -1) && lua_getupvalue(L, -1, 1) == nullptr;
    if (!light) {
      if (lua_iscfunction(L, -1)) lua_pop(L, 1);  // the upvalue lua_getupvalue pushed
      lua_pop(L, 1);
      continue;
    }
    lua_pushcclosure(L, call_original, 1);
    lua_pushvalue(L, -2);  // the key
    lua_insert(L, -2);
    lua_rawset(L, -4);  // an existing field: the traversal goes on
  }
}

void set_field(lua_State* L, const char* name, lua_CFunction fn) {
  if (fn == nullptr) {
    lua_pushnil(L);
  } else {
    lua_pushcfunction(L, fn);
  }
  lua_setfield(L, -2, name);
}

}  // namespace

void* Sandbox::allocate(void* ud, void* ptr, std::size_t osize, std::size_t nsize) {
  auto* self = static_cast<Sandbox*>(ud);
  std::size_t old = ptr ? osize : 0;  // without a block, `osize` names the kind of object
  if (nsize == 0) {
    if (ptr != nullptr) self->arena.release(ptr, old);
    self->memory_used -= old;
    return nullptr;
  }
  if (self->memory_limit != 0 && nsize > old && self->memory_used + (nsize - old) > self->memory_limit) {
    return nullptr;
  }
  // What the arena holds beyond the live blocks is its free lists; twice the cap leaves them room for any
  // honest page and stops a template that churns blocks of many sizes.
  std::size_t footprint_limit = self->memory_limit > SIZE_MAX / 2 ? 0 : 2 * self->memory_limit;
  void* p = ptr ? self->arena.resize(ptr, old, nsize, footprint_limit) : self->arena.allocate(nsize, footprint_limit);
  if (p == nullptr) return nullptr;
  self->memory_used = self->memory_used - old + nsize;
  return p;
}

std::string Sandbox::time_limit_message() const {
  return fmt::format("the render ran past its time limit of {} ms", limits.time.count());
}

lua_State* new_sandboxed_state(Sandbox& sandbox) { return lua_newstate(&Sandbox::allocate, &sandbox); }

DeadlineWatch::DeadlineWatch(lua_State* L, Sandbox& sandbox)
    : L_(L), sandbox_(sandbox), outer_(current_watch), was_timer_watched_(sandbox.timer_watches) {
  // The handler finds this watch before the timer is armed: a deadline that passes as it is armed fires
  // at once, and a signal that found no watch would be lost, with no further one to come.
  current_watch = this;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  bool timed = thread_timer().arm(sandbox.deadline);
  if (!timed && lua_gethook(L) == nullptr) lua_sethook(L, count_hook, LUA_MASKCOUNT, kHookInstructions);
  sandbox.timer_watches = timed;
  // A render that starts past its deadline (its runtime was made long before) fails at its first
  // instruction, not a signal's delivery later.
  if (std::chrono::steady_clock::now() >= sandbox.deadline) mark_deadline_passed(L, sandbox);
}

DeadlineWatch::~DeadlineWatch() {
  // The handler stops reading this watch before the timer moves on, so a late signal touches nothing.
  current_watch = outer_;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (outer_ != nullptr && outer_->sandbox().timer_watches) {
    thread_timer().arm(outer_->sandbox().deadline);
  } else {
    thread_timer().disarm();
  }
  sandbox_.timer_watches = was_timer_watched_;
  // A hook set here stays: past the deadline every further instruction of the state raises again.
}

Sandbox& sandbox_of(lua_State* L) {
  void* ud = nullptr;
  lua_getallocf(L, &ud);
  return *static_cast<Sandbox*>(ud);
}

void raise_time_limit(lua_State* L, int level) {
  Sandbox& sandbox = sandbox_of(L);
  sandbox.timed_out = true;
  mark_deadline_passed(L, sandbox);
  luaL_where(L, level);
  std::string message = sandbox.time_limit_message();
  lua_pushlstring(L, message.data(), message.size());
  lua_concat(L, 2);
  lua_error(L);
  std::abort();  // lua_error does not return
}

void check_deadline(lua_State* L) {
  if (past_deadline(sandbox_of(L))) raise_time_limit(L, 1);
}

void StepBudget::check(lua_State* L) {
  sandbox_->steps = 0;
  check_deadline(L);
}

void refuse_finalizer(lua_State* L, int index) {
  index = lua_absindex(L, index);
  lua_pushliteral(L, "__gc");
  bool has_gc = lua_rawget(L, index) != LUA_TNIL;
  lua_pop(L, 1);
  if (has_gc) luaL_error(L, "a metatable with a __gc field cannot be set in a template");
}

void open_sandboxed_libraries(lua_State* L) {
  luaL_requiref(L, "_G", luaopen_base, 1);
  luaL_requiref(L, LUA_TABLIBNAME, luaopen_table, 1);
  luaL_requiref(L, LUA_STRLIBNAME, luaopen_string, 1);
  lua_settop(L, 0);

  lua_pushglobaltable(L);
  set_field(L, "dofile", nullptr);
  set_field(L, "loadfile", nullptr);
  set_field(L, "print", print_to_log);
  wrap_field(L, "load", load_text_only);
  wrap_field(L, "setmetatable", setmetatable_without_finalizer);
  wrap_field(L, "xpcall", xpcall_guarded);
  lua_pop(L, 1);

  lua_getglobal(L, LUA_STRLIBNAME);
  set_field(L, "dump", nullptr);
  set_field(L, "find", string_find);
  set_field(L, "match", string_match);
  set_field(L, "gmatch", string_gmatch);
  set_field(L, "gsub", string_gsub);
  wrap_field(L, "rep", rep_bounded);
  lua_pop(L, 1);

  lua_getglobal(L, LUA_TABLIBNAME);
  set_field(L, "insert", table_insert);
  set_field(L, "remove", table_remove);
  set_field(L, "move", table_move);
  wrap_field(L, "sort", sort_bounded);
  check_deadline_on_entry(L);
  lua_pop(L, 1);

  lua_getglobal(L, LUA_STRLIBNAME);
  check_deadline_on_entry(L);
  lua_pop(L, 1);
  lua_pushglobaltable(L);
  check_deadline_on_entry(L);
  lua_pop(L, 1);
}

}  // namespace tarn::quill::detail
