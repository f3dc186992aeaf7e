#include "common/OpenScopes.h"

namespace {

// The innermost open scope; each links to the one opened before it. A
// process-wide list, because the out-of-memory handler that walks it is
// called from any allocation and is given nothing.
OpenScope* innermost = nullptr;

// The one place that names the list's address: in the 32-bit loader every
// instruction that names a global's address costs an entry in the
// executable's relocations.
__attribute__((noinline)) OpenScope** Innermost() { return &innermost; }

}  // namespace

OpenScope::OpenScope(UndoFunction undo, void* owner) noexcept : undo_(undo), owner_(owner) {
  OpenScope** list = Innermost();
  outer_ = *list;
  *list = this;
}

OpenScope::~OpenScope() {
  // Scopes end in the reverse order of their making, so this is almost
  // always the innermost; the walk covers any other order too.
  for (OpenScope** link = Innermost(); *link; link = &(*link)->outer_) {
    if (*link == this) {
      *link = outer_;
      return;
    }
  }
}

void UndoOpenScopes() {
  OpenScope** list = Innermost();
  while (OpenScope* scope = *list) {
    *list = scope->outer_;
    scope->undo_(scope->owner_);
  }
}
