// What is open: the one list of the scopes and owners that must be undone
// when a run ends early.
//
// Running out of memory ends the run where it happens (common/Memory.h):
// nothing unwinds, so no destructor and no ScopeExit runs. Whatever must
// still be undone on that way out (a load that is half done, a file that must
// be closed to be deleted, the run's own clean-up) links an OpenScope into
// this list when it is made and out again when it ends. The out-of-memory
// handler then undoes what is open, innermost first, and needs to know
// nothing of the run. The list lives in the scopes themselves: linking in
// and out allocates nothing.
//
// Which scope a clean-up takes:
//   ScopeExit (common/Owner.h)  runs when its scope ends, and not when memory
//                               runs out: for what ending the process undoes
//                               anyway (the error mode of a probe);
//   CleanUpScope                runs once, when its scope ends or when memory
//                               runs out, whichever comes first: the run's
//                               own clean-up (files, temporary file, window);
//   UndoScope                   runs only when memory runs out while it is
//                               open: for what the scope's normal way out
//                               does itself, and reports on (closing the
//                               temporary file, whose failure is an error).
#pragma once

#include <utility>

// One entry of the list; a member of (or a base for) what it undoes.
class OpenScope {
 public:
  using UndoFunction = void (*)(void* owner);
  // Links in as the innermost open scope; undoing it calls undo(owner).
  OpenScope(UndoFunction undo, void* owner) noexcept;
  // Links out, wherever it stands; nothing when it was undone already.
  ~OpenScope();
  OpenScope(const OpenScope&) = delete;
  OpenScope& operator=(const OpenScope&) = delete;

 private:
  friend void UndoOpenScopes();
  UndoFunction undo_;
  void* owner_;
  OpenScope* outer_;  // the one that was innermost before this one
};

// Undoes every open scope, innermost first. Each is linked out before it is
// undone, so it is undone once, even if undoing it runs out of memory again.
void UndoOpenScopes();

// A clean-up that runs once: when its scope ends, or before that when the
// open scopes are undone.
template <typename Function>
class CleanUpScope {
 public:
  explicit CleanUpScope(Function function) : function_(std::move(function)) {}
  ~CleanUpScope() { Run(); }
  CleanUpScope(const CleanUpScope&) = delete;
  CleanUpScope& operator=(const CleanUpScope&) = delete;

 private:
  void Run() {
    if (!pending_) return;
    pending_ = false;
    function_();
  }
  static void Undo(void* self) { static_cast<CleanUpScope*>(self)->Run(); }

  Function function_;
  bool pending_ = true;
  // Last: linked in once the rest is made, linked out after Run.
  OpenScope open_{&Undo, this};
};

// An undo that runs only if the open scopes are undone while it is open: for
// what the scope's normal way out does otherwise (and reports on).
template <typename Function>
class UndoScope {
 public:
  explicit UndoScope(Function function) : function_(std::move(function)) {}
  UndoScope(const UndoScope&) = delete;
  UndoScope& operator=(const UndoScope&) = delete;

 private:
  static void Undo(void* self) { static_cast<UndoScope*>(self)->function_(); }

  Function function_;
  OpenScope open_{&Undo, this};
};
