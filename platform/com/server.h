// What an in-process server library builds its exports from: the count of
// its live objects and locks (DllCanUnloadNow), and a class factory.
#pragma once

#include <atomic>
#include <new>

#include "platform/com/interfaces.h"

namespace platform::com {

// One per library: its objects and server locks.
class ModuleCounter {
 public:
  void objectCreated() { ++objects_; }
  void objectDestroyed() { --objects_; }
  void lock() { ++locks_; }
  void unlock() { --locks_; }
  long objects() const { return objects_; }
  long locks() const { return locks_; }
  // DllCanUnloadNow: S_OK when no object and no lock is live.
  HRESULT canUnloadNow() const { return objects_ == 0 && locks_ == 0 ? S_OK : S_FALSE; }

 private:
  std::atomic<long> objects_{0};
  std::atomic<long> locks_{0};
};

// A reference-counted object that counts itself in its library's counter.
// Derived classes give QueryInterface.
class CountedObject {
 public:
  explicit CountedObject(ModuleCounter& module) : module_(module) { module_.objectCreated(); }
  virtual ~CountedObject() { module_.objectDestroyed(); }
  CountedObject(const CountedObject&) = delete;
  CountedObject& operator=(const CountedObject&) = delete;

 protected:
  ULONG addRef() { return static_cast<ULONG>(++refs_); }
  ULONG release() {
    return release([] {});
  }
  // Runs `beforeDelete` when the last reference goes, before the object is
  // deleted (while the derived object still stands).
  template <typename Fn>
  ULONG release(Fn beforeDelete) {
    long left = --refs_;
    if (left == 0) {
      beforeDelete();
      delete this;
    }
    return static_cast<ULONG>(left);
  }
  ModuleCounter& module() { return module_; }

 private:
  ModuleCounter& module_;
  std::atomic<long> refs_{1};
};

// The factory of one class T, made as T(ModuleCounter&). Aggregation is not
// supported (CLASS_E_NOAGGREGATION).
template <typename T>
class ClassFactory final : public CountedObject, public IClassFactory {
 public:
  explicit ClassFactory(ModuleCounter& module) : CountedObject(module) {}
  HRESULT QueryInterface(const IID& iid, void** out) override {
    return answerQuery(static_cast<IClassFactory*>(this), IID_IClassFactory, iid, out);
  }
  ULONG AddRef() override { return addRef(); }
  ULONG Release() override { return release(); }
  HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    T* object = new (std::nothrow) T(module());
    if (!object) return E_OUTOFMEMORY;
    HRESULT h = object->QueryInterface(iid, out);
    object->Release();  // the caller's reference, if any, keeps it
    return h;
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock) module().lock();
    else module().unlock();
    return S_OK;
  }
};

}  // namespace platform::com
