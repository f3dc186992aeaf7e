// Names the ANSI code page cannot spell.
//
// The loader learns its own path and the temporary directory as ANSI text.
// A character that the code page lacks comes out as '?' or as a look-alike,
// and the name then opens nothing, or something else. Most volumes give such
// a file or folder a short name in plain ASCII as well, and the short form
// of the path names the same file: the system's wide calls find it. Where
// they do not exist (the 95 family, whose names are all ANSI anyway), or
// where no short form spells the name either, the ANSI text stays.
#pragma once

#include "common/ByteString.h"
#include "common/Owner.h"
#include "common/Win32.h"

// A NUL-terminated wide text on the loader's heap; null when the wide call
// failed.
using WideText = UniqueHeapBlock<win::WCHAR>;

// The running executable's path as GetModuleFileNameW gives it, complete.
WideText ReadWideModuleFileName();
// The variable's wide value; null when it is unset or empty, or the call
// fails.
WideText ReadWideEnvironmentVariable(const char* name);

// The ANSI reading of a name, or the short form of its wide reading when the
// ANSI one cannot name it: when the ANSI reading is empty (it did not fit)
// or the code page cannot spell the wide reading exactly. The short form is
// taken only when the code page spells it exactly in fewer than MAX_PATH
// bytes. A null wide reading leaves the ANSI one as it is.
ByteString SpellableForm(const ByteString& ansi, const win::WCHAR* wide);
