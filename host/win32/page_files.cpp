/*
 * Answers the page's requests for the app's origin out of the page files in the config.
 * attach_page_files() registers the handler and then the URL filter that makes the runtime raise
 * the event. From then on serve_resource() turns a request's URI into a path, looks the file up,
 * decompresses it and hands back a 200 or a 404 in the same call.
 */
#include "host/win32/page_view.hpp"

#include <shlwapi.h>

#include "host/page_assets.hpp"
#include "host/page_bridge.hpp"
#include "host/win32/co_text.hpp"
#include "platform/win32/wide.hpp"

namespace velmora::host::win32 {
namespace {

using platform::win32::widen;

// "/assets/x.js" of "velmora://app/assets/x.js?v=1#top"; "/index.html" for the bare origin.
std::string page_path(std::string_view uri) {
  std::string_view rest = uri.substr(kAppOrigin.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty() || rest == "/") return "/index.html";
  return std::string(rest);
}

}  // namespace

// The page files are served from the executable for every request of the app's origin.
Status PageView::attach_page_files() {
  auto resource = forward_to<ICoreWebView2WebResourceRequestedEventHandler>(
      IID_ICoreWebView2WebResourceRequestedEventHandler, &PageView::serve_resource);
  if (auto ok =
          web_view_call(view_->add_WebResourceRequested(resource.Get(), &resource_), "resources");
      !ok)
    return ok;
  // Without a matching filter the runtime raises the event for no request at all, handler or not.
  const std::wstring filter = widen(std::string(kAppOrigin) + "/*");
  // The old filter call is deprecated where the runtime knows request source kinds.
  const auto view22 = query<ICoreWebView2_22>(view_.Get(), IID_ICoreWebView2_22);
  const HRESULT filtered = view22 ? view22->AddWebResourceRequestedFilterWithRequestSourceKinds(
                                        filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                                        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL)
                                  : view_->AddWebResourceRequestedFilter(
                                        filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  return web_view_call(filtered, "resource filter");
}

void PageView::serve_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  // Returning without a response leaves the request to the runtime's own handling.
  if (FAILED(args->get_Request(&request))) return;
  CoText raw;
  request->get_Uri(raw.out());
  const std::string uri = utf8(raw);
  if (!uri.starts_with(std::string(kAppOrigin) + "/") && uri != kAppOrigin) return;
  const std::string path = page_path(uri);
  const PageFile* file = find_page_file(config_->page_files, path);
  // An unknown path and a file that fails to decompress both leave `body` without a value, so the
  // page sees a 404 for either.
  auto body = file ? decompress(*file) : Result<std::string>(fail("not found"));
  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (!body) {
    environment_->CreateWebResourceResponse(nullptr, 404, L"Not Found",
                                            L"Content-Type: text/plain; charset=utf-8", &response);
  } else {
    ComPtr<IStream> stream;
    // SHCreateMemStream copies the bytes, so the stream may outlive `body`; Attach takes over the
    // reference it returns without adding another.
    stream.Attach(::SHCreateMemStream(reinterpret_cast<const BYTE*>(body->data()),
                                      static_cast<UINT>(body->size())));
    const std::wstring headers = L"Content-Type: " + widen(content_type_for(path)) +
                                 L"\r\nContent-Length: " + std::to_wstring(body->size()) +
                                 L"\r\nCache-Control: no-store";
    environment_->CreateWebResourceResponse(stream.Get(), 200, L"OK", headers.c_str(), &response);
  }
  if (response) args->put_Response(response.Get());
}

}  // namespace velmora::host::win32
