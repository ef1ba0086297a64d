// WebView2.h includes <EventToken.h> by its Windows SDK spelling; mingw-w64 ships it lowercase.
#include <eventtoken.h>
