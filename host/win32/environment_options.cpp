/*
 * Builds the options object from which WebView2 learns of the app's own URI scheme.
 * make_environment_options returns an EnvironmentOptions that already holds one SchemeRegistration
 * for kAppScheme, with kAppOrigin as its allowed origin. WebView2 reaches it by querying for the
 * ICoreWebView2EnvironmentOptions4 interface and calling GetCustomSchemeRegistrations. Both
 * classes count their references through RefCounted and delete themselves at zero. Strings and
 * arrays handed out are fresh CoTaskMemAlloc blocks that the caller frees.
 */
#include "host/win32/environment_options.hpp"

#include <atomic>
#include <string>
#include <vector>

#include "host/page_bridge.hpp"
#include "platform/win32/wide.hpp"

namespace velmora::host::win32 {
namespace {

// A copy of `text` in memory the caller frees with CoTaskMemFree, as COM getters hand out.
HRESULT co_string(const std::wstring& text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  // Room for the terminator is included: with the two-byte wchar_t of Windows, "ab" takes (2 + 1)
  // * 2 = 6 bytes.
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::copy(text.c_str(), text.c_str() + text.size() + 1, *out);
  return S_OK;
}

// Reference counting shared by our two COM objects.
class RefCounted {
 protected:
  // Virtual because release() deletes through this base; the derived object's strings and vectors
  // would not be destroyed otherwise.
  virtual ~RefCounted() = default;
  ULONG add() { return ++refs_; }
  ULONG release() {
    // Kept in a local because refs_ is gone once the object has deleted itself.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  // Starts at 1 for the creator, who must take that reference over with ComPtr::Attach.
  std::atomic<ULONG> refs_{1};
};

// Describes one custom scheme: its name, the origins allowed to use it and two flags, both on
// unless a setter changes them. Setters copy what they are given, and getters hand out copies.
class SchemeRegistration final : public ICoreWebView2CustomSchemeRegistration, RefCounted {
 public:
  SchemeRegistration(std::wstring scheme, std::vector<std::wstring> origins)
      : scheme_(std::move(scheme)), origins_(std::move(origins)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) ||
        IsEqualIID(riid, IID_ICoreWebView2CustomSchemeRegistration)) {
      *out = static_cast<ICoreWebView2CustomSchemeRegistration*>(this);
      add();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return add(); }
  ULONG STDMETHODCALLTYPE Release() override { return release(); }

  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override {
    return co_string(scheme_, name);
  }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) override {
    if (value == nullptr) return E_POINTER;
    *value = secure_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL value) override {
    secure_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    if (count == nullptr || origins == nullptr) return E_POINTER;
    *count = 0;
    *origins = nullptr;
    // No origins is a success with count 0 and a null list, without an allocation.
    if (origins_.empty()) return S_OK;
    auto* list = static_cast<LPWSTR*>(::CoTaskMemAlloc(origins_.size() * sizeof(LPWSTR)));
    if (list == nullptr) return E_OUTOFMEMORY;
    for (std::size_t i = 0; i < origins_.size(); ++i) {
      if (FAILED(co_string(origins_[i], &list[i]))) {
        // Frees the strings already copied: if the third one fails, i is 2 and entries 0 and 1 are
        // released. The outputs still hold 0 and null, so the caller has nothing to free.
        for (std::size_t j = 0; j < i; ++j) ::CoTaskMemFree(list[j]);
        ::CoTaskMemFree(list);
        return E_OUTOFMEMORY;
      }
    }
    *count = static_cast<UINT32>(origins_.size());
    *origins = list;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32 count, LPCWSTR* origins) override {
    // Replaces the whole list, building a wstring from each pointer, so the caller's array is not
    // needed afterwards.
    origins_.assign(origins, origins + count);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override {
    if (value == nullptr) return E_POINTER;
    *value = authority_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL value) override {
    authority_ = value;
    return S_OK;
  }

 private:
  std::wstring scheme_;
  std::vector<std::wstring> origins_;
  BOOL secure_ = TRUE;
  BOOL authority_ = TRUE;
};

class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions,
                                 public ICoreWebView2EnvironmentOptions4,
                                 RefCounted {
 public:
  EnvironmentOptions() {
    const std::wstring origin = platform::win32::widen(kAppOrigin);
    ComPtr<ICoreWebView2CustomSchemeRegistration> scheme;
    // Attach takes over the reference the object is born with. Assigning the raw pointer would add
    // a second one, and the object would never be freed.
    scheme.Attach(new SchemeRegistration(platform::win32::widen(kAppScheme), {origin}));
    schemes_.push_back(std::move(scheme));
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    // Each of the two interface bases has its own address within the object, so the cast must
    // match the IID asked for. IUnknown gets the first base every time, since COM compares that
    // pointer to tell objects apart.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
    } else if (IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions4)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    // Reached only when an interface was found; the caller owns this reference and must release
    // it.
    add();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return add(); }
  ULONG STDMETHODCALLTYPE Release() override { return release(); }

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return co_string(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    // Null clears the setting, since a wstring must not be built from a null pointer.
    arguments_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
    return co_string(language_, value);
  }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    language_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return co_string(target_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    target_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (allow == nullptr) return E_POINTER;
    *allow = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
    // Accepts the value without storing it; the getter goes on reporting FALSE.
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
      UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) override {
    if (count == nullptr || registrations == nullptr) return E_POINTER;
    auto* list = static_cast<ICoreWebView2CustomSchemeRegistration**>(
        ::CoTaskMemAlloc(schemes_.size() * sizeof(ICoreWebView2CustomSchemeRegistration*)));
    if (list == nullptr) return E_OUTOFMEMORY;
    for (std::size_t i = 0; i < schemes_.size(); ++i) {
      // The array carries raw pointers, so each entry gets a reference of its own, which the
      // caller releases before freeing the array.
      list[i] = schemes_[i].Get();
      list[i]->AddRef();
    }
    *count = static_cast<UINT32>(schemes_.size());
    *registrations = list;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(
      UINT32 count, ICoreWebView2CustomSchemeRegistration** registrations) override {
    // Each ComPtr built from a raw pointer adds a reference, and the registrations held before are
    // released, the built-in one among them.
    schemes_.assign(registrations, registrations + count);
    return S_OK;
  }

 private:
  std::wstring arguments_;
  std::wstring language_;
  // The macro must expand to a wide string literal; the value stands until the setter replaces it.
  std::wstring target_ = VELMORA_WEBVIEW2_TARGET_VERSION;
  std::vector<ComPtr<ICoreWebView2CustomSchemeRegistration>> schemes_;
};

}  // namespace

ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options() {
  ComPtr<ICoreWebView2EnvironmentOptions> options;
  // The pointer returned holds the only reference, so the options die with it unless WebView2 has
  // added its own.
  options.Attach(new EnvironmentOptions());
  return options;
}

}  // namespace velmora::host::win32
