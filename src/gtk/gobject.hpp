// Ownership of GLib reference-counted objects that outlive one scope (class
// members, objects handed between callbacks). Within a scope, g_autoptr.
#pragma once

#include <glib-object.h>

#include <memory>

namespace kelvara_vort::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// Holds one reference of a GObject and drops it when destroyed.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already owns (a new object, a *_ref()).
template <class T>
GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}

}  // namespace kelvara_vort::gtk
