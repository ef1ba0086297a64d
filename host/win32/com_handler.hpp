#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <utility>

#include <wrl/client.h>

#include "WebView2.h"

// Our own small COM objects for WebView2's completion and event handlers (mingw has no WRL
// Callback): one template over the handler interface, its Invoke forwarded to a function.
namespace velmora::host::win32 {

template <class Method>
struct InvokeOf;
template <class Interface, class... Args>
struct InvokeOf<HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> {
  using Function = std::function<HRESULT(Args...)>;

  class Handler final : public Interface {
   public:
    Handler(const IID& iid, Function fn) : iid_(iid), fn_(std::move(fn)) {}
    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
      if (out == nullptr) return E_POINTER;
      if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
        *out = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
      }
      *out = nullptr;
      return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
      const ULONG left = --refs_;
      if (left == 0) delete this;
      return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

   private:
    ~Handler() = default;
    const IID& iid_;
    Function fn_;
    std::atomic<ULONG> refs_{1};
  };
};

template <class T>
using ComPtr = Microsoft::WRL::ComPtr<T>;

// Another interface of a COM object by its IID (mingw cannot name WebView2's IIDs through
// __uuidof, which ComPtr::As needs); empty when the object does not have it.
template <class T>
ComPtr<T> query(IUnknown* from, const IID& iid) {
  ComPtr<T> out;
  if (from != nullptr) from->QueryInterface(iid, reinterpret_cast<void**>(out.GetAddressOf()));
  return out;
}

// A new handler object; the returned pointer holds its only reference.
template <class Interface, class Fn>
ComPtr<Interface> make_handler(const IID& iid, Fn&& fn) {
  using Traits = InvokeOf<decltype(&Interface::Invoke)>;
  ComPtr<Interface> handler;
  handler.Attach(new
                 typename Traits::Handler(iid, typename Traits::Function(std::forward<Fn>(fn))));
  return handler;
}

}  // namespace velmora::host::win32
