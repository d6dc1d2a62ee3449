// Handles of objects in the machine's object table.
#pragma once

#include <memory>

#include "win32/handle.h"
#include "win32/named_objects.h"

namespace jov::win32 {

class NamedHandle : public HandleObject {
 public:
  explicit NamedHandle(named::Object object) : object_(std::move(object)) {}
  const named::Object* Waitable() const override { return &object_; }
  const named::Object& object() const { return object_; }

 private:
  named::Object object_;
};

// A handle for a created or opened object: null with the mapped error when the status is an error;
// otherwise the last error is ERROR_ALREADY_EXISTS for an object that existed, else ERROR_SUCCESS.
HANDLE HandleFor(NTSTATUS status, named::Object object);

// The table object of a handle of the given kind, or null with ERROR_INVALID_HANDLE.
std::shared_ptr<NamedHandle> NamedHandleOf(HANDLE handle, named::Kind kind);

}  // namespace jov::win32
