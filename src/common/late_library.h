#pragma once
// A system library opened at its first use rather than with the executable: a start then does
// not wait for it and for all it brings. Its user lists the functions it calls and binds them
// once; the library stays open for the life of the process.
#include <dlfcn.h>

namespace kivo {

// Nothing when the library cannot be opened.
inline void* open_late_library(const char* name) { return dlopen(name, RTLD_NOW | RTLD_LOCAL); }

// The function named `symbol` into `f`, of the type its header declares; false when the library
// lacks it.
template <class Function>
bool bind_late_function(void* library, Function*& f, const char* symbol) {
  f = reinterpret_cast<Function*>(dlsym(library, symbol));
  return f != nullptr;
}

// The table of a library's functions, filled once by `bind(library, table)` (true when every
// function was found); nothing when the library cannot be opened or lacks one.
template <class Table, class Bind>
const Table* load_late_library(const char* name, Bind bind) {
  void* library = open_late_library(name);
  if (!library) return nullptr;
  static Table table;
  return bind(library, table) ? &table : nullptr;
}

}  // namespace kivo
