/*
 * Answers WebKit's requests for the app's own scheme from the embedded page files. Each request is
 * checked against the app origin, its path is looked up in the table, and the unpacked bytes go
 * back as a stream with a matching content type. A wrong origin, an unknown path and a failed
 * decompression all end in the same "not found" error.
 */
#include "host/gtk/page_scheme.hpp"

#include <string>

#include "host/page_bridge.hpp"

namespace velmora::host::gtk {
namespace {

void finish_not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* files = static_cast<const PageFiles*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (uri == nullptr || path == nullptr ||
      !std::string_view(uri).starts_with(std::string(kAppOrigin) + "/")) {
    finish_not_found(request);
    return;
  }
  const std::string_view wanted = std::string_view(path) == "/" ? "/index.html" : path;
  const PageFile* file = find_page_file(*files, wanted);
  if (file == nullptr) {
    finish_not_found(request);
    return;
  }
  auto body = decompress(*file);
  if (!body) {
    finish_not_found(request);
    return;
  }
  // Read before the move below, which leaves the body without its contents.
  const gsize size = body->size();
  auto* owned = new std::string(std::move(*body));
  // The bytes point into the heap string without copying it, so the string is deleted only when
  // the last reference to them goes. The stream holds its own reference, which is why this one can
  // be dropped right away.
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response,
                                              std::string(content_type_for(wanted)).c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

// Must run before a view of this context loads an app page, since WebKit has no handler for the
// scheme until then.
void register_page_scheme(WebKitWebContext* context, const PageFiles& files) {
  // The table lives in the executable; the context keeps its own copy of the view onto it.
  webkit_web_context_register_uri_scheme(
      context, std::string(kAppScheme).c_str(), serve, new PageFiles(files),
      [](gpointer data) { delete static_cast<PageFiles*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kAppScheme).c_str());
}

}  // namespace velmora::host::gtk
